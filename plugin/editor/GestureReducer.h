#pragma once

#include "WaveBarRules.h"

#include <vector>

namespace pelmora::gesture
{

/** The wave-bar gesture under way; the editor keeps these four as members. */
struct GestureState
{
    int dragMode = 0; // 0 none, 1 seek the music app, 2 seek or new region, 3 IN handle, 4 OUT handle
    double dragStartFraction = 0.0;
    int dragStartX = 0;
    bool dragMoved = false;
};

inline constexpr int kModeNone = 0, kModeMediaSeek = 1, kModeSeekOrRegion = 2, kModeInHandle = 3, kModeOutHandle = 4;

/** What the rules read, gathered fresh for every event. */
struct WaveBarView
{
    juce::Rectangle<int> bar;
    bool fileMode = false;

    // File mode: the playlist and the player's loop mirror.
    int numTracks = 0;
    bool trackValid = false;
    bool loopEnabled = false;
    double loopIn = 0.0, loopOut = 1.0;

    // Stream mode: the looper and the music app's track.
    bool freezeActive = false;
    bool customRegion = false;
    double regionStart = 0.0, regionEnd = 1.0;
    bool trackSeekable = false; // Spotify or Apple Music with a known track longer than 1 s
    double trackDuration = 0.0;
    double recordedSeconds = 0.0;
};

struct Action
{
    enum class Kind
    {
        fileSeek,       // a: fraction
        fileLoopRegion, // a, b: a new enabled loop (the player clamps)
        fileTrackLoop,  // a, b, flag: stored as given
        ramSeek,        // a: fraction
        ramRegion,      // a, b: a custom region
        ramRegionEdited,
        freezeAt,  // a: fraction; freeze and seek in one hand-over
        setFreeze, // flag: gesture write of freezeLoop
        mediaSeek, // a: seconds in the music app's track
        status,    // text for ticks
        repaint
    };
    Kind kind;
    double a = 0.0, b = 0.0;
    bool flag = false;
    const char* text = nullptr;
    int ticks = 0;

    bool operator==(const Action&) const = default;
};
using Actions = std::vector<Action>;

inline constexpr const char* kFrozenText = "RAM BUFFER FROZEN - DRAG TO LOOP";
inline constexpr const char* kLoopClearedText = "LOOP REGION CLEARED";
inline constexpr const char* kBackToLiveText = "BACK TO LIVE STREAM";

/** A press at x inside the bar (the gesture starts afresh). */
Actions press(GestureState& g, const WaveBarView& v, int x);
/** A drag event; nothing unless a press started a mode. */
Actions drag(GestureState& g, const WaveBarView& v, int x);
/** The release: ends the gesture. */
Actions release(GestureState& g, const WaveBarView& v);
/** A double click inside the bar (its presses came first). */
Actions doubleClick(const WaveBarView& v);

} // namespace pelmora::gesture
