// The host's saved state: the parameter tree as one XML document, plus the
// source id, the playlist flag and the local playlist as root attributes.
#include "LoopRegion.h"
#include "PluginProcessor.h"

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

/** ValueTrees have no text content; a document that holds any is not ours. */
bool hasOnlyElements(const juce::XmlElement& e)
{
    if (e.isTextElement())
        return false;
    for (auto* c : e.getChildIterator())
        if (! hasOnlyElements(*c))
            return false;
    return true;
}

// Bounds of a document worth parsing. The largest state this plug-in writes is
// its root with 12 parameter elements (two levels), four attributes, and four
// more per playlist entry. Every entry is decoded whole into memory, so no real
// session holds a playlist of 4096 entries, let alone with 4096-byte paths.
// Beyond these a document is damaged or crafted: the framework's parser
// recurses once per level (a few thousand levels overflow a small thread
// stack), and building and saving a tree costs time in the square of its
// attributes (minutes for a few megabytes of them).
constexpr int kMaxStateDepth = 16;
constexpr int kMaxStateElements = 256;
constexpr int kMaxStateAttributes = 4 * 4096 + 256;
constexpr int kMaxStateBytes = 32 << 20;

/** Measures the document's text without parsing it and says whether it stays
    within the bounds above. Entity definitions are refused outright: the
    framework expands them recursively, so one that names itself never ends,
    and ours never contain one. Comments and processing instructions are
    skipped as the parser skips them. */
bool isWithinStateBounds(const char* text, int length)
{
    if (length > kMaxStateBytes)
        return false;
    const auto at = [&](int i, const char* s)
    {
        const int n = (int) std::strlen(s);
        return i + n <= length && std::memcmp(text + i, s, (size_t) n) == 0;
    };
    const auto skipPast = [&](int from, const char* end)
    {
        const int n = (int) std::strlen(end);
        for (int i = from; i + n <= length; ++i)
            if (std::memcmp(text + i, end, (size_t) n) == 0)
                return i + n;
        return length;
    };

    int depth = 0, elements = 0, attributes = 0;
    for (int i = 0; i < length;)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }
        if (at(i, "<!--"))
            i = skipPast(i + 4, "-->");
        else if (at(i, "<![CDATA["))
            i = skipPast(i + 9, "]]>");
        else if (at(i, "<!"))
            return false;
        else if (at(i, "<?"))
            i = skipPast(i + 2, "?>");
        else if (at(i, "</"))
        {
            --depth;
            i = skipPast(i + 2, ">");
        }
        else
        {
            // An element's tag: count '=' outside quoted values up to its end.
            char quote = 0;
            int j = i + 1;
            for (; j < length; ++j)
            {
                const char c = text[j];
                if (quote != 0)
                    quote = c == quote ? 0 : quote;
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '=')
                    ++attributes;
                else if (c == '>')
                    break;
            }
            const bool selfClosing = j < length && text[j - 1] == '/';
            if (++elements > kMaxStateElements || attributes > kMaxStateAttributes || ++depth > kMaxStateDepth)
                return false;
            if (selfClosing)
                --depth;
            i = j + 1;
        }
    }
    return true;
}

/** Framework-wrapped XML whose text is valid UTF-8 and within the bounds of a
    state, else null. */
std::unique_ptr<juce::XmlElement> unwrapState(const void* data, int sizeInBytes)
{
    constexpr juce::uint32 kMagic = 0x21324356; // the framework's XML block tag
    if (data == nullptr || sizeInBytes <= 8)
        return nullptr;
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != kMagic)
        return nullptr;
    const auto declared = (juce::int64) juce::ByteOrder::littleEndianInt(bytes + 4);
    int length = (int) std::min<juce::int64>(sizeInBytes - 8, declared);
    if (length <= 0)
        return nullptr;
    // The framework reads the text up to its first zero byte.
    if (const void* end = std::memchr(bytes + 8, 0, (size_t) length))
        length = (int) (static_cast<const char*>(end) - (bytes + 8));
    if (! juce::CharPointer_UTF8::isValidString(bytes + 8, length) || ! isWithinStateBounds(bytes + 8, length))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary(data, sizeInBytes);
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
} // namespace

void PelmoraAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto tree = withoutOwnProperties(apvts.copyState());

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

    if (auto xml = tree.createXml())
        copyXmlToBinary(*xml, destData);
}

void PelmoraAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    auto xml = unwrapState(data, sizeInBytes);
    const auto stateType = apvts.state.getType();
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase(stateType.toString()) || ! hasOnlyElements(*xml))
        return;

    // Keep our own tag even when the document spelled it in another case.
    xml->setTagName(stateType.toString());
    auto tree = juce::ValueTree::fromXml(*xml);
    if (! tree.isValid())
        return;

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
