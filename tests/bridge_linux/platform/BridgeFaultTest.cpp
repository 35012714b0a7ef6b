// The bridge executable against the faults a desktop throws at it, on both
// audio servers with their normal policy: killed or hung up mid-capture, its
// guardian killed, its private sink unloaded from outside, sandboxed players
// sharing a pid, a second bridge following the same player, and a server that
// stops for a while.
#include "BridgeFileView.h"
#include "BridgeProtocol.h"
#include "PulseTestServer.h"
#include "SavedRoutes.h"

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace pelmora;
using namespace pelmora::test;
using namespace std::chrono_literals;

namespace
{
constexpr int kPlayerRate = 44100;
constexpr auto kAudibleWithin = 2000ms;
const std::string kTapping = "Tapping Spotify (1 proc)";

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

/** Counts moves of playback streams from one sink to another, as the server reports them. */
class StreamMoveCounter
{
public:
    explicit StreamMoveCounter(const std::string& server)
    {
        loop_ = pa_threaded_mainloop_new();
        pa_threaded_mainloop_start(loop_);
        pa_threaded_mainloop_lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "move counter");
        pa_context_set_state_callback(
            context_,
            [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
            loop_);
        pa_context_connect(context_, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
        while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) && pa_context_get_state(context_) != PA_CONTEXT_READY)
            pa_threaded_mainloop_wait(loop_);
        ready_ = pa_context_get_state(context_) == PA_CONTEXT_READY;
        if (ready_)
        {
            pa_context_set_subscribe_callback(context_, event, this);
            pa_operation_unref(pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
            pa_operation_unref(pa_context_get_sink_input_info_list(context_, info, this));
        }
        pa_threaded_mainloop_unlock(loop_);
    }

    ~StreamMoveCounter()
    {
        pa_threaded_mainloop_lock(loop_);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    bool ready() const { return ready_; }

    int moves()
    {
        pa_threaded_mainloop_lock(loop_);
        const int n = moves_;
        pa_threaded_mainloop_unlock(loop_);
        return n;
    }

private:
    static void event(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* user)
    {
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_REMOVE)
            pa_operation_unref(pa_context_get_sink_input_info(c, index, info, user));
    }

    static void info(pa_context*, const pa_sink_input_info* i, int eol, void* user)
    {
        auto* self = static_cast<StreamMoveCounter*>(user);
        // PipeWire shows a stream without a sink before it is linked, and between two sinks.
        if (eol != 0 || i == nullptr || i->sink == PA_INVALID_INDEX)
            return;
        const auto it = self->sinks_.find(i->index);
        if (it != self->sinks_.end() && it->second != i->sink)
            ++self->moves_;
        self->sinks_[i->index] = i->sink;
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
    std::map<uint32_t, uint32_t> sinks_; // stream -> sink, on the loop's thread
    int moves_ = 0;
};

/** The bridge's running guardian; 0 when none. Any thread of the bridge may have started it. */
pid_t guardianOf(pid_t bridge)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec))
    {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (! std::getline(stat, line) || line.find(" (tesmar-ab-guard) ") == std::string::npos)
            continue;
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == bridge && state != "Z")
            return std::stoi(entry.path().filename().string());
    }
    return 0;
}

class BridgeFaults : public ::testing::TestWithParam<ServerKind>
{
protected:
    void SetUp() override
    {
        if (! PulseTestServer::installed(GetParam()))
            GTEST_SKIP() << serverName(GetParam()) << " is not installed";
        server = std::make_unique<PulseTestServer>(GetParam());
        ASSERT_EQ(server->start(), "");
        hwRaw = server->dir() + "/hw.raw";
        server->recordHardware(hwRaw, server->rate());
        tone = server->dir() + "/tone.wav";
        writeToneWav(tone, 1000.0, 40.0, 0.25, kPlayerRate);
        sharedPath = server->dir() + "/bridge.shm";
    }

    pid_t startBridge(const std::string& name, std::string path = {})
    {
        if (path.empty())
            path = sharedPath;
        const std::string log = server->dir() + "/" + name + ".out";
        const pid_t pid = server->track(
            spawnProcess({ TESMAR_BRIDGE_EXE, "--file", path }, server->environment(), log, log + ".err"));
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(eventually([&] { return ::access(path.c_str(), F_OK) == 0 && heartbeatAge(path) < 1000; }));
        return pid;
    }

    SharedAudioBridge& file(const std::string& path = {}) { return mapped[path].at(path.empty() ? sharedPath : path); }

    int64_t heartbeatAge(const std::string& path = {})
    {
        const auto beat = loadField(file(path).heartbeatMs);
        const auto now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        return beat == 0 ? INT64_MAX : now - beat;
    }

    std::string status(const std::string& path = {}) { return readTextField(file(path).statusText, kStatusBytes); }

    bool capturing() { return capturingSpotify(file()); }

    /** Amplitude of `hz` in the newest `frames` of the ring; -1 while the ring
        has not moved for 50 ms or holds less. */
    double toneInRing(double hz = 1000.0, uint32_t frames = 4410, const std::string& path = {})
    {
        auto& f = file(path);
        const uint64_t w = loadWriteIndex(f);
        std::this_thread::sleep_for(50ms);
        const uint64_t now = loadWriteIndex(f);
        const double rate = loadField(f.sampleRate);
        if (now == w || now < frames || rate <= 0)
            return -1.0;
        std::vector<float> left(frames);
        for (uint32_t i = 0; i < frames; ++i)
            left[i] = f.ring[(now - frames + i) & kRingMask][0];
        return toneAmplitude(left.data(), frames, 1, hz, rate);
    }

    /** The tone `hz` on the real output, in 20 ms windows over `length` of
        audio that the recorder delivers after the call and a further 100 ms
        (a loaded machine may still hold that much in the recorder); -1 when
        nothing comes within 3 s, so a silent reading rests on data. */
    WindowedTone hardwareTone(double hz = 1000.0, std::chrono::milliseconds length = 200ms)
    {
        const size_t before = readRawFloats(hwRaw).size() / 2;
        const size_t skip = static_cast<size_t>(server->rate()) / 10;
        const size_t n = static_cast<size_t>(length.count()) * server->rate() / 1000;
        std::this_thread::sleep_for(length + 100ms);
        std::vector<float> x;
        eventually([&] { return (x = readRawFloats(hwRaw)).size() / 2 >= before + skip + n; }, 3000ms);
        if (x.size() / 2 < before + skip + n)
            return {};
        return windowedTone(x.data() + x.size() - 2 * n, n, 2, hz, server->rate(), server->rate() / 50);
    }

    double toneOnHardware(double hz = 1000.0) { return hardwareTone(hz).median; }

    bool silentOnHardware(double hz = 1000.0)
    {
        const auto a = hardwareTone(hz);
        EXPECT_GE(a.loudest, 0.0) << "the recorder of the output delivered nothing";
        return a.loudest >= 0.0 && a.loudest < 0.002;
    }

    /** Starts the player and has the bridge capture it, muted. */
    pid_t captureSpotify()
    {
        const pid_t player = server->play(tone, "spotify");
        writeTargetFilter(file(), "spotify");
        EXPECT_TRUE(eventually([&] { return capturing(); }, 3000ms)) << status();
        EXPECT_TRUE(eventually([&] { return toneInRing() > 0.2; }, 2000ms));
        EXPECT_TRUE(silentOnHardware()) << "muted: the player is heard only through the plug-in";
        return player;
    }

    std::string sinks() { return server->pactl({ "list", "short", "sinks" }); }

    /** What must hold once a bridge is gone: the player back on the output, no
        private sink, no saved route to one, and a restarted player heard too. */
    void expectPlayerFreedAfter(Clock::time_point ended, pid_t player, const char* what)
    {
        ASSERT_TRUE(eventually([&] { return toneOnHardware() > 0.2; }, kAudibleWithin)) << "the player stays silent";
        std::printf("[ figures  ] %s, %s -> player audible: %.0f ms\n", serverName(GetParam()), what, msSince(ended));
        EXPECT_TRUE(eventually([&] { return sinks().find("tesmar_ab_tap") == std::string::npos; }, 1000ms)) << sinks();
        // WirePlumber writes its state a second after a change.
        EXPECT_TRUE(eventually([&] { return routesToPrivateSinks(*server).empty(); }, 3000ms))
            << ::testing::PrintToString(routesToPrivateSinks(*server));

        server->stopChild(player);
        const auto restarted = Clock::now();
        server->play(tone, "spotify");
        EXPECT_TRUE(eventually([&] { return toneOnHardware() > 0.2; }, kAudibleWithin))
            << "a restarted player goes to the default output";
        std::printf("[ figures  ] %s, %s: restarted player audible: %.0f ms\n", serverName(GetParam()), what,
                    msSince(restarted));
    }

    std::unique_ptr<PulseTestServer> server;
    std::map<std::string, BridgeFileView> mapped; // by the path given; empty = sharedPath
    std::string hwRaw, tone, sharedPath;
};

std::string kindName(const ::testing::TestParamInfo<ServerKind>& info) { return serverName(info.param); }

} // namespace

TEST_P(BridgeFaults, KilledMidCaptureFreesThePlayer)
{
    const pid_t bridge = startBridge("bridge");
    const pid_t player = captureSpotify();

    ::kill(bridge, SIGKILL);
    const auto killed = Clock::now();
    ASSERT_TRUE(waitForExit(bridge, 3000ms));
    server->forget(bridge);
    expectPlayerFreedAfter(killed, player, "kill -9");
}

// A killed guardian is replaced at once, and the new one cleans up for the
// bridge: checked while the killed bridge is not yet reaped, when its pid still
// answers like a running process and only the guardian's word says it is gone.
TEST_P(BridgeFaults, KilledGuardianIsReplacedAndCleansUpForTheBridge)
{
    const pid_t bridge = startBridge("bridge");
    const pid_t player = captureSpotify();

    const pid_t first = guardianOf(bridge);
    ASSERT_GT(first, 0) << "the bridge runs a guardian";
    ::kill(first, SIGKILL);
    const auto guardianKilled = Clock::now();
    pid_t second = 0;
    ASSERT_TRUE(eventually([&] { return (second = guardianOf(bridge)) > 0 && second != first; }, 1000ms))
        << "no new guardian";
    std::printf("[ figures  ] %s: guardian killed -> new guardian after %.0f ms\n", serverName(GetParam()),
                msSince(guardianKilled));

    ::kill(bridge, SIGKILL);
    const auto killed = Clock::now();
    ASSERT_TRUE(eventually([&] { return toneOnHardware() > 0.2; }, kAudibleWithin)) << "the player stays silent";
    siginfo_t info {};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(bridge), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, bridge) << "the bridge was still unreaped while the player came back";
    ASSERT_TRUE(waitForExit(bridge, 3000ms));
    server->forget(bridge);
    expectPlayerFreedAfter(killed, player, "guardian and bridge kill -9");
}

// The guardian cleans up for the bridge it was started for, not for whatever
// process is its parent by then. The bridge here is a killed child of the test
// that nobody has reaped: its pid still answers like a running process, so only
// the guardian's word says that its private sink is stale.
TEST_P(BridgeFaults, GuardianCleansUpForItsBridgeEvenUnreaped)
{
    const pid_t bridge = spawnProcess({ findProgram("sleep"), "30" }, {});
    ASSERT_GT(bridge, 0);
    ::kill(bridge, SIGKILL);
    siginfo_t info {};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(bridge), &info, WEXITED | WNOWAIT), 0) << "ended, left unreaped";
    const std::string sink = "tesmar_ab_tap." + std::to_string(bridge) + ".1";
    server->pactl({ "load-module", "module-null-sink", "sink_name=" + sink });
    const pid_t player = server->play(tone, "spotify");
    std::string stream;
    ASSERT_TRUE(eventually([&] { return ! (stream = server->pactl({ "list", "short", "sink-inputs" })).empty(); }));
    // A stream that is listed may not be linked yet, and the session manager
    // can still send it to the default output: move it until it stays moved.
    const std::string streamId = stream.substr(0, stream.find('\t'));
    ASSERT_TRUE(eventually([&] {
        server->pactl({ "move-sink-input", streamId, sink });
        return silentOnHardware();
    }, 3000ms)) << "the player sits on the dead bridge's sink";

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const int readEnd = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 10);
    ::close(fds[0]);
    const pid_t guardian = spawnProcess({ TESMAR_BRIDGE_EXE, "--guard-bridge", std::to_string(bridge) },
                                        server->environment(), {}, {}, readEnd);
    ASSERT_GT(guardian, 0);
    ::close(readEnd);
    ::close(fds[1]); // what the bridge's end does
    const auto ended = Clock::now();
    expectPlayerFreedAfter(ended, player, "guardian of an unreaped bridge");
    EXPECT_TRUE(waitForExit(guardian, 3000ms)) << "the guardian ends after its clean-up";
    EXPECT_TRUE(waitForExit(bridge, 1000ms));
}

TEST_P(BridgeFaults, HangUpQuitsCleanly)
{
    const pid_t bridge = startBridge("bridge");
    const pid_t player = captureSpotify();

    ::kill(bridge, SIGHUP);
    const auto hungUp = Clock::now();
    int exitStatus = 0;
    ASSERT_TRUE(waitForExit(bridge, 3000ms, &exitStatus));
    server->forget(bridge);
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << "the quit path ran";
    EXPECT_EQ(loadField(file().heartbeatMs), 0);
    EXPECT_EQ(status(), "Tesmar AB Bridge stopped");
    expectPlayerFreedAfter(hungUp, player, "SIGHUP");
}

// With its guardian gone too, a dead bridge's sink and routes stay behind
// until the next bridge starts and clears them.
TEST_P(BridgeFaults, NextBridgeClearsWhatADeadOneStranded)
{
    const pid_t bridge = startBridge("crashed");
    captureSpotify();

    std::ifstream childList("/proc/" + std::to_string(bridge) + "/task/" + std::to_string(bridge) + "/children");
    pid_t guardian = 0;
    childList >> guardian;
    ASSERT_GT(guardian, 0) << "the bridge runs a guardian";
    // Stopped first, so the bridge cannot start a new guardian before it dies.
    ::kill(bridge, SIGSTOP);
    ::kill(guardian, SIGKILL);
    ::kill(bridge, SIGKILL);
    waitForExit(bridge, 3000ms);
    server->forget(bridge);
    std::this_thread::sleep_for(1500ms);
    ASSERT_NE(sinks().find("tesmar_ab_tap." + std::to_string(bridge)), std::string::npos) << "left behind";
    ASSERT_TRUE(silentOnHardware()) << "the player is stranded on the left-over sink";

    writeTargetFilter(file(), "nothing-plays-this");
    const pid_t next = startBridge("next");
    EXPECT_TRUE(eventually([&] { return toneOnHardware() > 0.2; }, kAudibleWithin));
    EXPECT_EQ(sinks().find("tesmar_ab_tap"), std::string::npos) << sinks();
    EXPECT_TRUE(eventually([&] { return routesToPrivateSinks(*server).empty(); }, 3000ms))
        << ::testing::PrintToString(routesToPrivateSinks(*server));

    // And it captures as usual.
    writeTargetFilter(file(), "spotify");
    EXPECT_TRUE(eventually([&] { return capturing() && toneInRing() > 0.2; }, 3000ms)) << status();
    server->stopChild(next, SIGTERM);
}

// Two bridges on two files following the same player: the one that captures it
// keeps it, the other leaves it alone and waits as if the player had no stream,
// and takes it at its next poll once the first lets go.
TEST_P(BridgeFaults, SecondBridgeLeavesAnotherBridgesPlayerAlone)
{
    StreamMoveCounter moves(server->serverString());
    ASSERT_TRUE(moves.ready());
    const pid_t first = startBridge("first");
    captureSpotify();

    const std::string otherPath = server->dir() + "/other.shm";
    startBridge("second", otherPath);
    writeTargetFilter(file(otherPath), "spotify");
    std::this_thread::sleep_for(5s);
    const int counted = moves.moves();
    std::printf("[ figures  ] %s: two bridges, one player -> %d stream moves in the first bridge's capture and 5 s "
                "beside the second\n",
                serverName(GetParam()), counted);
    EXPECT_LE(counted, 1) << "only the first capture moves the stream";
    EXPECT_EQ(status(), kTapping);
    EXPECT_GT(toneInRing(), 0.2) << "the first bridge still captures";
    EXPECT_EQ(status(otherPath), "Waiting for Spotify (press Play)");
    EXPECT_EQ(loadField(file(otherPath).tapActive), 0u);

    server->stopChild(first, SIGTERM);
    const auto quit = Clock::now();
    EXPECT_TRUE(eventually(
        [&] { return capturingSpotify(file(otherPath)) && toneInRing(1000.0, 4410, otherPath) > 0.2; }, 3000ms))
        << status(otherPath);
    std::printf("[ figures  ] %s: first bridge quit -> second captures after %.0f ms\n", serverName(GetParam()),
                msSince(quit));
    EXPECT_TRUE(silentOnHardware()) << "captured and muted by the second";
}

TEST_P(BridgeFaults, UnloadedSinkIsNoticedAndCapturedAgain)
{
    startBridge("bridge");
    captureSpotify();
    const auto modules = server->pactl({ "list", "short", "modules" });
    const auto at = modules.find("sink_name=tesmar_ab_tap");
    ASSERT_NE(at, std::string::npos) << modules;
    const auto lineStart = modules.rfind('\n', at) == std::string::npos ? 0 : modules.rfind('\n', at) + 1;
    const std::string module = modules.substr(lineStart, modules.find('\t', lineStart) - lineStart);

    // Watch what the file claims while the sink goes away and comes back.
    std::atomic<bool> stop { false };
    std::atomic<int64_t> failureSeenAfterMs { -1 }; // since the unload was issued
    std::atomic<bool> claimedWhileGone { false };
    std::string failureText;
    const auto unloaded = Clock::now();
    std::thread watcher(
        [&]
        {
            while (! stop.load())
            {
                const auto text = status();
                if (failureSeenAfterMs.load() < 0 && text != kTapping)
                {
                    failureSeenAfterMs.store(static_cast<int64_t>(msSince(unloaded)));
                    failureText = text;
                    claimedWhileGone.store(loadField(file().tapActive) != 0);
                }
                std::this_thread::sleep_for(5ms);
            }
        });
    server->pactl({ "unload-module", module });
    // pactl returns once the server has unloaded it; on a loaded machine that can take a while.
    const double unloadTook = msSince(unloaded);
    const bool back =
        eventually([&] { return failureSeenAfterMs.load() >= 0 && capturing() && toneInRing() > 0.2; }, kAudibleWithin);
    const double recovered = msSince(unloaded);
    stop.store(true);
    watcher.join();

    ASSERT_TRUE(back) << status();
    std::printf("[ figures  ] %s: sink unloaded (pactl took %.0f ms) -> failure published after %lld ms, B's ring "
                "carries the tone again after %.0f ms\n",
                serverName(GetParam()), unloadTook, static_cast<long long>(failureSeenAfterMs.load()), recovered);
    // The next 0.45 s poll notices it; the rest is slack for a loaded machine.
    EXPECT_LE(static_cast<double>(failureSeenAfterMs.load()) - unloadTook, 700.0) << "noticed within one poll";
    EXPECT_EQ(failureText.rfind("Aggregate device failed (OSStatus ", 0), 0u) << failureText;
    EXPECT_FALSE(claimedWhileGone.load()) << "the failure status came with the tap flag cleared";
    EXPECT_EQ(loadField(file().lastError), 0);
    EXPECT_TRUE(silentOnHardware()) << "captured and muted again";
}

TEST_P(BridgeFaults, SandboxedPlayersSharingAPidAreTwoEntries)
{
    const std::string otherTone = server->dir() + "/other.wav";
    writeToneWav(otherTone, 1500.0, 40.0, 0.25, kPlayerRate);
    startBridge("bridge");
    server->play(tone, "spotify", { "--property=application.process.id=2" });
    server->play(otherTone, "firefox", { "--property=application.process.id=2" });

    const auto entries = [&]
    {
        BridgeAppEntry list[kMaxApps];
        const int n = readAppList(file(), list);
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i)
            out.push_back(std::string(list[i].label) + "|" + list[i].id + "|" + std::to_string(list[i].processCount));
        return out;
    };
    const std::vector<std::string> expected { "Browser (Web / YouTube / SoundCloud)|browser|1", "Spotify|spotify|1" };
    EXPECT_TRUE(eventually([&] { return entries() == expected; })) << ::testing::PrintToString(entries());

    writeTargetFilter(file(), "spotify");
    ASSERT_TRUE(eventually([&] { return capturing(); }, 3000ms)) << status();
    EXPECT_EQ(loadField(file().tappedProcessCount), 1u);
    ASSERT_TRUE(eventually([&] { return toneInRing(1000.0) > 0.2; }, 2000ms));
    EXPECT_LT(toneInRing(1500.0), 0.01) << "the other player is not captured";
    EXPECT_GT(toneOnHardware(1500.0), 0.2) << "the other player stays at the output";
    // The median: a gap in the other player leaks into single windows.
    EXPECT_LT(toneOnHardware(1000.0), 0.01) << "the captured one is muted";
}

TEST_P(BridgeFaults, StoppedServerStallsNothing)
{
    startBridge("bridge");
    captureSpotify();

    std::vector<pid_t> daemons = server->daemonPids();
    for (auto pid : daemons)
        ::kill(pid, SIGSTOP);
    int64_t oldest = 0;
    const auto until = Clock::now() + 3s;
    while (Clock::now() < until)
    {
        oldest = std::max(oldest, heartbeatAge());
        std::this_thread::sleep_for(20ms);
    }
    for (auto pid : daemons)
        ::kill(pid, SIGCONT);
    std::printf("[ figures  ] %s: server stopped 3 s -> oldest heartbeat %lld ms\n", serverName(GetParam()),
                static_cast<long long>(oldest));
    EXPECT_LT(oldest, 2500);
    EXPECT_TRUE(eventually([&] { return capturing() && toneInRing() > 0.2; }, 3000ms)) << status();
}

INSTANTIATE_TEST_SUITE_P(Servers, BridgeFaults, ::testing::Values(ServerKind::pulseAudio, ServerKind::pipeWire),
                         kindName);
