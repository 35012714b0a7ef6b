// Restoring a saved state: the strict reader against the framework's parser
// and tree conversion (how restores used to read), on the plug-in's fullest
// own state and on the costliest document within each of the reader's bounds.
#include "StateDocumentReader.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <string>

namespace
{
struct Input
{
    const char* name;
    juce::MemoryBlock block;
};

/** Document text wrapped as the framework wraps a state. */
juce::MemoryBlock blockOf(const std::string& text)
{
    juce::MemoryBlock b;
    juce::MemoryOutputStream out(b, false);
    out.writeInt(0x21324356);
    out.writeInt((int) text.size() + 1);
    out.write(text.data(), text.size());
    out.writeByte(0);
    return b;
}

std::string attributes(int first, int count)
{
    std::string s;
    for (int i = first; i < first + count; ++i)
        s += " u" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return s;
}

/** What the plug-in writes with a full playlist whose paths are 4,095 quotes,
    each written as a six-byte reference. */
juce::MemoryBlock fullestOwnState()
{
    juce::ValueTree root("PelmoraState");
    for (int i = 0; i < 12; ++i)
        root.appendChild(juce::ValueTree("PARAM", { { "id", "p" + juce::String(i) }, { "value", 0.5 } }), nullptr);
    root.setProperty("targetFilter", "spotify", nullptr);
    root.setProperty("playlistExpanded", true, nullptr);
    root.setProperty("localTrackCount", 1024, nullptr);
    root.setProperty("localTrackIndex", 0, nullptr);
    const auto path = juce::String::repeatedString("\"", 4095);
    for (int i = 0; i < 1024; ++i)
    {
        const auto key = "localTrack_" + juce::String(i) + "_";
        root.setProperty(key + "path", path, nullptr);
        root.setProperty(key + "in", 0.25, nullptr);
        root.setProperty(key + "out", 0.75, nullptr);
        root.setProperty(key + "loop", true, nullptr);
    }
    juce::MemoryBlock b;
    juce::AudioProcessor::copyXmlToBinary(*root.createXml(), b);
    return b;
}

constexpr int kAttributes = 4 * 4096 + 256;
constexpr int kNameBytes = 32;

/** Every attribute the bounds allow on the root, with the longest names they
    allow, all sharing a prefix and in scrambled order: the framework pools
    names in a sorted list and compares them character by character. */
std::string longNames()
{
    std::string s = "<PelmoraState";
    const std::string prefix(kNameBytes - 5, 'n');
    for (int i = 0; i < kAttributes; ++i)
    {
        const auto k = std::to_string((i * 7919) % kAttributes);
        s += " " + prefix + std::string(5 - k.size(), '0') + k + "=\"1\"";
    }
    return s + "/>";
}

std::array<Input, 9>& inputs()
{
    static std::array<Input, 9> all = []
    {
        std::string deepest;
        for (int i = 0; i < 16; ++i)
            deepest += "<e" + attributes(i * (kAttributes / 16), kAttributes / 16) + ">";
        for (int i = 0; i < 16; ++i)
            deepest += "</e>";

        std::string elements = "<PelmoraState" + attributes(0, kAttributes / 256) + ">";
        for (int i = 1; i < 256; ++i)
            elements += "<e" + attributes(i * (kAttributes / 256), kAttributes / 256) + "/>";
        elements += "</PelmoraState>";

        const auto oneValue = [](size_t plain, int references)
        {
            std::string s = "<PelmoraState u=\"";
            s.append(plain, 'x');
            for (int i = 0; i < references; ++i)
                s += "&amp;";
            return s + "\"/>";
        };
        // A value whose references times its length just meets the reference bound.
        const size_t atReferenceBound = (size_t) ((1LL << 35) / 2048 - 2048);

        return std::array<Input, 9> { {
            { "fullest own state, 25 MB", fullestOwnState() },
            { "16 levels, 16,640 attributes", blockOf(deepest) },
            { "256 elements, 16,640 attributes", blockOf(elements) },
            { "16,640 attributes on the root", blockOf("<PelmoraState" + attributes(0, kAttributes) + "/>") },
            { "32 MB value", blockOf(oneValue((32 << 20) - 64, 0)) },
            { "32 MB value ending in 1,024 references", blockOf(oneValue((32 << 20) - 6000, 1024)) },
            { "17 MB value ending in 2,048 references", blockOf(oneValue(atReferenceBound, 2048)) },
            { "8 MB value ending in 1,000 references", blockOf(oneValue(8 << 20, 1000)) },
            { "16,640 names of 32 bytes sharing a prefix", blockOf(longNames()) },
        } };
    }();
    return all;
}

juce::ValueTree readOurs(const juce::MemoryBlock& b)
{
    return pelmora::readStateDocument(static_cast<const char*>(b.getData()) + 8, (int) b.getSize() - 9);
}

juce::ValueTree readFramework(const juce::MemoryBlock& b)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary(b.getData(), (int) b.getSize());
    return xml == nullptr ? juce::ValueTree() : juce::ValueTree::fromXml(*xml);
}

void stateReader(benchmark::State& state)
{
    const auto& input = inputs()[(size_t) state.range(0)];
    state.SetLabel(input.name);
    for (auto _ : state)
    {
        {
            auto tree = readOurs(input.block);
            if (! tree.isValid())
                state.SkipWithError("refused");
            benchmark::DoNotOptimize(tree);
        }
        // Names left in the framework's pool would make the next read only
        // find them: each read pays for adding them, as a restore does.
        state.PauseTiming();
        juce::StringPool::getGlobalPool().garbageCollect();
        state.ResumeTiming();
    }
}

void frameworkParser(benchmark::State& state)
{
    const auto& input = inputs()[(size_t) state.range(0)];
    state.SetLabel(input.name);
    juce::ValueTree tree;
    for (auto _ : state)
        tree = readFramework(input.block);
    // Both must read the same tree, or the figures compare different work.
    if (! tree.isEquivalentTo(readOurs(input.block)))
        state.SkipWithError("the two readers disagree");
}
} // namespace

BENCHMARK(stateReader)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);
// The framework's parser takes seconds on the reference-heavy inputs.
BENCHMARK(frameworkParser)->DenseRange(0, 8)->Unit(benchmark::kMillisecond)->Iterations(1);
