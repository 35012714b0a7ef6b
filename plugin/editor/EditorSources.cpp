/*
 * Turns bridge data and editor state into what the source combo and the buttons show.
 * buildSourceList reports the five streaming presets in a fixed order, marks those the bridge
 * lists as active with a middle dot, and always ends with the local file entry; defaultSourceIds
 * gives the same order without bridge data. The id helpers map between source ids and combo item
 * numbers, which start at 1, and the look helpers return a colour pair for each button state.
 */
#include "EditorSources.h"

#include "BridgeProtocol.h"
#include "EditorPalette.h"

#include <cmath>

namespace pelmora::editor
{
namespace
{
struct Preset
{
    const char* id;
    const char* label;
};
// This order is the combo's order, so a preset's item number is its position plus one.
constexpr Preset kPresets[] = {
    { "tidal", "TIDAL" },           { "spotify", "SPOTIFY" }, { "qobuz", "QOBUZ" }, { "applemusic", "APPLE MUSIC" },
    { "browser", "BROWSER / WEB" },
};
} // namespace

juce::String bridgeFieldText(const char* field, size_t width)
{
    // The decoded text is trimmed, so whitespace around an id does not affect matching.
    const auto s = readTextField(field, width);
    return juce::String::fromUTF8(s.data(), static_cast<int>(s.size())).trim();
}

SourceList buildSourceList(const std::vector<BridgeAppEntry>& apps)
{
    SourceList out;
    for (const auto& preset : kPresets)
    {
        bool active = false;
        // An app matches a preset case-insensitively and counts only with a nonzero active flag;
        // the first active match ends the search, so duplicates change nothing.
        for (const auto& e : apps)
            if (bridgeFieldText(e.id, sizeof(e.id)).equalsIgnoreCase(preset.id) && e.active != 0)
            {
                active = true;
                break;
            }
        out.labels.add(active ? juce::String(preset.label) + " " + kMidDot : juce::String(preset.label));
        out.ids.add(preset.id);
    }
    out.labels.add("LOCAL FILE");
    out.ids.add(kFileSourceId);
    return out;
}

bool isScriptedSource(const juce::String& id)
{
    return id.equalsIgnoreCase("spotify") || id.equalsIgnoreCase("applemusic");
}

juce::StringArray defaultSourceIds() { return { "tidal", "spotify", "qobuz", "applemusic", "browser", kFileSourceId }; }

// The id to keep selected: the file source in file mode, else the selected id when the index is in
// range, else the bridge's target filter.
juce::String keptSourceId(bool localFileMode, int selectedIndex, const juce::StringArray& currentIds,
                          const juce::String& targetFilter)
{
    if (localFileMode)
        return kFileSourceId;
    if (selectedIndex >= 0 && selectedIndex < currentIds.size())
        return currentIds[selectedIndex];
    return targetFilter;
}

// Item numbers are index plus one because 0 means no match: ids {tidal, spotify} and id SPOTIFY
// give 2.
int matchingSourceItem(const juce::StringArray& ids, const juce::String& id)
{
    for (int i = 0; i < ids.size(); ++i)
        if (ids[i].equalsIgnoreCase(id))
            return i + 1;
    return 0;
}

int sourceItemFor(const juce::StringArray& ids, const juce::String& id)
{
    const int item = matchingSourceItem(ids, id);
    // With no match the first item is chosen.
    return item > 0 ? item : 1;
}

ButtonLook monitorButtonLook(int index, int selectedIndex)
{
    return index == selectedIndex ? ButtonLook { kInk, kPlateBg } : ButtonLook { kPlateBg, kStone };
}

ButtonLook dimButtonLook(bool dim) { return dim ? ButtonLook { kOrange, kPlateBg } : ButtonLook { kPlateBg, kStone }; }

ButtonLook safeButtonLook(bool safe, float ceilingReductionDb)
{
    if (! safe)
        return { kPlateBg, kStone };
    // Orange when ceilingReducing holds for the given reduction, ink otherwise.
    return { ceilingReducing(ceilingReductionDb) ? kOrange : kInk, kPlateBg };
}

ButtonLook bandButtonLook(int index, int selectedIndex)
{
    if (index != selectedIndex)
        return { kPaperBg, kStone };
    // The selected first band is drawn in ink, any other selected band in orange.
    return { index == 0 ? kInk : kOrange, kPlateBg };
}

ButtonLook liveButtonLook(bool frozen)
{
    return frozen ? ButtonLook { kPaperBg, kStone } : ButtonLook { kInk, kPlateBg };
}

ButtonLook loopButtonLook(bool frozen)
{
    return frozen ? ButtonLook { kOrange, kPlateBg } : ButtonLook { kPaperBg, kStone };
}

ButtonLook spectrumModeButtonLook(bool deltaMode)
{
    return deltaMode ? ButtonLook { kInk, kPlateBg } : ButtonLook { kPlateBg, kInk };
}

ButtonLook octaveButtonLook() { return { kPlateBg, kStone }; }

TextAndLook bridgeButtonState(bool bridgeAlive)
{
    if (bridgeAlive)
        return { "BRIDGE" + kSpacedDot + "ON", { kPlateBg, kGreenSubtle } };
    return { "LAUNCH BRIDGE", { kInk, kPlateBg } };
}

juce::String playButtonText(bool localFileMode, bool filePlaying, bool nowPlayingValid, bool nowPlayingIsPlaying)
{
    if (localFileMode)
        return filePlaying ? "PAUSE" : "PLAY";
    if (nowPlayingValid)
        return nowPlayingIsPlaying ? "PAUSE" : "PLAY";
    // Without valid now-playing data the player's state is unknown, so the label names both
    // actions.
    return "PLAY / II";
}

double trackDurationSeconds(int numSamples, double sampleRate) noexcept
{
    // Non-finite or non-positive rates and counts of zero or less give 0 instead of a division;
    // 441000 samples at 44100 Hz give 10 seconds.
    if (! std::isfinite(sampleRate) || sampleRate <= 0.0 || numSamples <= 0)
        return 0.0;
    return static_cast<double>(numSamples) / sampleRate;
}

// A down triangle while the playlist is expanded, a right one while it is collapsed.
juce::String listButtonText(bool playlistExpanded) { return "LIST " + (playlistExpanded ? kTriDown : kTriRight); }

} // namespace pelmora::editor
