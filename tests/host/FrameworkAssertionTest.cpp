// A framework assertion fails the test that causes it, wherever it happens: on
// the test's thread, on a thread of its own, or inside the plug-in bundle
// loaded in-process, which carries a framework of its own. Each scenario
// asserts on purpose in a child process of this binary; the child must report
// its test failed, say why, and still print the assertion's line.
#include "ChildScenario.h"
#include "HostedPlugin.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace pelmora::test;

namespace
{
constexpr const char* kScenarioVariable = "TESMAR_FRAMEWORK_ASSERTION_SCENARIO";

void scenarioEnds() { std::printf("ASSERTION SCENARIO ENDED\n"); }
} // namespace

TEST(FrameworkAssertionScenario, FrameworkCallOnTheTestThread)
{
    if (! inScenarioChild(kScenarioVariable))
        GTEST_SKIP() << "runs as the child of FrameworkAssertion.FailsTheTestThatCausesIt";
    const juce::Identifier empty { juce::String() }; // an identifier must have a name
    scenarioEnds();
}

TEST(FrameworkAssertionScenario, OnAThreadOfItsOwn)
{
    if (! inScenarioChild(kScenarioVariable))
        GTEST_SKIP() << "runs as the child of FrameworkAssertion.FailsTheTestThatCausesIt";
    std::thread([] { jassertfalse; }).join();
    scenarioEnds();
}

TEST(FrameworkAssertionScenario, InsideTheLoadedBundle)
{
    if (! inScenarioChild(kScenarioVariable))
        GTEST_SKIP() << "runs as the child of FrameworkAssertion.FailsTheTestThatCausesIt";
    const auto so = pelmora::host::bundleBinary(pelmora::host::builtBundle());
    void* module = dlopen(so.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto* entry = reinterpret_cast<bool (*)(void*)>(dlsym(module, "ModuleEntry"));
    auto* leave = reinterpret_cast<bool (*)()>(dlsym(module, "ModuleExit"));
    auto* factoryOf = reinterpret_cast<Steinberg::IPluginFactory* (*) ()>(dlsym(module, "GetPluginFactory"));
    ASSERT_TRUE(entry != nullptr && leave != nullptr && factoryOf != nullptr);
    ASSERT_TRUE(entry(module));
    if (auto* factory = factoryOf())
    {
        // The bundle's factory asserts on an interface it does not know.
        Steinberg::TUID unknownIid;
        std::memcpy(unknownIid, "not an interface", sizeof unknownIid);
        void* object = nullptr;
        EXPECT_NE(factory->queryInterface(unknownIid, &object), Steinberg::kResultOk);
        factory->release();
    }
    leave();
    dlclose(module);
    scenarioEnds();
}

TEST(FrameworkAssertionScenario, BetweenTests)
{
    if (! inScenarioChild(kScenarioVariable))
        GTEST_SKIP() << "runs as the child of FrameworkAssertion.FailsTheTestThatCausesIt";
    // Torn down after the last test, in none of them.
    struct AssertingTearDown : testing::Environment
    {
        void TearDown() override { jassertfalse; }
    };
    testing::AddGlobalTestEnvironment(new AssertingTearDown);
    scenarioEnds();
}

TEST(FrameworkAssertion, FailsTheTestThatCausesIt)
{
    if (inScenarioChild(kScenarioVariable))
        GTEST_SKIP();
    const struct
    {
        const char* test;
        const char* assertedIn; // the file the printed line names
        bool inTheTest = true;  // else it fails the run, as no test is running
    } cases[] = {
        { "FrameworkCallOnTheTestThread", "juce_Identifier.cpp" },
        { "OnAThreadOfItsOwn", "FrameworkAssertionTest.cpp" },
        { "InsideTheLoadedBundle", "juce_VST3_Wrapper.cpp" },
        { "BetweenTests", "FrameworkAssertionTest.cpp", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.test);
        const auto filter = juce::String("FrameworkAssertionScenario.") + c.test;
        const auto run = runScenarioInChild(kScenarioVariable, filter.toRawUTF8(), 60000);
        ASSERT_TRUE(run.finished) << run.output;
        EXPECT_TRUE(run.output.contains("ASSERTION SCENARIO ENDED")) << run.output;
        EXPECT_NE(run.exitCode, 0u) << run.output;
        EXPECT_EQ(run.output.contains("[  FAILED  ] " + filter), c.inTheTest) << run.output;
        EXPECT_TRUE(run.output.contains("framework assertion")) << run.output;
        EXPECT_TRUE(run.output.contains(juce::String("JUCE Assertion failure in ") + c.assertedIn)) << run.output;
    }
}
