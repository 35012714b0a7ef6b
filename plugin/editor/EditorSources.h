#pragma once

#include "SharedAudioBridge.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace pelmora::editor
{

inline constexpr const char* kFileSourceId = "__file__";

/** The source combo's items: the five streaming presets, each marked with
    " ·" while the bridge lists it as producing sound, then "LOCAL FILE". */
struct SourceList
{
    juce::StringArray labels, ids;
};
SourceList buildSourceList(const std::vector<BridgeAppEntry>& apps);

/** The six ids in item order ("tidal" .. "__file__"). */
juce::StringArray defaultSourceIds();

/** The sources whose player is driven by script and reports its track:
    "spotify" and "applemusic", in any case. */
bool isScriptedSource(const juce::String& id);

/** The id that stays selected when the combo is rebuilt: the file source in
    file mode, else the selected item's id when it is a valid index, else the
    bridge's target. */
juce::String keptSourceId(bool localFileMode, int selectedIndex, const juce::StringArray& currentIds,
                          const juce::String& targetFilter);

/** The 1-based item whose id equals id ignoring case; 1 when none does. */
int sourceItemFor(const juce::StringArray& ids, const juce::String& id);

/** The item id for a source id, or 0 when it matches no item. */
int matchingSourceItem(const juce::StringArray& ids, const juce::String& id);

/** A text field of the bridge file as text: bounded by its width, invalid
    UTF-8 replaced, white space trimmed. */
juce::String bridgeFieldText(const char* field, size_t width);

// ---- Button looks -------------------------------------------------------------

/** A text button's off-state background and text colours. */
struct ButtonLook
{
    juce::Colour fill, text;
    bool operator==(const ButtonLook& o) const noexcept { return fill == o.fill && text == o.text; }
};

ButtonLook monitorButtonLook(int index, int selectedIndex);
ButtonLook dimButtonLook(bool dim);
ButtonLook safeButtonLook(bool safe, float ceilingReductionDb);
ButtonLook bandButtonLook(int index, int selectedIndex);
ButtonLook liveButtonLook(bool frozen);
ButtonLook loopButtonLook(bool frozen);
ButtonLook spectrumModeButtonLook(bool deltaMode);
ButtonLook octaveButtonLook();

struct TextAndLook
{
    juce::String text;
    ButtonLook look;
};
TextAndLook bridgeButtonState(bool bridgeAlive);

/** PLAY's text: the file player's state in file mode; the scripted player's in
    stream mode, or "PLAY / II" when nothing is known. */
juce::String playButtonText(bool localFileMode, bool filePlaying, bool nowPlayingValid, bool nowPlayingIsPlaying);

/** "LIST " with the triangle of the playlist's state. */
juce::String listButtonText(bool playlistExpanded);

/** A local track's length in seconds at its own sample rate (the player keeps
    a file's real rate, down to 1 Hz); 0 for a broken rate. */
double trackDurationSeconds(int numSamples, double sampleRate) noexcept;

/** True when the ceiling counts as reducing B. */
inline bool ceilingReducing(float reductionDb) noexcept { return reductionDb < -0.05f; }

} // namespace pelmora::editor
