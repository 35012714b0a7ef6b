// The host's saved state: the parameter tree as one XML document, plus the
// source id, the playlist flag and the local playlist as root attributes.
#include "LoopRegion.h"
#include "PluginProcessor.h"
#include "StateDocumentReader.h"

#include <cmath>
#include <cstring>

namespace
{
const juce::Identifier kTargetFilterKey { "targetFilter" };
const juce::Identifier kPlaylistExpandedKey { "playlistExpanded" };
const juce::Identifier kTrackCountKey { "localTrackCount" };
const juce::Identifier kTrackIndexKey { "localTrackIndex" };
// Written by earlier versions; still stripped, never acted on: a restore never starts playback.
const juce::Identifier kPlayingKey { "localPlaying" };
constexpr const char* kTrackPrefix = "localTrack_";

juce::Identifier trackKey(int i, const char* field)
{
    return juce::Identifier(juce::String(kTrackPrefix) + juce::String(i) + "_" + field);
}

/** A number from the document, or the fallback when it is absent or not finite. */
double finiteOr(const juce::ValueTree& tree, const juce::Identifier& key, double fallback)
{
    if (! tree.hasProperty(key))
        return fallback;
    const double v = (double) tree.getProperty(key);
    return std::isfinite(v) ? v : fallback;
}

bool isOwnProperty(const juce::Identifier& name)
{
    return name == kTargetFilterKey || name == kPlaylistExpandedKey || name == kTrackCountKey || name == kTrackIndexKey
           || name == kPlayingKey || name.toString().startsWith(kTrackPrefix);
}

/** A copy without the attributes this file writes, so a save never carries
    keys of an earlier playlist and always writes them in the same order.
    Built anew rather than by removing: removal is linear per key. */
juce::ValueTree withoutOwnProperties(const juce::ValueTree& tree)
{
    juce::ValueTree out(tree.getType());
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (const auto name = tree.getPropertyName(i); ! isOwnProperty(name))
            out.setProperty(name, tree.getProperty(name), nullptr);
    for (const auto& child : tree)
        out.appendChild(child.createCopy(), nullptr);
    return out;
}

// Bounds of a state's document (StateDocumentReader.h). The largest state
// this plug-in writes is its root with 12 parameter elements (two levels),
// four attributes, and four more per playlist entry, a playlist being at most
// LocalFilePlayer::kMaxTracks long. Beyond the bounds a document is damaged or
// crafted: building and saving a tree costs time in the square of its
// attributes (minutes for a few megabytes of them).
const pelmora::StateDocumentBounds kStateBounds {};

// Far longer than any source id (the bridge file holds 96 bytes of one), and
// short enough that, written out as references, it costs nothing near the bounds.
constexpr size_t kMaxFallbackSourceBytes = 4096;

/** The document of a framework-wrapped block, read strictly within the bounds
    of a state; an invalid tree when the block is refused. */
juce::ValueTree readState(const void* data, int sizeInBytes)
{
    constexpr juce::uint32 kMagic = 0x21324356; // the framework's XML block tag
    if (data == nullptr || sizeInBytes <= 8)
        return {};
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != kMagic)
        return {};
    const auto declared = (juce::int64) juce::ByteOrder::littleEndianInt(bytes + 4);
    int length = (int) std::min<juce::int64>(sizeInBytes - 8, declared);
    if (length <= 0)
        return {};
    // The text ends at its first zero byte, as the framework reads it.
    if (const void* end = std::memchr(bytes + 8, 0, (size_t) length))
        length = (int) (static_cast<const char*>(end) - (bytes + 8));
    return pelmora::readStateDocument(bytes + 8, length, kStateBounds);
}

struct SavedLoop
{
    double in = 0.0, out = 1.0;
    bool loop = false;
    int entry = 0; // position in the saved playlist
};

/** The playlist entries of a saved document whose files are still there. */
struct SavedPlaylist
{
    juce::Array<juce::File> files;
    std::vector<SavedLoop> loops; // one per file, same order
    int savedIndex = 0;           // the saved current entry, -1..count
};

SavedPlaylist readSavedPlaylist(const juce::ValueTree& tree)
{
    SavedPlaylist saved;
    // A count can never exceed the attributes that could describe its entries.
    const double savedCount = finiteOr(tree, kTrackCountKey, 0.0);
    const int count = (int) juce::jlimit(0.0, (double) tree.getNumProperties(), std::floor(savedCount));
    for (int i = 0; i < count; ++i)
    {
        const auto path = tree.getProperty(trackKey(i, "path")).toString();
        // Absolute paths only: a relative one would resolve against whatever
        // the host's working folder happens to be.
        if (! path.startsWithChar('/'))
            continue;
        const juce::File f(path);
        if (! f.exists() || f.isDirectory())
            continue;
        saved.files.add(f);
        SavedLoop l;
        l.in = finiteOr(tree, trackKey(i, "in"), 0.0);
        l.out = finiteOr(tree, trackKey(i, "out"), 1.0);
        l.loop = (bool) tree.getProperty(trackKey(i, "loop"), false);
        l.entry = i;
        saved.loops.push_back(l);
    }
    saved.savedIndex = (int) juce::jlimit(-1.0, (double) count, finiteOr(tree, kTrackIndexKey, 0.0));
    return saved;
}

/** Replaces the playlist with the saved one, loops and current entry included.
    A saved playlist none of whose files is left changes nothing. */
void restorePlaylist(pelmora::LocalFilePlayer& player, const SavedPlaylist& saved)
{
    if (saved.files.isEmpty())
        return;

    std::vector<int> loadedFrom;
    player.loadFiles(saved.files, true, false, &loadedFrom);

    // Loaded tracks map to the entries they came from, so an entry that
    // failed to decode does not shift the loops or the index.
    int select = -1;
    for (int j = 0; j < (int) loadedFrom.size(); ++j)
    {
        const auto& l = saved.loops[(size_t) loadedFrom[(size_t) j]];
        auto& t = *player.tracks[(size_t) j];
        const auto region = pelmora::clampSavedLoopRegion(l.in, l.out);
        t.loopIn = region.in;
        t.loopOut = region.out;
        t.loopEnabled = l.loop;
        if (j == player.currentIndex.get())
            player.setLoopMirror(t.loopIn, t.loopOut, t.loopEnabled);
        if (l.entry == saved.savedIndex)
            select = j;
    }
    if (select >= 0)
        player.selectTrack(select);
}

/** Parameter values outside their range, or not numbers at all, come back as
    the nearest legal value (or the default); values in range stay as written. */
void clampParameterValues(juce::ValueTree& tree, juce::AudioProcessorValueTreeState& apvts)
{
    for (auto child : tree)
    {
        if (! child.hasType("PARAM"))
            continue;
        auto* param = apvts.getParameter(child.getProperty("id").toString());
        if (param == nullptr)
            continue;
        const auto& range = param->getNormalisableRange();
        double v = finiteOr(child, "value", (double) range.convertFrom0to1(param->getDefaultValue()));
        v = juce::jlimit((double) range.start, (double) range.end, v);
        if (! child.hasProperty("value") || v != (double) child.getProperty("value"))
            child.setProperty("value", v, nullptr);
    }
}

/** The tree with the parameters' own children only, each with the value its
    parameter holds as a number: no foreign attributes or elements, and no
    restored text that may cost more to read back once written. */
juce::ValueTree withOnlyParameters(const juce::ValueTree& tree, juce::AudioProcessorValueTreeState& apvts)
{
    juce::ValueTree out(tree.getType());
    for (const auto& child : tree)
    {
        const auto id = child.getProperty("id").toString();
        const auto* value = apvts.getRawParameterValue(id);
        if (child.hasType("PARAM") && value != nullptr && child.getNumChildren() == 0)
        {
            juce::ValueTree param("PARAM");
            param.setProperty("id", id, nullptr);
            param.setProperty("value", (double) value->load(), nullptr);
            out.appendChild(param, nullptr);
        }
    }
    return out;
}

/** Elements and attributes the tree's document holds, leaving out the root
    attributes a save sets anew. */
void countDocument(const juce::ValueTree& tree, bool isRoot, int& elements, int& attributes)
{
    ++elements;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (! isRoot || ! isOwnProperty(tree.getPropertyName(i)))
            ++attributes;
    for (const auto& child : tree)
        countDocument(child, false, elements, attributes);
}

/** Whether a block that getStateInformation wrote passes restore's checks. */
bool isRestorable(const juce::MemoryBlock& block)
{
    return readState(block.getData(), (int) block.getSize()).isValid();
}
} // namespace

void PelmoraAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const auto save = [&](const juce::ValueTree& kept, bool fallback)
    {
        auto tree = withoutOwnProperties(kept);
        // A restored source id can be any text; one too long to name a source
        // is left out of the fallback, which must always read back.
        if (! fallback || targetFilter.getNumBytesAsUTF8() <= kMaxFallbackSourceBytes)
            tree.setProperty(kTargetFilterKey, targetFilter, nullptr);
        tree.setProperty(kPlaylistExpandedKey, playlistExpanded, nullptr);
        tree.setProperty(kTrackCountKey, (int) filePlayer.tracks.size(), nullptr);
        tree.setProperty(kTrackIndexKey, filePlayer.currentIndex.get(), nullptr);
        for (int i = 0; i < (int) filePlayer.tracks.size(); ++i)
        {
            const auto& t = *filePlayer.tracks[(size_t) i];
            tree.setProperty(trackKey(i, "path"), t.path, nullptr);
            tree.setProperty(trackKey(i, "in"), t.loopIn, nullptr);
            tree.setProperty(trackKey(i, "out"), t.loopOut, nullptr);
            tree.setProperty(trackKey(i, "loop"), t.loopEnabled, nullptr);
        }
        destData.reset();
        if (auto xml = tree.createXml())
            copyXmlToBinary(*xml, destData);
    };

    // A restored document's foreign keys and elements are saved again; with
    // ours added they could pass the bounds, and the host would hand back a
    // state that restore refuses. So can restored text written back with
    // references, which cost more to read than the raw text did. Then the
    // fallback holds only what always fits: the parameters as numbers, the
    // playlist (it only takes files whose paths a state names exactly) and a
    // source id of sane length.
    // Counted first: writing a tree with thousands of attributes costs time in
    // their square, which need not be spent on a document that cannot fit.
    destData.reset();
    const auto state = apvts.copyState();
    int elements = 0, attributes = 0;
    countDocument(state, true, elements, attributes);
    const int ours = 4 + 4 * (int) filePlayer.tracks.size();
    if (elements <= kStateBounds.maxElements && attributes + ours <= kStateBounds.maxAttributes)
        save(state, false);
    if (! isRestorable(destData))
        save(withOnlyParameters(state, apvts), true);
}

void PelmoraAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    auto tree = readState(data, sizeInBytes);
    const auto stateType = apvts.state.getType();
    if (! tree.isValid() || ! tree.getType().toString().equalsIgnoreCase(stateType.toString()))
        return;

    // Keep our own tag even when the document spelled it in another case.
    if (tree.getType() != stateType)
    {
        juce::ValueTree renamed(stateType);
        renamed.copyPropertiesAndChildrenFrom(tree, nullptr);
        tree = renamed;
    }

    if (tree.hasProperty(kPlaylistExpandedKey))
        playlistExpanded = (bool) tree.getProperty(kPlaylistExpandedKey);

    restorePlaylist(filePlayer, readSavedPlaylist(tree));
    clampParameterValues(tree, apvts);

    apvts.replaceState(tree);

    // After the parameters, so the bridge gets the restored mute flag.
    if (tree.hasProperty(kTargetFilterKey))
        setTargetFilter(tree.getProperty(kTargetFilterKey).toString());
    syncMuteToBridge();
}
