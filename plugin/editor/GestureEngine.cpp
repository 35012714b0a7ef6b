/*
 * Connects the gesture rules to the processor. engineView gathers the file player's and looper's
 * state into the WaveBarView the rules read, and applyToEngine carries out each resulting action
 * on the player or the looper. Actions that belong to the editor come back as false for the caller
 * to handle. writeParameterWithGesture wraps a single host-notified change in a gesture.
 */
#include "GestureEngine.h"

namespace pelmora::gesture
{

void writeParameterWithGesture(juce::AudioProcessorValueTreeState& apvts, const char* id, float normalisedValue)
{
    if (auto* p = apvts.getParameter(id))
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost(normalisedValue);
        p->endChangeGesture();
    }
}

WaveBarView engineView(PelmoraAudioProcessor& proc, juce::Rectangle<int> bar, bool fileMode, bool freezeActive)
{
    // trackSeekable and trackDuration keep their defaults here (false and 0).
    WaveBarView v;
    v.bar = bar;
    v.fileMode = fileMode;
    v.freezeActive = freezeActive;

    const auto& player = proc.filePlayer;
    v.numTracks = (int) player.tracks.size();
    const int current = player.currentIndex.get();
    // A current index of -1, or one at or past the track count, makes trackValid false, and the
    // rules then skip loop-handle writes.
    v.trackValid = current >= 0 && current < v.numTracks;
    v.loopEnabled = player.loopEnabled.get();
    v.loopIn = player.loopIn.get();
    v.loopOut = player.loopOut.get();

    const auto& looper = proc.looper;
    v.customRegion = looper.customRegion.get();
    v.regionStart = looper.regionStartFraction.get();
    v.regionEnd = looper.regionEndFraction.get();
    v.recordedSeconds = looper.publishedRecordedSeconds.get();
    return v;
}

bool applyToEngine(PelmoraAudioProcessor& proc, const Action& action)
{
    auto& player = proc.filePlayer;
    auto& looper = proc.looper;
    switch (action.kind)
    {
        case Action::Kind::fileSeek:
            // Seek fractions are narrowed to float for the engine's requests.
            player.requestSeek((float) action.a);
            return true;
        case Action::Kind::fileLoopRegion:
            // A region dragged out here always enables the loop.
            player.setLoopRegion(action.a, action.b, true);
            return true;
        case Action::Kind::fileTrackLoop:
            player.setTrackLoop(action.a, action.b, action.flag);
            return true;
        case Action::Kind::ramSeek:
            looper.requestSeek((float) action.a);
            return true;
        case Action::Kind::ramRegion:
            looper.setRegion(action.a, action.b, action.flag);
            return true;
        case Action::Kind::ramRegionEdited:
            looper.markRegionEdited();
            return true;
        case Action::Kind::freezeAt:
            looper.requestFreezeAt((float) action.a);
            return true;
        case Action::Kind::setFreeze: // the editor's own setFreezeLoop
        case Action::Kind::mediaSeek:
        case Action::Kind::status:
        case Action::Kind::repaint:
            break;
    }
    return false;
}

} // namespace pelmora::gesture
