// The window worked with synthesised mouse events (in the framework's order:
// down, drag..., up, and a double click after the second up) and file drops.
#include "EditorTestSupport.h"
#include "MouseEvents.h"
#include "ProcessRunner.h"
#include "ProductPage.h"
#include "ServiceBackend.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>

using namespace pelmora;
using namespace pelmora::test;

namespace
{
/** y of the wave bar's middle and x of a fraction on it (820 px wide: x0 14, W 792). */
constexpr int kBarY = 424 + 32;
int xAt(double f) { return 14 + (int) std::lround(f * 792.0); }

/** Records the programs the services start instead of starting them. */
struct RecordingRunner : ProcessRunner
{
    bool launchDetached(const std::string& program, const std::vector<std::string>& args) override
    {
        std::lock_guard<std::mutex> l(lock);
        launched.push_back(program);
        for (const auto& a : args)
            launched.back() += " " + a;
        return true;
    }
    CapturedRun runCaptured(const std::string&, const std::vector<std::string>&, int, std::size_t) override
    {
        return {};
    }
    void shutdown() override {}
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> l(lock);
        return launched;
    }
    std::mutex lock;
    std::vector<std::string> launched;
};

struct ScopedRecordingBackend
{
    ScopedRecordingBackend()
    {
        backend->processes = runner;
        // An installed program: seeks take the scripted route, which this runner records.
        backend->settings.scriptRunnerPath = "/bin/sh";
        previous = installServiceBackend(backend);
    }
    ~ScopedRecordingBackend() { installServiceBackend(previous); }
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
    std::shared_ptr<ServiceBackend> backend = std::make_shared<ServiceBackend>();
    std::shared_ptr<ServiceBackend> previous;
};

/** Counts the host-visible gestures and values of one parameter. */
struct GestureCounter : juce::AudioProcessorListener
{
    explicit GestureCounter(int index) : index(index) {}
    void audioProcessorParameterChanged(juce::AudioProcessor*, int i, float v) override
    {
        if (i == index)
            values.push_back(v);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int i) override { begins += i == index; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int i) override { ends += i == index; }
    int index, begins = 0, ends = 0;
    std::vector<float> values;
};

int parameterIndex(PelmoraAudioProcessor& p, const char* id) { return p.apvts.getParameter(id)->getParameterIndex(); }

float param(PelmoraAudioProcessor& p, const char* id) { return p.apvts.getRawParameterValue(id)->load(); }

struct Fixtures
{
    juce::TemporaryFile dirHolder;
    juce::File dir = dirHolder.getFile();
    Fixtures() { dir.createDirectory(); }
    ~Fixtures() { dir.deleteRecursively(); }
    juce::File wav(const juce::String& name, double seconds = 0.5)
    {
        return writeSineWav(dir.getChildFile(name), 48000.0, seconds);
    }
};
} // namespace

TEST(EditorMouse, DropLoadsTheAudioAndSwitchesToLocalFiles)
{
    EditorRig rig;
    auto& ed = rig.open();
    Fixtures fx;
    const auto notes = fx.dir.getChildFile("notes.txt");
    notes.replaceWithText("not audio");
    const auto take = fx.wav("Take 2.WAV");

    EXPECT_FALSE(ed.isInterestedInFileDrag({ notes.getFullPathName() }));
    const juce::StringArray both { notes.getFullPathName(), take.getFullPathName() };
    ASSERT_TRUE(ed.isInterestedInFileDrag(both));

    ed.fileDragEnter(both, 400, 300);
    EXPECT_TRUE(ed.fileDragOver);
    writeSnapshotPng(ed, "file-drag-over");
    ed.filesDropped(both, 400, 300);
    EXPECT_FALSE(ed.fileDragOver);
    EXPECT_EQ(ed.statusMessage, "LOADED 1 FILE");
    EXPECT_EQ(ed.statusTicks, 80);
    EXPECT_TRUE(ed.localFileMode);
    EXPECT_EQ(ed.sourceCombo.getText(), "LOCAL FILE");
    EXPECT_EQ(ed.getWidth(), 820);
    EXPECT_EQ(ed.getHeight(), 638);
    ASSERT_EQ(rig.proc->filePlayer.tracks.size(), 1u);
    EXPECT_EQ(rig.proc->filePlayer.tracks[0]->name, "Take 2");
    EXPECT_TRUE(rig.proc->filePlayer.playing.get());
    EXPECT_EQ(param(*rig.proc, ParamIds::refInputMode), 1.0f);

    // A drag that leaves without dropping takes the veil away.
    ed.fileDragEnter(both, 10, 10);
    ed.fileDragExit(both);
    EXPECT_FALSE(ed.fileDragOver);

    // The window system's drop decodes "caf%E9.wav" to the bytes as they are,
    // which a saved state could not name again: not added, and named.
    const auto latin1 = fx.wav(juce::String(juce::CharPointer_UTF8("caf\xE9.wav")));
    ed.filesDropped({ latin1.getFullPathName() }, 400, 300);
    EXPECT_EQ(rig.proc->filePlayer.tracks.size(), 1u);
    EXPECT_EQ(ed.statusMessage, juce::String::fromUTF8("NOT ADDED (NOT UTF-8): CAF\xEF\xBF\xBD.WAV"));
    EXPECT_EQ(ed.statusTicks, 100);
}

TEST(EditorMouse, DropsThatDecodeNothingChangeNothing)
{
    EditorRig rig;
    auto& ed = rig.open();
    Fixtures fx;
    const auto folder = fx.dir.getChildFile("album.wav");
    folder.createDirectory();
    const auto fifo = fx.dir.getChildFile("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto truncated = fx.wav("cut.wav");
    {
        juce::MemoryBlock bytes;
        truncated.loadFileAsData(bytes);
        truncated.replaceWithData(bytes.getData(), 30); // inside the header
    }
    const auto empty = fx.dir.getChildFile("empty.wav");
    empty.create();

    const juce::StringArray cases[] = {
        { folder.getFullPathName() },
        { fifo.getFullPathName() },
        { truncated.getFullPathName() },
        { empty.getFullPathName() },
        { fx.dir.getChildFile("missing.wav").getFullPathName() },
        { "relative.wav" },
        { folder.getFullPathName(), fifo.getFullPathName(), truncated.getFullPathName() },
    };
    for (const auto& paths : cases)
    {
        SCOPED_TRACE(paths.joinIntoString(", ").toStdString());
        ASSERT_TRUE(ed.isInterestedInFileDrag(paths));
        ed.fileDragEnter(paths, 100, 100);
        ed.filesDropped(paths, 100, 100);
        EXPECT_FALSE(ed.fileDragOver);
        EXPECT_TRUE(rig.proc->filePlayer.tracks.empty());
        EXPECT_FALSE(ed.localFileMode);
        EXPECT_TRUE(ed.statusMessage.isEmpty());
        EXPECT_EQ(ed.getHeight(), 512);
        EXPECT_EQ(param(*rig.proc, ParamIds::refInputMode), 0.0f);
    }
}

TEST(EditorMouse, FileWaveBarSeeksAndDragsLoops)
{
    EditorRig rig;
    auto& ed = rig.open();
    Fixtures fx;
    ed.filesDropped({ fx.wav("a.wav", 2.0).getFullPathName() }, 0, 0);
    ASSERT_TRUE(ed.localFileMode);
    auto& player = rig.proc->filePlayer;
    Mouse m { ed };

    // A click without movement seeks once: the release does not seek again.
    m.down(xAt(0.5), kBarY);
    EXPECT_FLOAT_EQ(player.seekRequest.load(), 0.5f);
    player.seekRequest = -1.0f;
    m.up(xAt(0.5), kBarY);
    EXPECT_EQ(player.seekRequest.load(), -1.0f);

    // 0.30 to 0.31 is too narrow for a loop; on to 0.32 makes one, and the release seeks to it.
    m.down(xAt(0.30), kBarY);
    m.drag(xAt(0.31), kBarY);
    EXPECT_FALSE(player.loopEnabled.get());
    m.drag(xAt(0.32), kBarY);
    m.up(xAt(0.32), kBarY);
    ASSERT_TRUE(player.loopEnabled.get());
    EXPECT_NEAR(player.loopIn.get(), 0.30, 0.002);
    EXPECT_NEAR(player.loopOut.get(), 0.32, 0.002);
    EXPECT_FLOAT_EQ(player.seekRequest.load(), (float) player.loopIn.get());
    EXPECT_EQ(player.tracks[0]->loopEnabled, true);

    // The OUT handle dragged left past IN stops 0.015 after it.
    m.down(xAt(0.32), kBarY);
    EXPECT_EQ(ed.dragMode, 4);
    m.drag(20, kBarY);
    m.up(20, kBarY);
    EXPECT_NEAR(player.loopOut.get() - player.loopIn.get(), 0.015, 1e-9);

    // A double click seeks with its presses, then clears the loop.
    m.doubleClick(xAt(0.8), kBarY);
    EXPECT_FALSE(player.loopEnabled.get());
    EXPECT_EQ(player.loopIn.get(), 0.0);
    EXPECT_EQ(player.loopOut.get(), 1.0);
    EXPECT_EQ(ed.statusMessage, "LOOP REGION CLEARED");
    EXPECT_EQ(ed.statusTicks, 55);
    EXPECT_EQ(ed.dragMode, 0);
}

TEST(EditorMouse, PlaylistRowsAndWheel)
{
    EditorRig rig;
    auto& ed = rig.open();
    Fixtures fx;
    juce::StringArray paths;
    for (int i = 0; i < 10; ++i)
        paths.add(fx.wav("t" + juce::String(i) + ".wav", 0.05).getFullPathName());
    ed.filesDropped(paths, 0, 0);
    ASSERT_EQ(ed.statusMessage, "LOADED 10 FILES");
    ASSERT_EQ(ed.playlistBounds, juce::Rectangle<int>(0, 488, 820, 126));
    auto& player = rig.proc->filePlayer;
    Mouse m { ed };

    player.setPlaying(false);
    m.click(400, 488 + 2 * 26 + 5);
    EXPECT_EQ(player.currentIndex.get(), 2);
    EXPECT_TRUE(player.playing.get());

    juce::MouseWheelDetails down {};
    down.deltaY = -0.3f;
    for (int i = 0; i < 9; ++i)
        ed.mouseWheelMove(m.at(400, 500), down);
    EXPECT_EQ(ed.playlistScroll, 6);
    m.click(400, 488 + 5); // the first row shown is now track 6
    EXPECT_EQ(player.currentIndex.get(), 6);
    auto up = down;
    up.deltaY = 2.0f;
    ed.mouseWheelMove(m.at(400, 500), up);
    EXPECT_EQ(ed.playlistScroll, 5);
    ed.mouseWheelMove(m.at(400, 300), down); // not over the playlist
    EXPECT_EQ(ed.playlistScroll, 5);
}

TEST(EditorMouse, MeterCellsSwitchThroughTheHostParameter)
{
    EditorRig rig;
    auto& ed = rig.open();
    GestureCounter host(parameterIndex(*rig.proc, ParamIds::sourceAB));
    rig.proc->addListener(&host);
    Mouse m { ed };

    m.click(170, 80); // A while A is heard: the host still gets the gesture
    EXPECT_EQ(param(*rig.proc, ParamIds::sourceAB), 0.0f);
    m.click(500, 80);
    EXPECT_EQ(param(*rig.proc, ParamIds::sourceAB), 1.0f);
    m.click(10, 60);
    EXPECT_EQ(param(*rig.proc, ParamIds::sourceAB), 0.0f);
    EXPECT_EQ(host.begins, 3);
    EXPECT_EQ(host.ends, 3);
    EXPECT_EQ(host.values, (std::vector<float> { 0.0f, 1.0f, 0.0f }));
    m.click(750, 80); // the correlation cell is not a switch
    EXPECT_EQ(host.begins, 3);
    rig.proc->removeListener(&host);
}

TEST(EditorMouse, LinkHoverCursorsAndProductPage)
{
    EditorRig rig;
    ScopedRecordingBackend services; // after the processor, which installs the real services
    auto& ed = rig.open();
    Mouse m { ed };
    const auto link = ed.linkBounds.getCentre();

    ed.mouseMove(m.at(link.x, link.y));
    EXPECT_TRUE(ed.linkHovered);
    EXPECT_TRUE(ed.getMouseCursor() == juce::MouseCursor::PointingHandCursor);
    ed.mouseMove(m.at(400, 300));
    EXPECT_FALSE(ed.linkHovered);
    EXPECT_TRUE(ed.getMouseCursor() == juce::MouseCursor::NormalCursor);
    ed.mouseMove(m.at(xAt(0.5), kBarY));
    EXPECT_TRUE(ed.getMouseCursor() == juce::MouseCursor::PointingHandCursor);
    ed.mouseMove(m.at(link.x, link.y));
    ed.mouseExit(m.at(link.x, 600));
    EXPECT_FALSE(ed.linkHovered);

    // A click opens the product page, the setting the quick reference opens too.
    m.click(link.x, link.y);
    const auto launched = services.runner->all();
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_NE(launched[0].find(productPage().address), std::string::npos) << launched[0];
    EXPECT_EQ(ed.dragMode, 0);
}

TEST(EditorMouse, StreamClickFreezesAndDoubleClickGoesBackToLive)
{
    EditorRig rig;
    auto& ed = rig.open();
    rig.feed(10.0);
    rig.ticks(1);
    ASSERT_EQ(ed.getActiveStreamServiceId(), "tidal");
    Mouse m { ed };

    m.down(xAt(0.25), kBarY);
    EXPECT_EQ(param(*rig.proc, ParamIds::freezeLoop), 1.0f);
    EXPECT_FLOAT_EQ(rig.proc->looper.freezeAtRequest.load(), 0.25f);
    EXPECT_EQ(ed.statusMessage, "RAM BUFFER FROZEN - DRAG TO LOOP");
    EXPECT_EQ(ed.statusTicks, 75);
    // Dragging on before the timer saw the freeze: a region marked as edited.
    m.drag(xAt(0.6), kBarY);
    m.up(xAt(0.6), kBarY);
    EXPECT_TRUE(rig.proc->looper.regionEdited.load());
    EXPECT_TRUE(rig.proc->looper.customRegion.get());
    EXPECT_NEAR(rig.proc->looper.regionStartFraction.get(), 0.25, 1e-6);
    EXPECT_NEAR(rig.proc->looper.regionEndFraction.get(), 0.6, 0.002);
    EXPECT_FLOAT_EQ(rig.proc->looper.seekRequest.load(), 0.25f);

    rig.freeze();
    rig.ticks(1);
    ASSERT_TRUE(ed.freezeActive);
    EXPECT_EQ(rig.proc->looper.getLoopStart(), RamFreezeLooper::boundaryAt(0.25, rig.proc->looper.getFrozenLength()));

    // Over a handle of the frozen region the cursor says so.
    ed.mouseMove(m.at(xAt(0.25) + 3, kBarY));
    EXPECT_TRUE(ed.getMouseCursor() == juce::MouseCursor::LeftRightResizeCursor);

    m.doubleClick(xAt(0.9), kBarY);
    EXPECT_EQ(param(*rig.proc, ParamIds::freezeLoop), 0.0f);
    EXPECT_EQ(ed.statusMessage, "BACK TO LIVE STREAM");
    EXPECT_EQ(ed.statusTicks, 55);
}

TEST(EditorMouse, MusicAppTrackIsSoughtAtOnce)
{
    EditorRig rig;
    ScopedRecordingBackend services; // after the processor, which installs the real services
    auto& ed = rig.open();
    rig.feed(2.0);
    ed.sourceCombo.setSelectedId(2, juce::dontSendNotification); // SPOTIFY
    ed.nowPlaying.valid = ed.nowPlaying.hasTrack = true;
    ed.nowPlaying.durationSeconds = 200.0;
    Mouse m { ed };

    m.down(xAt(0.25), kBarY);
    EXPECT_EQ(ed.dragMode, 1);
    EXPECT_DOUBLE_EQ(ed.nowPlaying.positionSeconds, 50.0);
    m.drag(xAt(0.5), kBarY);
    m.up(xAt(0.5), kBarY);
    EXPECT_DOUBLE_EQ(ed.nowPlaying.positionSeconds, 100.0);
    const auto launched = services.runner->all();
    ASSERT_EQ(launched.size(), 2u);
    EXPECT_NE(launched[0].find("set player position to 50"), std::string::npos) << launched[0];
    EXPECT_EQ(param(*rig.proc, ParamIds::freezeLoop), 0.0f);

    // A track of 1 s cannot be sought: the click freezes instead.
    ed.nowPlaying.durationSeconds = 1.0;
    m.click(xAt(0.25), kBarY);
    EXPECT_EQ(param(*rig.proc, ParamIds::freezeLoop), 1.0f);
    EXPECT_EQ(services.runner->all().size(), 2u);
}
