// The window's layout as a pure function of size and flags.
#include "EditorLayout.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace pelmora::editor;
using Rect = juce::Rectangle<int>;

namespace
{
// Flattens the layout into a map from name to rectangle so the tests can look controls up by
// string. Fixed fields are always present. Optional controls are added only when the layout set
// them, so a missing key means that control got no bounds.
std::map<std::string, Rect> named(const EditorLayout& L)
{
    std::map<std::string, Rect> m {
        { "header", L.headerBounds },
        { "meterA", L.meterCellA },
        { "meterB", L.meterCellB },
        { "corr", L.corrCell },
        { "spectrumPanel", L.spectrumPanel },
        { "spectrumPlot", L.spectrumPlot },
        { "gonio", L.goniometerBounds },
        { "bandRow", L.bandRowBounds },
        { "levelRow", L.levelRowBounds },
        { "transportRow", L.transportRowBounds },
        { "waveBar", L.waveBarBounds },
        { "playlist", L.playlistBounds },
        { "footer", L.footerBounds },
        { "link", L.linkBounds },
        { "overlay", L.overlayBounds },
        { "info", L.infoButton },
        { "bridge", L.bridgeButton },
        { "source", L.sourceCombo },
        { "spectrumMode", L.spectrumModeButton },
        { "octave", L.octaveButton },
        { "trim", L.trimSlider },
        { "trimReset", L.trimResetButton },
        { "match", L.matchButton },
        { "auto", L.autoToggle },
        { "dim", L.dimButton },
        { "safe", L.safeButton },
        { "prev", L.prevButton },
        { "play", L.playButton },
        { "next", L.nextButton },
        { "dawSync", L.dawSyncToggle },
    };
    // The monitor buttons are named by index order: 0 is ST, 1 MONO, 2 MID, 3 SIDE.
    const char* monitors[] = { "ST", "MONO", "MID", "SIDE" };
    for (size_t i = 0; i < 4; ++i)
        m[monitors[i]] = L.monitorButtons[i];
    for (size_t i = 0; i < 6; ++i)
        m["band" + std::to_string(i)] = L.bandButtons[i];
    // Adds the rectangle only when the optional holds a value; the absence checks rely on this.
    auto opt = [&](const char* n, const std::optional<Rect>& r)
    {
        if (r)
            m[n] = *r;
    };
    opt("mute", L.muteToggle);
    opt("live", L.liveButton);
    opt("loop", L.loopButton);
    opt("loopLength", L.loopLengthCombo);
    opt("del", L.deleteButton);
    opt("load", L.loadButton);
    opt("list", L.listButton);
    opt("in", L.loopInButton);
    opt("out", L.loopOutButton);
    opt("clr", L.loopClearButton);
    return m;
}

// One worked case at width 820: its height, its flags, the rectangles checked beyond the shared
// ones, and the names that must have no bounds.
struct WorkedLayout
{
    const char* name;
    int h;
    LayoutFlags flags;
    std::vector<std::pair<const char*, Rect>> expected;
    std::vector<const char*> absent;
};

// LayoutFlags is built positionally from four bools. kStream and kFrozen differ only in the
// fourth; kFileCollapsed and kFileExpanded differ only in the third.
const LayoutFlags kStream { true, false, true, false };
const LayoutFlags kFrozen { true, false, true, true };
const LayoutFlags kMuteHidden { false, false, true, false };
const LayoutFlags kFileCollapsed { false, true, false, true };
const LayoutFlags kFileExpanded { false, true, true, true };
} // namespace

TEST(EditorLayout, WorkedLayouts)
{
    // These rectangles hold for every case. The rows stack from the top: header 0..40, meters
    // 40..116, spectrum and goniometer 116..312, bands 312..342, level 342..388, transport
    // 388..424 and wave bar 424..488.
    const std::vector<std::pair<const char*, Rect>> commonRows {
        { "header", { 0, 0, 820, 40 } },
        { "meterA", { 0, 40, 340, 76 } },
        { "meterB", { 340, 40, 340, 76 } },
        { "corr", { 680, 40, 140, 76 } },
        { "spectrumPanel", { 0, 116, 614, 196 } },
        { "spectrumPlot", { 28, 122, 578, 172 } },
        { "gonio", { 614, 116, 206, 196 } },
        { "bandRow", { 0, 312, 820, 30 } },
        { "levelRow", { 0, 342, 820, 46 } },
        { "transportRow", { 0, 388, 820, 36 } },
        { "waveBar", { 0, 424, 820, 64 } },
        { "spectrumMode", { 520, 124, 50, 20 } },
        { "octave", { 574, 124, 32, 20 } },
        { "info", { 780, 8, 24, 24 } },
        { "bridge", { 668, 8, 106, 24 } },
        { "band0", { 0, 312, 136, 30 } },
        { "band4", { 544, 312, 136, 30 } },
        { "band5", { 680, 312, 140, 30 } },
        { "trim", { 50, 352, 214, 26 } },
        { "trimReset", { 268, 352, 24, 26 } },
        { "match", { 297, 352, 54, 26 } },
        { "auto", { 357, 352, 52, 26 } },
        { "ST", { 551, 352, 32, 26 } },
        { "MONO", { 586, 352, 44, 26 } },
        { "MID", { 633, 352, 36, 26 } },
        { "SIDE", { 672, 352, 40, 26 } },
        { "dim", { 720, 352, 38, 26 } },
        { "safe", { 762, 352, 44, 26 } },
        { "prev", { 14, 395, 28, 22 } },
        { "play", { 45, 395, 58, 22 } },
        { "next", { 106, 395, 28, 22 } },
        { "dawSync", { 726, 395, 80, 22 } },
    };
    // At height 512 the footer takes the last 24 px (488..512), the playlist is present but empty,
    // and the overlay covers the whole window.
    const std::vector<std::pair<const char*, Rect>> compactFooter {
        { "footer", { 0, 488, 820, 24 } },
        { "link", { 698, 488, 108, 24 } },
        { "playlist", {} },
        { "overlay", { 0, 0, 820, 512 } },
    };

    // The expanded file case is 126 px taller (638 - 512). The playlist fills 488..614 and the
    // footer and link move down to 614.
    const std::vector<WorkedLayout> cases {
        { "stream",
          512,
          kStream,
          { { "mute", { 594, 8, 64, 24 } },
            { "source", { 438, 8, 146, 24 } },
            { "live", { 144, 395, 42, 22 } },
            { "loop", { 188, 395, 46, 22 } },
            { "loopLength", { 238, 395, 46, 22 } } },
          { "in", "out", "clr", "del", "load", "list" } },
        { "stream frozen",
          512,
          kFrozen,
          { { "clr", { 686, 395, 32, 22 } },
            { "out", { 649, 395, 34, 22 } },
            { "in", { 618, 395, 28, 22 } },
            { "live", { 144, 395, 42, 22 } } },
          { "del", "load", "list" } },
        { "MUTE hidden", 512, kMuteHidden, { { "source", { 512, 8, 146, 24 } } }, { "mute" } },
        { "file collapsed",
          512,
          kFileCollapsed,
          { { "source", { 512, 8, 146, 24 } },
            { "del", { 686, 395, 34, 22 } },
            { "load", { 624, 395, 58, 22 } },
            { "list", { 568, 395, 52, 22 } },
            { "clr", { 528, 395, 32, 22 } },
            { "out", { 491, 395, 34, 22 } },
            { "in", { 460, 395, 28, 22 } } },
          { "live", "loop", "loopLength", "mute" } },
        { "file expanded",
          638,
          kFileExpanded,
          { { "playlist", { 0, 488, 820, 126 } },
            { "footer", { 0, 614, 820, 24 } },
            { "link", { 698, 614, 108, 24 } },
            { "list", { 568, 395, 52, 22 } },
            { "overlay", { 0, 0, 820, 638 } } },
          { "live" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto m = named(computeEditorLayout(820, c.h, c.flags));
        auto expect = [&](const std::vector<std::pair<const char*, Rect>>& list)
        {
            for (const auto& [n, r] : list)
            {
                ASSERT_TRUE(m.count(n)) << n;
                EXPECT_EQ(m.at(n), r) << n << " is " << m.at(n).toString();
            }
        };
        expect(commonRows);
        // The compact footer is checked only at 512, because at 638 the playlist and footer sit
        // lower.
        if (c.h == 512)
            expect(compactFooter);
        expect(c.expected);
        // Names listed as absent must be missing from the map, meaning the layout assigned them no
        // rectangle.
        for (auto* n : c.absent)
            EXPECT_EQ(m.count(n), 0u) << n << " should keep its old bounds";
    }
}

TEST(EditorLayout, WindowHeightFollowsModeAndPlaylist)
{
    // Only the (true, true) pair adds the 126 px playlist, giving 638; every other pair gives 512.
    EXPECT_EQ(windowHeightFor(false, true), 512);
    EXPECT_EQ(windowHeightFor(false, false), 512);
    EXPECT_EQ(windowHeightFor(true, false), 512);
    EXPECT_EQ(windowHeightFor(true, true), 638);
}

// Any size the framework may give, with every combination of flags: nothing
// negative, nothing outside the window, rows and the controls of one row never
// overlap.
TEST(EditorLayout, SizeSweepHasNoNegativeOrOverlappingRectangles)
{
    // Controls that share a row or panel. They are checked for overlap only within their own
    // group, and only when both are present.
    const std::vector<std::vector<const char*>> rowsControls {
        { "info", "bridge", "mute", "source" },
        { "band0", "band1", "band2", "band3", "band4", "band5" },
        { "trim", "trimReset", "match", "auto", "ST", "MONO", "MID", "SIDE", "dim", "safe" },
        { "prev", "play", "next", "live", "loop", "loopLength", "dawSync", "del", "load", "list", "in", "out", "clr" },
        { "spectrumMode", "octave" },
    };
    // Every pair of these top-level areas must be disjoint. They are read with at(), so all of
    // them must exist for every size and flag set.
    const std::vector<const char*> rows { "header",  "meterA",   "meterB",       "corr",    "spectrumPanel", "gonio",
                                          "bandRow", "levelRow", "transportRow", "waveBar", "playlist",      "footer" };
    // Coarse steps plus the sizes where rows and spans run out.
    std::vector<int> widths { 1, 27, 28, 29, 32, 36, 94, 340, 613, 614, 615, 680, 820, 900 };
    // The hand-picked heights sit on the row boundaries of the worked layouts (40, 116, 312, 342,
    // 388, 424, 488, 512, 614, 638) and just around them.
    std::vector<int> heights { 1, 8, 16, 24, 39, 40, 116, 312, 342, 388, 424, 448, 488, 512, 614, 638, 700 };
    // Coarse sweeps add width 0 and off-grid values such as 31 and 62 up to 992.
    for (int v = 0; v <= 1000; v += 31)
        widths.push_back(v);
    for (int v = 0; v <= 760; v += 23)
        heights.push_back(v);
    for (int w : widths)
        for (int h : heights)
            for (int bits = 0; bits < 16; ++bits)
            {
                // Bit i sets field i, so bits 0..15 cover all sixteen flag combinations.
                LayoutFlags f { (bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0 };
                const auto m = named(computeEditorLayout(w, h, f));
                const Rect window(0, 0, w, h);
                for (const auto& [n, r] : m)
                {
                    ASSERT_GE(r.getWidth(), 0) << n << " at " << w << "x" << h;
                    ASSERT_GE(r.getHeight(), 0) << n << " at " << w << "x" << h;
                    // Only non-empty rectangles must lie inside the window; a zero-size rectangle
                    // is exempt wherever it sits.
                    if (! r.isEmpty())
                    {
                        ASSERT_TRUE(window.contains(r)) << n << " " << r.toString() << " at " << w << "x" << h;
                    }
                }
                for (size_t i = 0; i < rows.size(); ++i)
                    for (size_t j = i + 1; j < rows.size(); ++j)
                        ASSERT_FALSE(m.at(rows[i]).intersects(m.at(rows[j])))
                            << rows[i] << " and " << rows[j] << " at " << w << "x" << h;
                for (const auto& group : rowsControls)
                    for (size_t i = 0; i < group.size(); ++i)
                        for (size_t j = i + 1; j < group.size(); ++j)
                            if (m.count(group[i]) && m.count(group[j]))
                            {
                                ASSERT_FALSE(m.at(group[i]).intersects(m.at(group[j])))
                                    << group[i] << " and " << group[j] << " at " << w << "x" << h;
                            }
                // The plot must sit inside its panel unless either of the two has collapsed to
                // nothing.
                EXPECT_TRUE(m.at("spectrumPanel").contains(m.at("spectrumPlot")) || m.at("spectrumPlot").isEmpty()
                            || m.at("spectrumPanel").isEmpty());
            }
}
