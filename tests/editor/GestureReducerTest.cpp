/*
 * Tests the gesture reducer on the wave bar by itself, with no editor: press, drag, release and
 * double click each return a list of Action records. Each Script pairs a starting WaveBarView with
 * a list of events. run feeds the events in order through one GestureState, compares the text form
 * of each result from describe with the expected string, then writes loop and region actions back
 * into the view, so the next event sees what the last one made. After every script the drag state
 * must be back to idle.
 */
#include "GestureReducer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pelmora;
using namespace pelmora::gesture;

namespace
{
// The bar is 820 wide and the reducer's span is 792, leaving 14 pixels at each end (14 + 792 + 14
// = 820).
const juce::Rectangle<int> kBar { 0, 424, 820, 64 }; // x0 = 14, W = 792

/** x of a fraction on the bar. */
int xAt(double f) { return 14 + (int) std::lround(f * 792.0); }

// Joins the actions with "; " into one line, fractions to 4 decimals, media seeks in seconds to 2,
// and a status as its quoted text plus tick count, so a whole event compares as one string; no
// actions give an empty string.
std::string describe(const Actions& actions)
{
    std::string s;
    // snprintf cuts any longer entry to fit the 96 bytes, ending it with a terminator.
    char buf[96];
    for (const auto& a : actions)
    {
        switch (a.kind)
        {
            case Action::Kind::fileSeek:
                std::snprintf(buf, sizeof buf, "fileSeek %.4f", a.a);
                break;
            case Action::Kind::fileLoopRegion:
                std::snprintf(buf, sizeof buf, "fileLoopRegion %.4f %.4f", a.a, a.b);
                break;
            case Action::Kind::fileTrackLoop:
                std::snprintf(buf, sizeof buf, "fileTrackLoop %.4f %.4f %s", a.a, a.b, a.flag ? "on" : "off");
                break;
            case Action::Kind::ramSeek:
                std::snprintf(buf, sizeof buf, "ramSeek %.4f", a.a);
                break;
            case Action::Kind::ramRegion:
                std::snprintf(buf, sizeof buf, "ramRegion %.4f %.4f", a.a, a.b);
                break;
            case Action::Kind::ramRegionEdited:
                std::snprintf(buf, sizeof buf, "edited");
                break;
            case Action::Kind::freezeAt:
                std::snprintf(buf, sizeof buf, "freezeAt %.4f", a.a);
                break;
            case Action::Kind::setFreeze:
                std::snprintf(buf, sizeof buf, "freeze %s", a.flag ? "on" : "off");
                break;
            case Action::Kind::mediaSeek:
                std::snprintf(buf, sizeof buf, "mediaSeek %.2f", a.a);
                break;
            case Action::Kind::status:
                std::snprintf(buf, sizeof buf, "\"%s\" %d", a.text, a.ticks);
                break;
            case Action::Kind::repaint:
                std::snprintf(buf, sizeof buf, "repaint");
                break;
        }
        // The first entry goes in without a separator.
        s += s.empty() ? buf : std::string("; ") + buf;
    }
    return s;
}

/** Stands in for the engine between events: what the next event reads back. */
void applyToView(WaveBarView& v, const Actions& actions)
{
    // Only the file loop and RAM region feed back; seeks, freeze and status do not, so no script
    // relies on them changing the view. fileLoopRegion's pair goes through wavebar::fileLoopStore
    // and always turns the loop on.
    for (const auto& a : actions)
    {
        if (a.kind == Action::Kind::fileTrackLoop)
        {
            v.loopIn = a.a, v.loopOut = a.b, v.loopEnabled = a.flag;
        }
        else if (a.kind == Action::Kind::fileLoopRegion)
        {
            const auto r = wavebar::fileLoopStore(a.a, a.b);
            v.loopIn = r.in, v.loopOut = r.out, v.loopEnabled = true;
        }
        else if (a.kind == Action::Kind::ramRegion)
        {
            v.regionStart = a.a, v.regionEnd = a.b, v.customRegion = a.flag;
        }
    }
}

// x is ignored for up; for dbl it is passed to nothing, since doubleClick reads only the view.
struct Event
{
    enum Type
    {
        down,
        move,
        up,
        dbl
    } type;
    int x = 0;
    const char* expected;
};

struct Script
{
    const char* what;
    WaveBarView view;
    std::vector<Event> events;
};

// trackValid follows the track count, so fileView(0) gives a file view with nothing to seek in.
WaveBarView fileView(int tracks, bool loop = false, double in = 0.0, double out = 1.0)
{
    WaveBarView v;
    v.bar = kBar;
    v.fileMode = true;
    v.numTracks = tracks;
    v.trackValid = tracks > 0;
    v.loopEnabled = loop, v.loopIn = in, v.loopOut = out;
    return v;
}

WaveBarView streamView(bool frozen, double recorded, bool custom = false, double start = 0.0, double end = 1.0)
{
    WaveBarView v;
    v.bar = kBar;
    v.freezeActive = frozen;
    v.recordedSeconds = recorded;
    v.customRegion = custom, v.regionStart = start, v.regionEnd = end;
    return v;
}

// 10 seconds are recorded, so a click freezes whenever the track is not seekable; a duration of
// exactly 1.0 counts as not seekable.
WaveBarView seekableView(double duration)
{
    auto v = streamView(false, 10.0);
    v.trackSeekable = duration > 1.0; // what the editor derives from the music app's track
    v.trackDuration = duration;
    return v;
}

// One GestureState lives across all of a script's events, as it would across a real press, drag
// and release.
void run(const Script& s)
{
    SCOPED_TRACE(s.what);
    GestureState g;
    WaveBarView v = s.view;
    int step = 0;
    for (const auto& e : s.events)
    {
        Actions out;
        switch (e.type)
        {
            case Event::down:
                out = press(g, v, e.x);
                break;
            case Event::move:
                out = drag(g, v, e.x);
                break;
            case Event::up:
                out = release(g, v);
                break;
            case Event::dbl:
                out = doubleClick(v);
                break;
        }
        EXPECT_EQ(describe(out), e.expected) << "event " << step;
        applyToView(v, out);
        ++step;
    }
    // Every script ends with a release, so it must leave the drag mode at 0 and the moved flag
    // false.
    EXPECT_EQ(g.dragMode, 0);
    EXPECT_FALSE(g.dragMoved);
}
} // namespace

TEST(GestureReducer, FileMode)
{
    // Pixel rounding shows up in every fraction: xAt(0.3) = 14 + round(237.6) = 252, which reads
    // back as 238 / 792 = 0.3005. A move of 5 pixels from 410 seeks to 401 / 792 = 0.5063. A span
    // under 0.015 (0.3005 to 0.3093) makes no loop, while 0.3005 to 0.3194 does. A handle dragged
    // past the other one stops 0.015 short of it, at 0.5 - 0.015 = 0.485 or at 0.4 + 0.015 =
    // 0.415.
    const Script scripts[] = {
        { "a click without movement seeks once",
          fileView(2),
          { { Event::down, xAt(0.5), "fileSeek 0.5000" },
            { Event::move, xAt(0.5) + 5, "fileSeek 0.5063; repaint" },
            { Event::up, 0, "" } } },
        { "an empty playlist ignores the bar",
          fileView(0),
          { { Event::down, xAt(0.5), "" },
            { Event::move, xAt(0.7), "" },
            { Event::up, 0, "" },
            { Event::dbl, 0, "\"LOOP REGION CLEARED\" 55; repaint" } } },
        { "a drag narrower than 0.015 makes no loop; wider makes one and the release seeks to it",
          fileView(1),
          { { Event::down, xAt(0.30), "fileSeek 0.3005" },
            { Event::move, xAt(0.31), "repaint" },
            { Event::move, xAt(0.32), "fileLoopRegion 0.3005 0.3194; repaint" },
            { Event::up, 0, "fileSeek 0.3005" } } },
        { "a drag leftwards spans the same way",
          fileView(1),
          { { Event::down, xAt(0.60), "fileSeek 0.5997" },
            { Event::move, xAt(0.40), "fileLoopRegion 0.4003 0.5997; repaint" },
            { Event::up, 0, "fileSeek 0.4003" } } },
        { "IN dragged past OUT stops 0.015 before it",
          fileView(1, true, 0.4, 0.5),
          { { Event::down, xAt(0.4), "" },
            { Event::move, xAt(0.9), "fileTrackLoop 0.4850 0.5000 on; repaint" },
            { Event::up, 0, "" } } },
        { "OUT dragged past IN stops 0.015 after it",
          fileView(1, true, 0.4, 0.5),
          { { Event::down, xAt(0.5) + 9, "" },
            { Event::move, 0, "fileTrackLoop 0.4000 0.4150 on; repaint" },
            { Event::up, 0, "" } } },
        { "both handles hit: IN is grabbed",
          fileView(1, true, 0.50, 0.51),
          { { Event::down, xAt(0.505), "" },
            { Event::move, xAt(0.2), "fileTrackLoop 0.1995 0.5100 on; repaint" },
            { Event::up, 0, "" } } },
        { "handles of a loop that is off are not grabbed",
          fileView(1, false, 0.4, 0.5),
          { { Event::down, xAt(0.4), "fileSeek 0.4003" }, { Event::up, 0, "" } } },
        { "double click: its presses seek first, then the loop is cleared",
          fileView(1, true, 0.2, 0.4),
          { { Event::down, xAt(0.7), "fileSeek 0.6995" },
            { Event::up, 0, "" },
            { Event::down, xAt(0.7), "fileSeek 0.6995" },
            { Event::up, 0, "" },
            { Event::dbl, xAt(0.7), "fileTrackLoop 0.0000 1.0000 off; \"LOOP REGION CLEARED\" 55; repaint" } } },
    };
    for (const auto& s : scripts)
        run(s);
}

TEST(GestureReducer, StreamMode)
{
    // A live click emits freezeAt, freeze on and a 75-tick status in one list. The frozen minimum
    // span is 0.02: a 14-pixel drag is 0.0177, so it makes no region, and a handle stops at 0.5 -
    // 0.02 = 0.48 or 0.4 + 0.02 = 0.42. A 200 s seekable track maps 0.25 to 0.25 × 200 = 50 s.
    const Script scripts[] = {
        { "live with 10 s recorded: a click freezes there in one hand-over",
          streamView(false, 10.0),
          { { Event::down, xAt(0.25), "freezeAt 0.2500; freeze on; \"RAM BUFFER FROZEN - DRAG TO LOOP\" 75; repaint" },
            { Event::up, 0, "" } } },
        { "dragging on from the freezing press marks the region edited; the release seeks to its start",
          streamView(false, 10.0),
          { { Event::down, xAt(0.75), "freezeAt 0.7500; freeze on; \"RAM BUFFER FROZEN - DRAG TO LOOP\" 75; repaint" },
            { Event::move, xAt(0.75) - 5, "ramSeek 0.7437; repaint" },
            { Event::move, xAt(0.25), "ramRegion 0.2500 0.7500; edited; freeze on; repaint" },
            { Event::up, 0, "ramSeek 0.2500" } } },
        { "less than 0.5 s recorded and no seekable track: nothing",
          streamView(false, 0.49),
          { { Event::down, xAt(0.5), "" }, { Event::move, xAt(0.9), "" }, { Event::up, 0, "" } } },
        { "frozen: a click seeks, a drag narrower than 0.02 makes no region",
          streamView(true, 10.0),
          { { Event::down, xAt(0.5), "ramSeek 0.5000; repaint" },
            { Event::move, xAt(0.5) + 14, "repaint" },
            { Event::up, 0, "" } } },
        { "frozen: a wide drag makes a region; it is already frozen, so nothing is marked",
          streamView(true, 10.0),
          { { Event::down, xAt(0.2), "ramSeek 0.1995; repaint" },
            { Event::move, xAt(0.6), "ramRegion 0.1995 0.5997; repaint" },
            { Event::up, 0, "ramSeek 0.1995" } } },
        { "region IN dragged past OUT stops 0.02 before it",
          streamView(true, 10.0, true, 0.4, 0.5),
          { { Event::down, xAt(0.4), "" },
            { Event::move, xAt(1.0), "ramRegion 0.4800 0.5000; repaint" },
            { Event::up, 0, "" } } },
        { "region OUT dragged past IN stops 0.02 after it",
          streamView(true, 10.0, true, 0.4, 0.5),
          { { Event::down, xAt(0.5), "" },
            { Event::move, xAt(0.0), "ramRegion 0.4000 0.4200; repaint" },
            { Event::up, 0, "" } } },
        { "the whole-audio loop has no handles",
          streamView(true, 10.0, false, 0.0, 1.0),
          { { Event::down, xAt(0.0), "ramSeek 0.0000; repaint" }, { Event::up, 0, "" } } },
        { "a double click while frozen goes back to live",
          streamView(true, 10.0),
          { { Event::down, xAt(0.3), "ramSeek 0.3005; repaint" },
            { Event::up, 0, "" },
            { Event::down, xAt(0.3), "ramSeek 0.3005; repaint" },
            { Event::up, 0, "" },
            { Event::dbl, xAt(0.3), "freeze off; \"BACK TO LIVE STREAM\" 55; repaint" } } },
        { "a double click while live does nothing beyond its presses",
          streamView(false, 0.2),
          { { Event::down, xAt(0.3), "" }, { Event::up, 0, "" }, { Event::dbl, xAt(0.3), "" } } },
        { "a 200 s track: a click at 0.25 seeks the app to 50 s; dragging follows",
          seekableView(200.0),
          { { Event::down, xAt(0.25), "mediaSeek 50.00; repaint" },
            { Event::move, xAt(0.5), "mediaSeek 100.00; repaint" },
            { Event::up, 0, "" } } },
        { "a track of 1 s is not seekable: the click freezes",
          seekableView(1.0),
          { { Event::down, xAt(0.25), "freezeAt 0.2500; freeze on; \"RAM BUFFER FROZEN - DRAG TO LOOP\" 75; repaint" },
            { Event::up, 0, "" } } },
    };
    for (const auto& s : scripts)
        run(s);
}

TEST(GestureReducer, MusicAppDragAfterTheFreezeWasSeen)
{
    // A drag that began as a music-app seek scrubs the frozen audio once the
    // freeze is seen (the LOOP button may freeze mid-drag).
    GestureState g;
    // The drag starts as a media seek because the track is seekable and nothing is frozen.
    auto v = seekableView(200.0);
    EXPECT_EQ(describe(press(g, v, xAt(0.25))), "mediaSeek 50.00; repaint");
    v.freezeActive = true;
    // Once the view shows the freeze, the same drag seeks the RAM audio at the same fraction.
    EXPECT_EQ(describe(drag(g, v, xAt(0.5))), "ramSeek 0.5000; repaint");
    v.freezeActive = false;
    v.trackSeekable = false; // the track ended
    // Even after the freeze ends and the track stops being seekable, the drag keeps its RAM seek
    // mode until release.
    EXPECT_EQ(describe(drag(g, v, xAt(0.6))), "ramSeek 0.5997; repaint");
    EXPECT_EQ(describe(release(g, v)), "");
}
