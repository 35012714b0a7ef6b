// The component state the framework's VST3 wrapper writes is the plug-in's own
// state, a zero word, a private block (the bypass flag), the block's 8-byte
// size and "JUCEPrivateData". A project can carry any bytes there: a size that
// lies or a private block that is garbage must neither crash the host nor
// print the framework's assertions, and the plug-in's own state in front of it
// must still restore. Each row is handed to IComponent::setState of the built
// bundle in a process of its own, so a crash is one row's failure.
#include "ChildScenario.h"
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace pelmora::test;

namespace
{
constexpr const char* kScenarioVariable = "TESMAR_STATE_TRAILER_SCENARIO";
constexpr const char* kRowVariable = "TESMAR_STATE_TRAILER_ROW";
constexpr const char* kMagic = "JUCEPrivateData";
constexpr size_t kMagicSize = 15;

void appendInt64(juce::MemoryBlock& b, juce::int64 v)
{
    juce::MemoryOutputStream out(b, true);
    out.writeInt64(v);
}

/** The private block as the wrapper writes it. */
juce::MemoryBlock writtenPrivateBlock(bool bypassed)
{
    juce::ValueTree privateData(kMagic);
    privateData.setProperty("Bypass", bypassed, nullptr);
    juce::MemoryOutputStream out;
    privateData.writeToStream(out);
    return out.getMemoryBlock();
}

/** A private block that starts as the wrapper's does and then goes wrong. */
juce::MemoryBlock treeStartingWith(std::initializer_list<int> bytes)
{
    juce::MemoryBlock b(kMagic, kMagicSize + 1);
    for (int v : bytes)
    {
        const char c = (char) v;
        b.append(&c, 1);
    }
    return b;
}

/** plug-in state + zero word + private block + size + magic */
juce::MemoryBlock componentState(const juce::MemoryBlock& own, const juce::MemoryBlock& privateBlock,
                                 juce::int64 sizeField)
{
    juce::MemoryBlock b(own);
    appendInt64(b, 0);
    b.append(privateBlock.getData(), privateBlock.getSize());
    appendInt64(b, sizeField);
    b.append(kMagic, kMagicSize);
    return b;
}

struct Row
{
    const char* name;
    // The private block and the size field to write, from the real block and the length of the plug-in's state.
    std::function<std::pair<juce::MemoryBlock, juce::int64>(const juce::MemoryBlock& real, juce::int64 ownSize)> make;
    bool truthful = false;
    bool savedBypassed = false; // the host's bypass when the state was saved
};

const std::vector<Row>& rows()
{
    using Made = std::pair<juce::MemoryBlock, juce::int64>;
    static const std::vector<Row> table {
        { "as written", [](auto& real, auto) { return Made { real, (juce::int64) real.getSize() }; }, true },
        { "as written, saved bypassed",
          [](auto& real, auto) { return Made { real, (juce::int64) real.getSize() }; }, true, true },
        { "size 0x7FFFFFFF", [](auto& real, auto) { return Made { real, 0x7FFFFFFF }; } },
        { "size 3 bytes too big", [](auto& real, auto) { return Made { real, (juce::int64) real.getSize() + 3 }; } },
        { "size 8 bytes too big", [](auto& real, auto) { return Made { real, (juce::int64) real.getSize() + 8 }; } },
        { "size of the whole block",
          [](auto& real, auto own) { return Made { real, own + 16 + (juce::int64) (real.getSize() + kMagicSize) }; } },
        { "size -1", [](auto& real, auto) { return Made { real, -1 }; } },
        { "size -16", [](auto& real, auto) { return Made { real, -16 }; } },
        { "size INT64_MIN", [](auto& real, auto) { return Made { real, std::numeric_limits<juce::int64>::min() }; } },
        { "size into the plug-in's text",
          [](auto& real, auto) { return Made { real, (juce::int64) real.getSize() + 100 }; } },
        { "size reaching the block's first byte",
          [](auto& real, auto own) { return Made { real, own + 8 + (juce::int64) real.getSize() }; } },
        { "negative property count", [](auto&, auto)
          {
              auto b = treeStartingWith({ 0x81, 0x01, 0x00 });
              return Made { b, (juce::int64) b.getSize() };
          } },
        { "property without a name", [](auto&, auto)
          {
              auto b = treeStartingWith({ 0x01, 0x01, 0x00, 0x01, 0x02, 0x00 });
              return Made { b, (juce::int64) b.getSize() };
          } },
        { "count of five bytes", [](auto&, auto)
          {
              auto b = treeStartingWith({ 0x05, 1, 2, 3, 4, 5, 0x00 });
              return Made { b, (juce::int64) b.getSize() };
          } },
    };
    return table;
}

/** The hosted state with its component state replaced: the host hands it to IComponent::setState as it is. */
juce::MemoryBlock withComponent(const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    auto host = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int) hostState.getSize());
    if (host == nullptr || host->getChildByName("IComponent") == nullptr)
        return {};
    auto* xml = host->getChildByName("IComponent");
    xml->deleteAllTextElements();
    xml->addTextElement(component.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary(*host, out);
    return out;
}
} // namespace

TEST(Vst3StateTrailer, RowInItsOwnProcess)
{
    if (! inScenarioChild(kScenarioVariable))
        GTEST_SKIP() << "runs as the child of Vst3StateTrailer.LyingTrailersLeaveThePluginsOwnStateRestored";
    const auto index = (size_t) std::atoi(std::getenv(kRowVariable) != nullptr ? std::getenv(kRowVariable) : "0");
    ASSERT_LT(index, rows().size());
    const auto& row = rows()[index];

    juce::VST3PluginFormat format;
    juce::String error;
    auto plugin = pelmora::host::loadBundle(format, pelmora::host::builtBundle(), 48000.0, 512, error);
    ASSERT_NE(plugin, nullptr) << error;
    auto* gain = pelmora::host::findParameter(*plugin, "bGainDb");
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(bypass, nullptr);

    // Saved with one bypass, restored over the other: a trailer that is taken
    // brings the saved one back, one treated as absent leaves it alone.
    const float saved = row.savedBypassed ? 1.0f : 0.0f;
    gain->setValueNotifyingHost(pelmora::host::normalisedFor(*gain, "-6.5"));
    bypass->setValueNotifyingHost(saved);
    const float savedGain = gain->getValue();
    juce::MemoryBlock hostState;
    plugin->getStateInformation(hostState);

    // What the wrapper writes, to the byte: the plug-in's document, the zero
    // word, the bypass flag as a tree, its size and the magic.
    const auto written = pelmora::host::componentOf(hostState);
    ASSERT_GT(written.getSize(), 9u);
    const auto ownSize = (size_t) juce::ByteOrder::littleEndianInt(static_cast<const char*>(written.getData()) + 4) + 9;
    ASSERT_LT(ownSize, written.getSize());
    const juce::MemoryBlock own(written.getData(), ownSize);
    const auto real = writtenPrivateBlock(row.savedBypassed);
    ASSERT_EQ(written, componentState(own, real, (juce::int64) real.getSize()));

    const auto [privateBlock, sizeField] = row.make(real, (juce::int64) ownSize);
    const auto crafted = withComponent(hostState, componentState(own, privateBlock, sizeField));
    ASSERT_GT(crafted.getSize(), 0u);

    gain->setValueNotifyingHost(gain->getDefaultValue());
    bypass->setValueNotifyingHost(1.0f - saved);
    std::fprintf(stderr, "setState: %s\n", row.name);
    plugin->setStateInformation(crafted.getData(), (int) crafted.getSize());

    EXPECT_NEAR(gain->getValue(), savedGain, 1.0e-4f) << "the plug-in's own state was not restored";
    EXPECT_EQ(bypass->getValue(), row.truthful ? saved : 1.0f - saved)
        << (row.truthful ? "the trailer's bypass flag was not restored" : "a trailer that lies, or a private block the wrapper never writes, was acted on");
    plugin.reset();
    std::printf("TRAILER ROW DONE\n");
}

TEST(Vst3StateTrailer, LyingTrailersLeaveThePluginsOwnStateRestored)
{
    if (inScenarioChild(kScenarioVariable))
        GTEST_SKIP();
    for (size_t i = 0; i < rows().size(); ++i)
    {
        SCOPED_TRACE(rows()[i].name);
        ::setenv(kRowVariable, juce::String((int) i).toRawUTF8(), 1);
        const auto run = runScenarioInChild(kScenarioVariable, "Vst3StateTrailer.RowInItsOwnProcess", 60000);
        ::unsetenv(kRowVariable);
        ASSERT_TRUE(run.finished) << "the host hung in setState\n" << run.output;
        ASSERT_TRUE(run.output.contains("TRAILER ROW DONE")) << "the host died in setState\n" << run.output;
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_FALSE(run.output.contains("JUCE Assertion failure")) << run.output;
        EXPECT_FALSE(run.output.contains("[  SKIPPED ]")) << run.output;
    }
}
