// Mouse on the drawn surface (link, wave bar, playlist, meter cells) and dropping audio files on the window.
#include "PluginEditor.h"

#include "DropRules.h"
#include "EditorSources.h"
#include "GestureEngine.h"
#include "MusicAppControl.h"
#include "ProductPage.h"
#include "WaveBarRules.h"

namespace
{
using Editor = PelmoraAudioProcessorEditor;
using namespace pelmora;

/** The music app's track can be sought: Spotify or Apple Music with a known track of more than 1 s. */
bool trackSeekable(const Editor& ed, const juce::String& id)
{
    return editor::isScriptedSource(id) && ed.nowPlaying.valid && ed.nowPlaying.hasTrack
           && ed.nowPlaying.durationSeconds > 1.0;
}

// Outside file mode, adds whether the streaming app's track can be sought and its length; in file
// mode those fields keep what engineView put in them.
gesture::WaveBarView waveBarView(Editor& ed)
{
    auto v = gesture::engineView(ed.processorRef, ed.waveBarBounds, ed.localFileMode, ed.freezeActive);
    if (! ed.localFileMode)
    {
        v.trackSeekable = trackSeekable(ed, ed.getActiveStreamServiceId());
        v.trackDuration = ed.nowPlaying.durationSeconds;
    }
    return v;
}

// Each wave-bar handler copies these four drag fields out, lets a gesture function change them,
// writes them back with keepGesture and only then runs the returned actions.
gesture::GestureState gestureOf(const Editor& ed)
{
    return { ed.dragMode, ed.dragStartFraction, ed.dragStartX, ed.dragMoved };
}

void keepGesture(Editor& ed, const gesture::GestureState& g)
{
    ed.dragMode = g.dragMode;
    ed.dragStartFraction = g.dragStartFraction;
    ed.dragStartX = g.dragStartX;
    ed.dragMoved = g.dragMoved;
}

// Actions run in their given order; freeze, music app seek, status text and repaint are handled by
// the editor, and every other kind goes to the processor through applyToEngine.
void run(Editor& ed, const gesture::Actions& actions)
{
    using Kind = gesture::Action::Kind;
    for (const auto& a : actions)
    {
        switch (a.kind)
        {
            case Kind::setFreeze:
                ed.setFreezeLoop(a.flag);
                break;
            case Kind::mediaSeek:
                // The bar moves at once, before the player answers.
                ed.nowPlaying.positionSeconds = a.a;
                // The service id is passed in lower case as a standard string.
                seekMediaPlayer(ed.getActiveStreamServiceId().toLowerCase().toStdString(), a.a);
                break;
            case Kind::status:
                ed.statusMessage = a.text;
                ed.statusTicks = a.ticks;
                break;
            case Kind::repaint:
                ed.repaint();
                break;
            default:
                gesture::applyToEngine(ed.processorRef, a);
                break;
        }
    }
}

/** The footer link: the product page in the default browser (the address is a build setting). */
void openProductPage() { openUrlInBackground(productPage().address); }

bool hasArea(const juce::Rectangle<int>& r) { return r.getWidth() > 0 && r.getHeight() > 0; }

void repaintFooter(Editor& ed) { ed.repaint(ed.footerBounds.getIntersection(ed.getLocalBounds())); }

// Hit tests run link, wave bar, meter cells, then playlist row, and the first area containing the
// point decides the cursor.
juce::MouseCursor cursorAt(Editor& ed, juce::Point<int> p)
{
    const auto hand = juce::MouseCursor::PointingHandCursor;
    if (ed.linkBounds.contains(p))
        return hand;
    if (ed.waveBarBounds.contains(p))
    {
        const auto v = waveBarView(ed);
        // A handle counts in file mode only with tracks loaded and the loop on, and in stream mode
        // only while frozen with a custom region.
        const bool onHandle =
            ed.localFileMode
                ? v.numTracks > 0 && v.loopEnabled
                      && wavebar::handleAt(p.x, v.loopIn, v.loopOut, v.bar) != wavebar::Handle::none
                : ed.freezeActive && v.customRegion
                      && wavebar::handleAt(p.x, v.regionStart, v.regionEnd, v.bar) != wavebar::Handle::none;
        return onHandle ? juce::MouseCursor::LeftRightResizeCursor : hand;
    }
    if (ed.meterCellA.contains(p) || ed.meterCellB.contains(p))
        return hand;
    // A negative row from playlistRowAt means the point is on no track, so it keeps the normal
    // cursor.
    if (ed.localFileMode && ed.playlistBounds.contains(p)
        && wavebar::playlistRowAt(p.y, ed.playlistBounds, ed.playlistScroll,
                                  (int) ed.processorRef.filePlayer.tracks.size())
               >= 0)
        return hand;
    return juce::MouseCursor::NormalCursor;
}
} // namespace

void PelmoraAudioProcessorEditor::mouseMove(const juce::MouseEvent& e)
{
    // Only a change of hover state repaints, and only the footer area clipped to the window.
    const bool hover = linkBounds.contains(e.getPosition());
    if (hover != linkHovered)
    {
        linkHovered = hover;
        repaintFooter(*this);
    }
    setMouseCursor(cursorAt(*this, e.getPosition()));
}

void PelmoraAudioProcessorEditor::mouseExit(const juce::MouseEvent&)
{
    if (linkHovered)
    {
        linkHovered = false;
        repaintFooter(*this);
    }
}

void PelmoraAudioProcessorEditor::mouseDown(const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    // Every press starts with no drag mode; only a wave-bar press through gesture::press can set
    // one, so mouseDrag ignores drags that began anywhere else.
    dragMode = 0;
    dragMoved = false;
    dragStartX = p.x;

    if (linkBounds.contains(p))
    {
        openProductPage();
        return;
    }
    if (waveBarBounds.contains(p))
    {
        auto g = gestureOf(*this);
        const auto actions = gesture::press(g, waveBarView(*this), p.x);
        keepGesture(*this, g);
        run(*this, actions);
        return;
    }
    // The playlist takes clicks only in file mode and while it has area, since its bounds are
    // empty when it is collapsed.
    if (localFileMode && hasArea(playlistBounds) && playlistBounds.contains(p))
    {
        auto& player = processorRef.filePlayer;
        const int row = wavebar::playlistRowAt(p.y, playlistBounds, playlistScroll, (int) player.tracks.size());
        if (row >= 0)
        {
            player.selectTrack(row);
            player.setPlaying(true); // a click on a row always plays it
            repaint();
        }
        return;
    }
    // Heard is the cell clicked; the host sees the gesture also when nothing changes.
    if (meterCellA.contains(p))
        gesture::writeParameterWithGesture(processorRef.apvts, pelmora::ParamIds::sourceAB, 0.0f);
    else if (meterCellB.contains(p))
        gesture::writeParameterWithGesture(processorRef.apvts, pelmora::ParamIds::sourceAB, 1.0f);
}

// Continues only a gesture that a wave-bar press started.
void PelmoraAudioProcessorEditor::mouseDrag(const juce::MouseEvent& e)
{
    if (dragMode == 0)
        return;
    auto g = gestureOf(*this);
    const auto actions = gesture::drag(g, waveBarView(*this), e.getPosition().x);
    keepGesture(*this, g);
    run(*this, actions);
}

// The release always reaches the gesture engine, also after a press outside the wave bar, and the
// actions it returns decide what happens.
void PelmoraAudioProcessorEditor::mouseUp(const juce::MouseEvent&)
{
    auto g = gestureOf(*this);
    const auto actions = gesture::release(g, waveBarView(*this));
    keepGesture(*this, g);
    run(*this, actions);
}

void PelmoraAudioProcessorEditor::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (waveBarBounds.contains(e.getPosition()))
        run(*this, gesture::doubleClick(waveBarView(*this)));
}

// Scrolls only with the pointer over a playlist that has area in file mode; the new offset comes
// from the wheel delta, the track count and the visible height.
void PelmoraAudioProcessorEditor::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! localFileMode || ! hasArea(playlistBounds) || ! playlistBounds.contains(e.getPosition()))
        return;
    playlistScroll = wavebar::scrollAfterWheel(playlistScroll, wheel.deltaY,
                                               (int) processorRef.filePlayer.tracks.size(), playlistBounds.getHeight());
    repaint();
}

bool PelmoraAudioProcessorEditor::isInterestedInFileDrag(const juce::StringArray& files)
{
    return drop::acceptsDrag(files);
}

// The flag is what paintOverChildren reads to draw the drop veil, so a repaint shows or hides it.
void PelmoraAudioProcessorEditor::fileDragEnter(const juce::StringArray&, int, int)
{
    fileDragOver = true;
    repaint();
}

void PelmoraAudioProcessorEditor::fileDragExit(const juce::StringArray&)
{
    fileDragOver = false;
    repaint();
}

void PelmoraAudioProcessorEditor::filesDropped(const juce::StringArray& files, int, int)
{
    // Cleared before loading, so the repaint that follows removes the veil whatever the loader
    // does.
    fileDragOver = false;
    // Every path goes to the loader, also those with other endings: it keeps what decodes.
    loadChosenFiles(drop::filesFromPaths(files));
    repaint();
}

// Written through the parameter with a host gesture: 1 freezes the loop, 0 releases it.
void PelmoraAudioProcessorEditor::setFreezeLoop(bool shouldFreeze)
{
    gesture::writeParameterWithGesture(processorRef.apvts, pelmora::ParamIds::freezeLoop, shouldFreeze ? 1.0f : 0.0f);
}
