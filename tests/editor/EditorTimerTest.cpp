// The 30 Hz follow: its schedule, what it reads from the engine, the re-sync
// after automation or a restored state, now-playing polls and late answers,
// and the spectra against an independent transform.
#include "BridgeProtocol.h"
#include "EditorAnalysis.h"
#include "EditorPalette.h"
#include "EditorServiceFake.h"
#include "EditorSources.h"
#include "EditorTestSupport.h"
#include "FakeBridge.h"
#include "SharedMemoryHandle.h"

#include <complex>

using namespace pelmora::test;
using namespace pelmora::editor;
namespace ids = pelmora::ParamIds;

TEST(EditorTimer, ScheduleOver240Ticks)
{
    EditorRig rig;
    ScopedEditorBackend services;
    FakeBridge bridge(rig.proc.path);
    ASSERT_TRUE(bridge.ok);
    rig.proc->setTargetFilter("spotify");
    auto& ed = rig.open();
    rig.feed(1.0); // enough history for a valid overview
    services.deliverAll();

    ed.statusMessage = "LIVE STREAM";
    ed.statusTicks = 55;

    juce::String lastStatus = ed.bridgeSnapshot.statusText;
    for (int tick = 1; tick <= 240; ++tick)
    {
        SCOPED_TRACE(testing::Message() << "tick " << tick);
        bridge.beat("status " + std::to_string(tick));
        ed.ramOverviewValid = false;
        const int before = ed.snapshotTicks;

        ed.timerCallback();

        const bool snapshotDue = tick % 8 == 0;
        if (snapshotDue)
            lastStatus = "status " + juce::String(tick);
        EXPECT_EQ(ed.bridgeSnapshot.statusText, lastStatus);
        EXPECT_EQ(ed.snapshotTicks, tick % 8);
        EXPECT_EQ(ed.ramOverviewValid, before == 0 || before == 3 || before == 6);
        EXPECT_EQ(services.deliverAll(), tick % 30 == 0 ? 1 : 0);
        EXPECT_EQ(ed.nowPlayingTicks, tick % 30);
        EXPECT_EQ(ed.statusTicks, std::max(0, 55 - tick));
        EXPECT_EQ(ed.statusMessage.isEmpty(), tick >= 55);
    }
    EXPECT_EQ(ed.bridgeButton.getButtonText(), juce::String::fromUTF8("BRIDGE \xC2\xB7 ON"));
}

TEST(EditorTimer, FollowsParametersAndPublishedValues)
{
    EditorRig rig;
    auto& ed = rig.open();
    setParam(*rig.proc, ids::monitorMode, 2.0f);
    setParam(*rig.proc, ids::bandSolo, 4.0f);
    setParam(*rig.proc, ids::dimEnabled, 1.0f);
    setParam(*rig.proc, ids::sourceAB, 1.0f);
    // Nothing changes before the tick.
    EXPECT_EQ(ed.monitorButtons[0].findColour(juce::TextButton::buttonColourId), kInk);
    rig.ticks(1);
    EXPECT_TRUE(ed.showingB);
    EXPECT_EQ(ed.selectedMonitorIndex, 2);
    EXPECT_EQ(ed.monitorButtons[2].findColour(juce::TextButton::buttonColourId), kInk);
    EXPECT_EQ(ed.monitorButtons[0].findColour(juce::TextButton::buttonColourId), kPlateBg);
    EXPECT_EQ(ed.bandButtons[4].findColour(juce::TextButton::buttonColourId), kOrange);
    EXPECT_EQ(ed.dimButton.findColour(juce::TextButton::buttonColourId), kOrange);

    // SAFE turns orange while the ceiling reduces B, and back.
    rig.proc->ceilingReductionDb = -0.3f;
    rig.ticks(1);
    EXPECT_EQ(ed.safeButton.findColour(juce::TextButton::buttonColourId), kOrange);
    rig.proc->ceilingReductionDb = -0.01f;
    rig.ticks(1);
    EXPECT_EQ(ed.safeButton.findColour(juce::TextButton::buttonColourId), kInk);

    // A broken raw value reads as the parameter's default, never as garbage.
    rig.proc->apvts.getRawParameterValue(ids::monitorMode)->store(std::numeric_limits<float>::quiet_NaN());
    rig.ticks(1);
    EXPECT_EQ(ed.selectedMonitorIndex, 0);

    rig.feed(3.5);
    rig.proc->autoMatchOffsetDb = 1.5f;
    rig.proc->correlationOut = 0.75f;
    rig.ticks(1);
    EXPECT_EQ(ed.meterLufsA, rig.proc->meterA.shortTermLufs.get());
    EXPECT_GT(ed.meterLufsA, -30.0f);
    EXPECT_EQ(ed.peakHoldBR, rig.proc->meterB.peakHoldR.get());
    EXPECT_EQ(ed.autoMatchDisplayDb, 1.5f);
    EXPECT_EQ(ed.correlationDisplay, 0.75f);
    // The goniometer gets the newest 512 output samples, oldest first.
    const uint32_t g = rig.proc->scopeOutIndex.get();
    EXPECT_EQ(ed.gonioL[511], rig.proc->scopeOutL[(g + 1023) % 1024].get());
    EXPECT_EQ(ed.gonioR[0], rig.proc->scopeOutR[(g + 512) % 1024].get());
}

// Every reading the window shows comes from its own engine value: A and B
// carry different material, left and right differ, and so does every field,
// so a reading taken from a neighbour's source cannot pass.
TEST(EditorTimer, EveryReadingComesFromItsOwnSource)
{
    EditorRig rig;
    setParam(*rig.proc, ids::autoMatch, 1.0f); // a moving offset
    auto& ed = rig.open();

    // A: two tones a radian apart at different levels. B: a hot low tone on
    // the left that the ceiling must reduce, quieter noise on the right.
    PelmoraProcessorTestAccess access { *rig.proc };
    std::vector<float> aL(512), aR(512), bL(512), bR(512);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (int block = 0; block < 300; ++block) // 3.2 s: the loudness window is full
    {
        for (int i = 0; i < 512; ++i)
        {
            const double t = (block * 512 + i) / 48000.0;
            aL[(size_t) i] = 0.5f * (float) std::sin(2.0 * M_PI * 1000.0 * t);
            aR[(size_t) i] = 0.2f * (float) std::sin(2.0 * M_PI * 1000.0 * t + 1.0);
            bL[(size_t) i] = 4.0f * (float) std::sin(2.0 * M_PI * 150.0 * t);
            bR[(size_t) i] = noise(rng);
        }
        rig.proc->looper.record(bL.data(), bR.data(), 512);
        access.runBlock(aL.data(), aR.data(), bL.data(), bR.data(), 512);
    }
    rig.freeze(2.0); // a loop part of the way through
    rig.proc->filePlayer.progress = 0.4375f;
    rig.ticks(1);

    const auto& p = *rig.proc;
    const uint32_t s = p.scopeMonoIndex.get(), g = p.scopeOutIndex.get();
    struct Row
    {
        const char* field;
        float shown;
        float source;
    };
    const Row rows[] = {
        { "meterLufsA", ed.meterLufsA, p.meterA.shortTermLufs.get() },
        { "meterLufsB", ed.meterLufsB, p.meterB.shortTermLufs.get() },
        { "meterPeakA", ed.meterPeakA, p.meterA.windowPeakDb.get() },
        { "meterPeakB", ed.meterPeakB, p.meterB.windowPeakDb.get() },
        { "meterPlrA", ed.meterPlrA, p.meterA.plrDb.get() },
        { "meterPlrB", ed.meterPlrB, p.meterB.plrDb.get() },
        { "peakHoldAL", ed.peakHoldAL, p.meterA.peakHoldL.get() },
        { "peakHoldAR", ed.peakHoldAR, p.meterA.peakHoldR.get() },
        { "peakHoldBL", ed.peakHoldBL, p.meterB.peakHoldL.get() },
        { "peakHoldBR", ed.peakHoldBR, p.meterB.peakHoldR.get() },
        { "correlationDisplay", ed.correlationDisplay, p.correlationOut.get() },
        { "cachedCeilingReductionDb", ed.cachedCeilingReductionDb, p.ceilingReductionDb.get() },
        { "autoMatchDisplayDb", ed.autoMatchDisplayDb, p.autoMatchOffsetDb.get() },
        { "loopProgress", ed.loopProgress, p.looper.publishedProgress.get() },
        { "localProgress", ed.localProgress, p.filePlayer.progress.get() },
        { "freezeActive", ed.freezeActive ? 1.0f : 0.0f, p.looper.publishedFrozen.get() ? 1.0f : 0.0f },
        { "monoA newest", ed.monoA[4095], p.scopeMonoA[(s + 4095) % 4096].get() },
        { "monoA oldest", ed.monoA[0], p.scopeMonoA[s % 4096].get() },
        { "monoB newest", ed.monoB[4095], p.scopeMonoB[(s + 4095) % 4096].get() },
        { "monoB oldest", ed.monoB[0], p.scopeMonoB[s % 4096].get() },
        { "gonioL newest", ed.gonioL[511], p.scopeOutL[(g + 1023) % 1024].get() },
        { "gonioR newest", ed.gonioR[511], p.scopeOutR[(g + 1023) % 1024].get() },
        { "gonioL oldest", ed.gonioL[0], p.scopeOutL[(g + 512) % 1024].get() },
        { "gonioR oldest", ed.gonioR[0], p.scopeOutR[(g + 512) % 1024].get() },
    };

    // The material must tell every source apart, or a mix-up could pass.
    for (size_t i = 0; i < std::size(rows); ++i)
        for (size_t j = i + 1; j < std::size(rows); ++j)
            ASSERT_NE(rows[i].source, rows[j].source) << rows[i].field << " and " << rows[j].field << " read alike";
    EXPECT_LT(p.ceilingReductionDb.get(), -1.0f);
    EXPECT_NE(p.autoMatchOffsetDb.get(), 0.0f);

    for (const auto& r : rows)
        EXPECT_EQ(r.shown, r.source) << r.field;
}

TEST(EditorTimer, ModeAndSourceFollowAutomationAndRestoredState)
{
    EditorRig rig;
    rig.proc->setTargetFilter("qobuz");
    rig.proc->playlistExpanded = true;
    auto& ed = rig.open();
    ASSERT_EQ(ed.sourceCombo.getSelectedId(), 3);

    setParam(*rig.proc, ids::refInputMode, 1.0f); // automation to File
    rig.ticks(1);
    EXPECT_TRUE(ed.localFileMode);
    EXPECT_EQ(ed.sourceCombo.getSelectedId(), 6);
    EXPECT_FALSE(ed.muteToggle.isVisible());
    EXPECT_TRUE(ed.loadButton.isVisible());
    EXPECT_EQ(ed.getHeight(), 638);

    setParam(*rig.proc, ids::refInputMode, 0.0f); // and back to Stream
    rig.ticks(1);
    EXPECT_EQ(ed.sourceCombo.getSelectedId(), 3) << "not left on LOCAL FILE";
    EXPECT_EQ(ed.getHeight(), 512);

    // A state saved elsewhere: another source and a collapsed playlist, in File mode.
    juce::MemoryBlock state;
    {
        ScratchProcessor other;
        other->setTargetFilter("applemusic");
        other->playlistExpanded = false;
        setParam(*other, ids::refInputMode, 0.0f);
        other->getStateInformation(state);
    }
    rig.proc->setStateInformation(state.getData(), (int) state.getSize());
    rig.ticks(1);
    EXPECT_EQ(ed.sourceCombo.getSelectedId(), 4);
    EXPECT_FALSE(ed.playlistExpanded);
    EXPECT_EQ(ed.listButton.getButtonText(), "LIST " + kTriRight);
    setParam(*rig.proc, ids::refInputMode, 1.0f);
    rig.ticks(1);
    EXPECT_EQ(ed.getHeight(), 512) << "collapsed playlist keeps the short window";

    // Back to Stream with a source id the combo does not list: the first item,
    // not "LOCAL FILE".
    rig.proc->setTargetFilter("org.example.player");
    setParam(*rig.proc, ids::refInputMode, 0.0f);
    rig.ticks(1);
    EXPECT_EQ(ed.sourceCombo.getSelectedId(), 1);
}

namespace
{
struct GestureCount final : juce::AudioProcessorListener
{
    int gestures = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++gestures; }
};
} // namespace

// A rebuild of the source list is not a source change: it neither writes the
// mode to the host nor sends the bridge a new command.
TEST(EditorTimer, SourceListKeepsSelectionWhileMarksChange)
{
    EditorRig rig;
    ScopedEditorBackend services;
    FakeBridge bridge(rig.proc.path);
    ASSERT_TRUE(bridge.ok);
    rig.proc->setTargetFilter("spotify");
    auto& ed = rig.open();
    GestureCount host;
    rig.proc->addListener(&host);
    const auto commandSeq = pelmora::loadField(bridge.handle.data()->commandSeq);
    for (bool active : { true, false, true })
    {
        bridge.beat("tapping");
        bridge.publish({ pelmora::makeAppEntry("Spotify", "spotify", 1, active),
                         pelmora::makeAppEntry("Other", "org.example.player", 1, true) });
        rig.ticks(8);
        EXPECT_EQ(ed.sourceCombo.getSelectedId(), 2);
        EXPECT_EQ(ed.sourceCombo.getText(), active ? "SPOTIFY " + kMidDot : juce::String("SPOTIFY"));
        EXPECT_EQ(ed.sourceCombo.getItemText(2), "QOBUZ");
        EXPECT_EQ(pelmora::loadField(bridge.handle.data()->commandSeq), commandSeq);
        EXPECT_EQ(host.gestures, 0);
    }
    EXPECT_EQ(services.deliverAll(), 0) << "no now-playing query of a source change";
    rig.proc->removeListener(&host);
}

TEST(EditorTimer, NowPlayingPollsDoNotStick)
{
    EditorRig rig;
    ScopedEditorBackend services;
    services.runner->answer = "playing\tSong\tArtist\t12.5\t200\n";
    rig.proc->setTargetFilter("spotify");
    auto& ed = rig.open();

    // The first poll is still unanswered when the next one is due: the editor
    // asks again rather than waiting for an answer that may never come.
    rig.ticks(30);
    ASSERT_EQ(services.dispatch->pendingUtility(), 1u);
    EXPECT_EQ(ed.playButton.getButtonText(), "PLAY / II");
    rig.ticks(30);
    EXPECT_EQ(services.deliverAll(), 2) << "the second poll was made and answered too";
    EXPECT_TRUE(ed.nowPlaying.valid);
    EXPECT_EQ(ed.nowPlaying.title, "Song");
    EXPECT_EQ(ed.nowPlaying.durationSeconds, 200.0);
    rig.ticks(1);
    EXPECT_EQ(ed.playButton.getButtonText(), "PAUSE");

    // Another service: cleared every second, PLAY / II.
    rig.proc->setTargetFilter("qobuz");
    rig.ticks(30);
    EXPECT_EQ(ed.sourceCombo.getSelectedId(), 3);
    EXPECT_FALSE(ed.nowPlaying.valid);
    rig.ticks(1);
    EXPECT_EQ(ed.playButton.getButtonText(), "PLAY / II");
    EXPECT_EQ(services.deliverAll(), 0);
}

TEST(EditorTimer, LateNowPlayingAnswerAfterTheEditorIsGone)
{
    EditorRig rig;
    ScopedEditorBackend services;
    services.runner->answer = "playing\tLate\tArtist\t1\t100\n";
    rig.proc->setTargetFilter("applemusic");
    rig.open();
    rig.editor->pollNowPlaying();
    ASSERT_EQ(services.dispatch->pendingUtility(), 1u);
    rig.editor.reset();
    // The answer arrives after the window closed: it must touch nothing.
    EXPECT_EQ(services.deliverAll(), 1);
}

namespace
{
/** Levels of one signal by a direct double-precision DFT: Hann window scaled
    to mean 1, magnitudes of bins 0..2047, band RMS of magnitude / 1024. */
std::array<double, 180> referenceLevels(const std::vector<float>& x, double rate, bool third)
{
    const int N = 4096;
    std::vector<double> w(N), xw(N);
    double sum = 0.0;
    for (int i = 0; i < N; ++i)
        sum += (w[(size_t) i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (N - 1)));
    for (int i = 0; i < N; ++i)
        xw[(size_t) i] = x[(size_t) i] * w[(size_t) i] * N / sum;
    std::vector<double> cosT(N), sinT(N);
    for (int i = 0; i < N; ++i)
    {
        cosT[(size_t) i] = std::cos(2.0 * M_PI * i / N);
        sinT[(size_t) i] = std::sin(2.0 * M_PI * i / N);
    }
    std::vector<double> mag(2048);
    for (int k = 0; k < 2048; ++k)
    {
        double re = 0.0, im = 0.0;
        for (int n = 0; n < N; ++n)
        {
            const size_t t = (size_t) ((k * n) % N);
            re += xw[(size_t) n] * cosT[t];
            im -= xw[(size_t) n] * sinT[t];
        }
        mag[(size_t) k] = std::hypot(re, im);
    }
    std::array<double, 180> out {};
    for (int i = 0; i < 180; ++i)
    {
        const auto b = spectrumBandBins(i, spectrumBinWidth(rate), third);
        double s = 0.0;
        for (int k = b.lo; k <= b.hi; ++k)
            s += (mag[(size_t) k] / 1024.0) * (mag[(size_t) k] / 1024.0);
        const double r = std::sqrt(s / (b.hi - b.lo + 1));
        out[(size_t) i] = r > 1e-5 ? std::clamp(20.0 * std::log10(r), -72.0, 6.0) : -72.0;
    }
    return out;
}
} // namespace

TEST(EditorSpectrum, MatchesAnIndependentTransformOnceSettled)
{
    struct Case
    {
        const char* name;
        bool third;
        bool noise;
    };
    for (const auto& c : { Case { "sine 1/6", false, false }, Case { "sine 1/3", true, false },
                           Case { "noise 1/6", false, true }, Case { "noise 1/3", true, true } })
    {
        SCOPED_TRACE(c.name);
        EditorRig rig;
        auto& ed = rig.open();
        ed.spectrumThirdOctave = c.third;

        std::vector<float> a(4096), b(4096);
        std::mt19937 rng(11);
        std::normal_distribution<float> nd(0.0f, 0.1f);
        for (int i = 0; i < 4096; ++i)
        {
            a[(size_t) i] = c.noise ? nd(rng) : 0.3f * (float) std::sin(2.0 * M_PI * 1234.5 * i / 48000.0);
            b[(size_t) i] = c.noise ? 0.5f * nd(rng) : 0.05f * (float) std::sin(2.0 * M_PI * 80.0 * i / 48000.0);
        }
        // Write the rings so that the oldest sample sits at slot 1000.
        const uint32_t next = 1000;
        for (uint32_t j = 0; j < 4096; ++j)
        {
            rig.proc->scopeMonoA[(next + j) % 4096] = a[(size_t) j];
            rig.proc->scopeMonoB[(next + j) % 4096] = b[(size_t) j];
        }
        rig.proc->scopeMonoIndex = next;
        rig.ticks(80);

        const auto refA = referenceLevels(a, 48000.0, c.third);
        const auto refB = referenceLevels(b, 48000.0, c.third);
        for (int i = 0; i < 180; ++i)
        {
            ASSERT_NEAR(ed.spectrumA[(size_t) i], refA[(size_t) i], 0.05) << "A point " << i;
            ASSERT_NEAR(ed.spectrumB[(size_t) i], refB[(size_t) i], 0.05) << "B point " << i;
        }
    }
}
