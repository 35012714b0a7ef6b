/*
 * Turns wave-bar mouse events into lists of actions without touching the engine. Each call reads a
 * WaveBarView gathered fresh for the event and updates the GestureState the editor keeps. press
 * chooses a drag mode, drag acts according to that mode, and release ends the gesture and resets
 * it, so drags only have an effect between a press and its release. The caller carries out the
 * returned actions in order.
 */
#include "GestureReducer.h"

#include <algorithm>
#include <cstdlib>

namespace pelmora::gesture
{

namespace
{
using Kind = Action::Kind;

Action act(Kind k, double a = 0.0, double b = 0.0, bool flag = false) { return { k, a, b, flag }; }
Action status(const char* text, int ticks) { return { Kind::status, 0.0, 0.0, false, text, ticks }; }

int handleMode(int x, double in, double out, juce::Rectangle<int> bar)
{
    switch (wavebar::handleAt(x, in, out, bar))
    {
        case wavebar::Handle::in:
            return kModeInHandle;
        case wavebar::Handle::out:
            return kModeOutHandle;
        case wavebar::Handle::none:
            break;
    }
    return kModeNone;
}

// The range passes through wavebar::regionStore, and the region is always sent marked as custom.
Action regionAction(double in, double out)
{
    const auto r = wavebar::regionStore(in, out);
    return act(Kind::ramRegion, r.in, r.out, true);
}

Action fileLoopAction(double in, double out)
{
    const auto r = wavebar::fileLoopStore(in, out);
    return act(Kind::fileTrackLoop, r.in, r.out, true);
}
} // namespace

// The cases are tried in order: file mode, then frozen stream, then a seekable track, then a
// buffer holding at least 0.5 s. A press that matches none leaves dragMode at none, so the drags
// that follow do nothing. Example: a press at f = 0.25 on a seekable 200 s track seeks the music
// app to 50 s.
Actions press(GestureState& g, const WaveBarView& v, int x)
{
    g = {};
    g.dragStartX = x;
    const float f = wavebar::pressFraction(x, v.bar);
    g.dragStartFraction = f;

    if (v.fileMode)
    {
        if (v.numTracks <= 0)
            return {};
        // While a loop is shown, a press on one of its handles starts a handle drag and does not
        // seek.
        if (v.loopEnabled)
            if (const int m = handleMode(x, v.loopIn, v.loopOut, v.bar); m != kModeNone)
            {
                g.dragMode = m;
                return {};
            }
        g.dragMode = kModeSeekOrRegion;
        return { act(Kind::fileSeek, f) };
    }

    if (v.freezeActive)
    {
        if (v.customRegion)
            if (const int m = handleMode(x, v.regionStart, v.regionEnd, v.bar); m != kModeNone)
            {
                g.dragMode = m;
                return {};
            }
        g.dragMode = kModeSeekOrRegion;
        return { act(Kind::ramSeek, f), act(Kind::repaint) };
    }
    if (v.trackSeekable)
    {
        g.dragMode = kModeMediaSeek;
        return { act(Kind::mediaSeek, (double) f * v.trackDuration), act(Kind::repaint) };
    }
    if (v.recordedSeconds >= 0.5)
    {
        g.dragMode = kModeSeekOrRegion;
        // The freeze position and the freeze switch go out together, so the buffer freezes at the
        // pressed point. The status line stays for 75 ticks.
        return { act(Kind::freezeAt, f), act(Kind::setFreeze, 0.0, 0.0, true), status(kFrozenText, 75),
                 act(Kind::repaint) };
    }
    return {};
}

Actions drag(GestureState& g, const WaveBarView& v, int x)
{
    if (g.dragMode == kModeNone)
        return {};
    const double f = wavebar::dragFraction(x, v.bar);
    // dragMoved turns on once the pointer is kDragThresholdPixels from the press. It stays on
    // until the next press or release, even if the pointer comes back.
    if (std::abs(x - g.dragStartX) >= wavebar::kDragThresholdPixels)
        g.dragMoved = true;
    // lo and hi put the span in order, so dragging left from the press makes the same region as
    // dragging right.
    const double lo = std::min(f, g.dragStartFraction), hi = std::max(f, g.dragStartFraction);

    Actions out;
    if (v.fileMode)
    {
        if (v.numTracks <= 0)
            return {};
        if (g.dragMode == kModeInHandle)
        {
            // The IN handle stops kMinFileLoopDrag short of OUT, so the loop can't be narrowed
            // below that width.
            if (v.trackValid)
                out.push_back(fileLoopAction(std::min(f, v.loopOut - wavebar::kMinFileLoopDrag), v.loopOut));
        }
        else if (g.dragMode == kModeOutHandle)
        {
            if (v.trackValid)
                out.push_back(fileLoopAction(v.loopIn, std::max(f, v.loopIn + wavebar::kMinFileLoopDrag)));
        }
        else if (g.dragMode == kModeSeekOrRegion && g.dragMoved)
        {
            if (hi - lo >= wavebar::kMinFileLoopDrag)
                out.push_back(act(Kind::fileLoopRegion, lo, hi));
        }
        else
        {
            // Until the threshold is passed, a seek-or-region drag keeps seeking, so a small
            // wobble after a click is not taken as a region.
            out.push_back(act(Kind::fileSeek, f));
        }
    }
    else if (g.dragMode == kModeMediaSeek && ! v.freezeActive)
    {
        // If the track stops being seekable during the drag, the drag seeks the RAM buffer
        // instead.
        out.push_back(v.trackSeekable ? act(Kind::mediaSeek, f * v.trackDuration) : act(Kind::ramSeek, f));
    }
    else if (g.dragMode == kModeSeekOrRegion && ! g.dragMoved)
    {
        out.push_back(act(Kind::ramSeek, f));
    }
    else if (g.dragMode == kModeSeekOrRegion)
    {
        if (hi - lo >= wavebar::kMinRegion)
        {
            out.push_back(regionAction(lo, hi));
            // The freeze this press started may not have been seen yet: the
            // looper then takes this region when it freezes.
            if (! v.freezeActive)
            {
                out.push_back(act(Kind::ramRegionEdited));
                out.push_back(act(Kind::setFreeze, 0.0, 0.0, true));
            }
        }
    }
    else if (g.dragMode == kModeInHandle)
    {
        out.push_back(regionAction(std::min(f, v.regionEnd - wavebar::kMinRegion), v.regionEnd));
    }
    else if (g.dragMode == kModeOutHandle)
    {
        out.push_back(regionAction(v.regionStart, std::max(f, v.regionStart + wavebar::kMinRegion)));
    }
    else
    {
        out.push_back(act(Kind::ramSeek, f)); // seeking the music app while frozen
    }
    out.push_back(act(Kind::repaint));
    return out;
}

Actions release(GestureState& g, const WaveBarView& v)
{
    Actions out;
    // loopIn and regionStart are read from the view gathered for this release.
    if (g.dragMode == kModeSeekOrRegion && g.dragMoved)
    {
        // Playback restarts at the start of the loop just made.
        if (v.fileMode && v.loopEnabled)
            out.push_back(act(Kind::fileSeek, v.loopIn));
        else if (! v.fileMode && v.customRegion)
            out.push_back(act(Kind::ramSeek, v.regionStart));
    }
    g.dragMode = kModeNone;
    g.dragMoved = false;
    return out;
}

// In file mode the loop is reset to the whole track and disabled, and the status is shown even
// without a valid track. In stream mode a double click only unfreezes.
Actions doubleClick(const WaveBarView& v)
{
    if (v.fileMode)
    {
        Actions out;
        if (v.trackValid)
            out.push_back(act(Kind::fileTrackLoop, 0.0, 1.0, false));
        out.push_back(status(kLoopClearedText, 55));
        out.push_back(act(Kind::repaint));
        return out;
    }
    if (v.freezeActive)
        return { act(Kind::setFreeze, 0.0, 0.0, false), status(kBackToLiveText, 55), act(Kind::repaint) };
    return {};
}

} // namespace pelmora::gesture
