// The bundle as a host loads it maps no FFmpeg library and no libcurl; the
// first .m4a the plug-in opens loads its decoder module and FFmpeg with it.
// What a process has mapped is process-wide, so the scenario runs in a child
// process of its own.
#include "ChildScenario.h"
#include "HostedPlaylist.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

using namespace pelmora::test;

namespace
{
constexpr const char* kScenarioVariable = "TESMAR_M4A_LOAD_SCENARIO";

// HTTP requests open it on first use.
juce::StringArray mappedCurl() { return mappedLibraries({ "libcurl" }); }
} // namespace

TEST(RealHostM4a, ScenarioInItsOwnProcess)
{
    if (! inScenarioChild(kScenarioVariable))
        GTEST_SKIP() << "runs as the child of RealHostM4a.FFmpegLoadsWithTheFirstM4a";

    const auto so = pelmora::host::bundleBinary(pelmora::host::builtBundle());
    ASSERT_TRUE(so.getSiblingFile("../Resources/tesmar-m4a.so").existsAsFile())
        << "the decoder module is not in the bundle";

    // As a host scans it: the shared object, every symbol bound at once.
    void* handle = dlopen(so.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_EQ(mappedFFmpeg().joinIntoString(" "), "");
    EXPECT_EQ(mappedCurl().joinIntoString(" "), "");

    juce::VST3PluginFormat format;
    juce::String error;
    auto plugin = pelmora::host::loadBundle(format, pelmora::host::builtBundle(), 48000.0, 512, error);
    ASSERT_NE(plugin, nullptr) << error;
    EXPECT_EQ(mappedFFmpeg().joinIntoString(" "), "") << "FFmpeg loaded before any .m4a";
    EXPECT_EQ(mappedCurl().joinIntoString(" "), "") << "libcurl loaded before any request";

    // A project that plays an .m4a as B, restored: the plug-in decodes it.
    juce::TemporaryFile wav(".wav"), m4a(".m4a");
    ASSERT_TRUE(makeToneM4a(wav.getFile(), m4a.getFile(), 44100.0, 1.0, 0.5f));

    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    const auto path = m4a.getFile().getFullPathName();
    const auto withM4a = pelmora::host::stateThatPlays(state, path);
    ASSERT_GT(withM4a.getSize(), 0u);
    plugin->setStateInformation(withM4a.getData(), (int) withM4a.getSize());

    const auto loaded = mappedFFmpeg().joinIntoString(" ");
    EXPECT_TRUE(loaded.contains("libavformat") && loaded.contains("libavcodec")) << loaded;

    // The plug-in kept the file in its playlist: it decoded it.
    EXPECT_TRUE(pelmora::host::keepsFirstTrack(*plugin, path));
    plugin.reset();
    dlclose(handle);
    std::printf("M4A SCENARIO DONE\n");
}

TEST(RealHostM4a, FFmpegLoadsWithTheFirstM4a)
{
    if (inScenarioChild(kScenarioVariable))
        GTEST_SKIP();
    if (ffmpegProgram() == juce::File())
        GTEST_SKIP() << "the ffmpeg program makes the .m4a; install ffmpeg";
    const auto run = runScenarioInChild(kScenarioVariable, "RealHostM4a.ScenarioInItsOwnProcess", 60000);
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_TRUE(run.output.contains("M4A SCENARIO DONE")) << run.output;
    EXPECT_FALSE(run.output.contains("[  SKIPPED ]")) << run.output;
}
