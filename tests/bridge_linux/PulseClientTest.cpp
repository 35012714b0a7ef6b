// The client layer against a real private audio server.
#include "PulseClient.h"
#include "PulseTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sched.h>
#include <sstream>
#include <sys/wait.h>

using namespace pelmora::pulse;
using namespace pelmora::test;
using namespace std::chrono_literals;

namespace
{

/** Collects captured frames (first two channels) without locks. */
struct Capture
{
    std::vector<float> samples = std::vector<float>(2 * 48000 * 30);
    std::atomic<size_t> frames { 0 };
    std::atomic<uint32_t> channels { 0 };

    static void onFrames(const float* x, uint32_t n, uint32_t ch, void* user)
    {
        auto* c = static_cast<Capture*>(user);
        c->channels.store(ch, std::memory_order_relaxed);
        size_t w = c->frames.load(std::memory_order_relaxed);
        for (uint32_t i = 0; i < n && (w + 1) * 2 <= c->samples.size(); ++i, ++w)
        {
            c->samples[2 * w] = x[i * ch];
            c->samples[2 * w + 1] = x[i * ch + (ch > 1 ? 1 : 0)];
        }
        c->frames.store(w, std::memory_order_release);
    }
};

class PulseClientTest : public ::testing::Test
{
protected:
    static constexpr int kRate = 44100; // the test server's default

    void SetUp() override
    {
        if (! PulseTestServer::installed())
            GTEST_SKIP() << "pulseaudio is not installed";
        const auto error = server.start();
        ASSERT_EQ(error, "");
        tone = server.dir() + "/tone.wav";
        writeToneWav(tone, 1000.0, 20.0, 0.25, kRate);
        ASSERT_EQ(client.connect(server.serverString()), 0);
        hwRaw = server.dir() + "/hw.raw";
        server.recordHardware(hwRaw, kRate);
    }

    /** The 1 kHz amplitude on the real output over the last `length`. A
        recorder runs on hw.monitor for the whole test: a null sink without a
        short-latency client renders seconds ahead, which would blur the timing. */
    double toneOnHardware(std::chrono::milliseconds length = 500ms)
    {
        std::this_thread::sleep_for(length + 100ms);
        const auto x = readRawFloats(hwRaw);
        const size_t n = static_cast<size_t>(length.count()) * kRate / 1000;
        if (x.size() / 2 < n)
            return -1.0;
        return toneAmplitude(x.data() + x.size() - 2 * n, n, 2, 1000.0, kRate);
    }

    /** The tone reaches the real output within a few seconds: a loopback or a
        moved stream can start with gaps on a loaded machine. */
    bool heardOnHardware()
    {
        return eventually([&] { return toneOnHardware() > 0.2; }, 5000ms);
    }

    /** The 1 kHz amplitude of each channel over the newest half second captured; -1 before there is one. */
    static std::pair<double, double> toneCaptured(const Capture& capture)
    {
        const size_t n = capture.frames.load(std::memory_order_acquire);
        if (n < kRate / 2)
            return { -1.0, -1.0 };
        const float* tail = capture.samples.data() + 2 * (n - kRate / 2);
        return { toneAmplitude(tail, kRate / 2, 2, 1000.0, kRate),
                 toneAmplitude(tail + 1, kRate / 2, 2, 1000.0, kRate) };
    }

    /** Both channels carry the tone at its level within a few seconds: the
        first captured fragments can come with gaps on a loaded machine. */
    static bool capturesTheTone(const Capture& capture)
    {
        return eventually(
            [&]
            {
                const auto [left, right] = toneCaptured(capture);
                return std::fabs(left - 0.25) <= 0.02 && std::fabs(right - 0.25) <= 0.02;
            },
            5000ms);
    }

    std::vector<ProcessEntry> processesOf(int32_t pid)
    {
        std::vector<ProcessEntry> out;
        for (const auto& p : client.processes())
            if (p.pid == pid)
                out.push_back(p);
        return out;
    }

    /** The application a player's streams name (its only one). */
    ProcessKey keyOf(int32_t pid)
    {
        const auto p = processesOf(pid);
        return p.empty() ? ProcessKey { pid } : p.front().key;
    }

    PulseTestServer server;
    PulseClient client;
    std::string tone;
    std::string hwRaw;
};

} // namespace

TEST_F(PulseClientTest, TablesFollowTheServer)
{
    SinkInfo sink;
    ASSERT_EQ(client.defaultSink(sink), 0);
    EXPECT_EQ(sink.name, "hw");
    EXPECT_EQ(sink.rate, static_cast<uint32_t>(kRate));
    const auto pair = stereoPairOf(sink.positions);
    EXPECT_EQ(pair.left, 1u);
    EXPECT_EQ(pair.right, 2u);

    EXPECT_TRUE(client.processes().empty());
    const pid_t player = server.play(tone, "spotify");
    ASSERT_TRUE(eventually([&] { return processesOf(player).size() == 1 && processesOf(player)[0].runningOutput; }));
    EXPECT_EQ(processesOf(player)[0].bundleId, "spotify");

    server.stopChild(player);
    EXPECT_TRUE(eventually([&] { return processesOf(player).empty(); }));

    // A sink that appears later is known without asking again.
    server.pactl({ "load-module", "module-null-sink", "sink_name=later" });
    EXPECT_TRUE(eventually([&] { return client.sinkByName("later", sink) == 0; }));
    server.pactl({ "set-default-sink", "later" });
    EXPECT_TRUE(eventually([&] { return client.defaultSink(sink) == 0 && sink.name == "later"; }));
}

TEST_F(PulseClientTest, MutedTapCapturesOnlyThroughTheRecording)
{
    const pid_t player = server.play(tone, "spotify");
    ASSERT_TRUE(eventually([&] { return processesOf(player).size() == 1; }));
    ASSERT_TRUE(heardOnHardware());

    auto capture = std::make_unique<Capture>();
    ASSERT_EQ(client.startTap({ { keyOf(player) }, true, {}, "Tesmar AB Mixdown Process Tap" }), 0);
    EXPECT_TRUE(client.tapRunning());
    EXPECT_EQ(client.tapRate(), static_cast<uint32_t>(kRate));
    EXPECT_EQ(client.tapChannels(), 2u);
    ASSERT_EQ(client.startRecording(&Capture::onFrames, capture.get()), 0);

    ASSERT_TRUE(eventually([&] { return capture->frames.load() > static_cast<size_t>(kRate); }));
    const size_t n = capture->frames.load(std::memory_order_acquire);
    const float* tail = capture->samples.data() + 2 * (n - kRate / 2);
    EXPECT_NEAR(toneAmplitude(tail, kRate / 2, 2, 1000.0, kRate), 0.25, 0.02);
    EXPECT_NEAR(toneAmplitude(tail + 1, kRate / 2, 2, 1000.0, kRate), 0.25, 0.02);
    EXPECT_LT(toneOnHardware(), 0.001); // muted: not heard on the real output

    const std::string tapSink = client.tapSinkName();
    client.stopTap();
    EXPECT_FALSE(client.tapRunning());
    const size_t after = capture->frames.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(capture->frames.load(), after); // no callback after the stop
    EXPECT_TRUE(heardOnHardware());           // back on the real output
    SinkInfo gone;
    EXPECT_NE(client.sinkByName(tapSink, gone), 0);
    EXPECT_EQ(server.pactl({ "list", "short", "modules" }).find("tesmar_ab_tap"), std::string::npos);
}

TEST_F(PulseClientTest, UnmutedTapIsHeardAndCaptured)
{
    const pid_t player = server.play(tone, "spotify");
    ASSERT_TRUE(eventually([&] { return processesOf(player).size() == 1; }));

    auto capture = std::make_unique<Capture>();
    ASSERT_EQ(client.startTap({ { keyOf(player) }, false, "hw", "Tesmar AB Direct Process Tap" }), 0);
    ASSERT_EQ(client.startRecording(&Capture::onFrames, capture.get()), 0);
    EXPECT_TRUE(capturesTheTone(*capture)) << ::testing::PrintToString(toneCaptured(*capture));
    EXPECT_TRUE(heardOnHardware());

    client.stopTap();
    EXPECT_EQ(server.pactl({ "list", "short", "modules" }).find("module-loopback"), std::string::npos);
}

TEST_F(PulseClientTest, FragmentsAreShort)
{
    const pid_t player = server.play(tone, "spotify");
    ASSERT_TRUE(eventually([&] { return processesOf(player).size() == 1; }));

    struct Gaps
    {
        std::atomic<uint32_t> calls { 0 };
        std::atomic<uint32_t> maxFrames { 0 };
        static void onFrames(const float*, uint32_t n, uint32_t, void* user)
        {
            auto* g = static_cast<Gaps*>(user);
            g->calls.fetch_add(1);
            if (n > g->maxFrames.load())
                g->maxFrames.store(n);
        }
    } gaps;
    ASSERT_EQ(client.startTap({ { keyOf(player) }, true, {}, "tap" }), 0);
    ASSERT_EQ(client.startRecording(&Gaps::onFrames, &gaps), 0);
    std::this_thread::sleep_for(1000ms);
    client.stopTap();
    // About 20 ms per fragment: dozens of callbacks per second, none so long
    // that the reader, 45 ms behind the writer, would run dry waiting for it.
    EXPECT_GT(gaps.calls.load(), 30u);
    EXPECT_LE(gaps.maxFrames.load(), static_cast<uint32_t>(kRate * 30 / 1000));
}

TEST_F(PulseClientTest, TapWithoutServerSideSinkFails)
{
    EXPECT_NE(client.startTap({ { ProcessKey { 1 } }, true, "no-such-sink", "tap" }), 0);
    EXPECT_FALSE(client.tapRunning());
    EXPECT_NE(client.startRecording(&Capture::onFrames, nullptr), 0);

    PulseClient unconnected;
    EXPECT_NE(unconnected.connect("unix:" + server.dir() + "/no-socket"), 0);
    EXPECT_NE(unconnected.startTap({ { ProcessKey { 1 } }, true, {}, "tap" }), 0);
    EXPECT_TRUE(unconnected.processes().empty());
}

TEST_F(PulseClientTest, LeftoverSinksOfDeadBridgesAreRemoved)
{
    // A pid that has surely ended, and one that runs.
    const pid_t dead = spawnProcess({ "/bin/true" }, {});
    waitForExit(dead, 3000ms);
    const pid_t alive = server.track(spawnProcess({ "/bin/sleep", "30" }, {}));

    server.pactl({ "load-module", "module-null-sink", "sink_name=" + tapSinkName(dead, 1) });
    server.pactl({ "load-module", "module-null-sink", "sink_name=" + tapSinkName(alive, 1) });
    const pid_t player = server.play(tone, "spotify");
    ASSERT_TRUE(eventually([&] { return processesOf(player).size() == 1; }));
    server.pactl({ "move-sink-input", "0", tapSinkName(dead, 1) });

    PulseClient later;
    ASSERT_EQ(later.connect(server.serverString()), 0);
    EXPECT_EQ(later.removeStaleTaps(), 0);
    SinkInfo s;
    EXPECT_TRUE(eventually([&] { return later.sinkByName(tapSinkName(dead, 1), s) != 0; }));
    EXPECT_EQ(later.sinkByName(tapSinkName(alive, 1), s), 0); // its bridge still runs
    EXPECT_TRUE(heardOnHardware());                           // the stranded stream plays again
}

/** Field 22 of /proc/PID/stat: when the process started, in clock ticks after boot. */
uint64_t startTimeOf(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 22; ++i)
        fields >> field;
    uint64_t start = 0;
    fields >> start;
    return start;
}

// A stream on another bridge's private sink is that bridge's while it runs, and
// left there; it is free to take once that bridge has ended (reaped or not), or
// when the pid in the sink's name now belongs to a process started later.
TEST_F(PulseClientTest, StreamsOnARunningBridgesSinkAreLeftToIt)
{
    const pid_t running = server.track(spawnProcess({ "/bin/sleep", "30" }, {}));
    const pid_t ended = spawnProcess({ "/bin/sleep", "30" }, {});
    ::kill(ended, SIGKILL);
    siginfo_t info {};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT), 0);
    const uint64_t started = startTimeOf(running);
    ASSERT_GT(started, 0u);

    const pid_t player = server.play(tone, "spotify");
    ASSERT_TRUE(eventually([&] { return processesOf(player).size() == 1; }));
    const auto sinkOfPlayer = [&]
    {
        const auto inputs = server.pactl({ "list", "short", "sink-inputs" });
        std::istringstream line(inputs);
        std::string stream, sink;
        line >> stream >> sink;
        std::istringstream sinks(server.pactl({ "list", "short", "sinks" }));
        std::string index, name, rest;
        while (sinks >> index >> name && std::getline(sinks, rest))
            if (index == sink)
                return std::make_pair(stream, name);
        return std::make_pair(stream, std::string());
    };
    // The capture starts with the player on the ended bridge's sink.
    const std::string deadSink = tapSinkName(ended, 99);
    server.pactl({ "load-module", "module-null-sink", "sink_name=" + deadSink });
    server.pactl({ "move-sink-input", sinkOfPlayer().first, deadSink });
    ASSERT_TRUE(eventually([&] { return sinkOfPlayer().second == deadSink; }));
    ASSERT_EQ(client.startTap({ { keyOf(player) }, true, {}, "Tap" }), 0);
    ASSERT_TRUE(eventually([&] { return sinkOfPlayer().second == client.tapSinkName(); }));
    {
        // What the other bridges read: this process's start time on its own sink.
        const auto all = server.pactl({ "list", "sinks" });
        const auto own = all.find("Name: " + client.tapSinkName());
        ASSERT_NE(own, std::string::npos);
        const auto sink = all.substr(own, all.find("Name: ", own + 6) - own);
        const auto recorded =
            std::string(kTapOwnerStartProperty) + " = \"" + std::to_string(startTimeOf(::getpid())) + "\"";
        EXPECT_NE(sink.find(recorded), std::string::npos) << sink;
    }

    struct Case
    {
        const char* what;
        pid_t owner;
        std::string start; // the owner's start time recorded on the sink; empty = none
        bool held;
    };
    const Case cases[] = {
        { "a running bridge", running, std::to_string(started), true },
        { "a running bridge that recorded no start time", running, "", true },
        { "a pid taken by a later process", running, std::to_string(started - 1), false },
        { "an ended bridge, not yet reaped", ended, "", false },
    };
    uint32_t serial = 0;
    for (const auto& c : cases)
    {
        const std::string sink = tapSinkName(c.owner, ++serial);
        server.pactl(
            { "load-module", "module-null-sink", "sink_name=" + sink,
              c.start.empty() ? "" : std::string("sink_properties=") + kTapOwnerStartProperty + "=" + c.start });
        server.pactl({ "move-sink-input", sinkOfPlayer().first, sink });
        if (c.held)
        {
            EXPECT_TRUE(eventually([&] { return processesOf(player).empty(); }, 1000ms)) << c.what;
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(sinkOfPlayer().second, sink) << c.what << ": left where it is";
            EXPECT_TRUE(processesOf(player).empty()) << c.what;
        }
        else
        {
            EXPECT_TRUE(eventually([&] { return sinkOfPlayer().second == client.tapSinkName(); }, 1000ms))
                << c.what << ": taken back";
            EXPECT_EQ(processesOf(player).size(), 1u) << c.what;
        }
    }
    client.stopTap();
    EXPECT_TRUE(eventually([&] { return sinkOfPlayer().second == "hw"; }, 1000ms))
        << "back on the output, not on the ended bridge's sink: " << sinkOfPlayer().second;
    EXPECT_TRUE(waitForExit(ended, 1000ms));
}

// Captures restarted and stopped while frames flow: a callback never runs
// after its stop returned, and never for a context it was not started with.
// (Not a ThreadSanitizer suite: the uninstrumented client library trips it
// inside its own mutex code.)
TEST_F(PulseClientTest, RestartsWhileFramesFlow)
{
    const pid_t player = server.play(tone, "spotify");
    ASSERT_TRUE(eventually([&] { return processesOf(player).size() == 1; }));

    struct Context
    {
        std::atomic<uint64_t> frames { 0 };
        std::atomic<bool> stopped { false };
        std::atomic<int> lateCalls { 0 };
        static void onFrames(const float*, uint32_t n, uint32_t, void* user)
        {
            auto* c = static_cast<Context*>(user);
            if (c->stopped.load())
                c->lateCalls.fetch_add(1);
            c->frames.fetch_add(n);
        }
    };
    std::vector<std::unique_ptr<Context>> contexts;
    for (int round = 0; round < 4; ++round)
    {
        ASSERT_EQ(client.startTap({ { keyOf(player) }, round % 2 == 0, {}, "tap" }), 0);
        for (int i = 0; i < 5; ++i)
        {
            contexts.push_back(std::make_unique<Context>());
            auto& c = *contexts.back();
            ASSERT_EQ(client.startRecording(&Context::onFrames, &c), 0);
            ASSERT_TRUE(eventually([&] { return c.frames.load() > 0; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * i));
            client.stopRecording();
            c.stopped.store(true);
        }
        client.stopTap();
    }
    std::this_thread::sleep_for(50ms);
    for (const auto& c : contexts)
        EXPECT_EQ(c->lateCalls.load(), 0);
}

// The client's thread, which runs the recording's callback, asks for real-time
// scheduling once; where that is refused it keeps running as it was.
TEST_F(PulseClientTest, ClientThreadAsksForRealtimePriority)
{
    bool mayRealtime = false;
    std::thread probe(
        [&]
        {
            sched_param p {};
            p.sched_priority = 1;
            mayRealtime = ::sched_setscheduler(0, SCHED_FIFO, &p) == 0;
        });
    probe.join();

    const auto raised = client.raiseThreadPriority();
    EXPECT_EQ(client.raiseThreadPriority(), raised) << "asked once";
    pid_t loopThread = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "tesmar-pulse")
            loopThread = std::stoi(entry.path().filename().string());
    }
    ASSERT_GT(loopThread, 0);
    const int policy = ::sched_getscheduler(loopThread) & ~SCHED_RESET_ON_FORK;
    if (mayRealtime)
    {
        EXPECT_EQ(raised, RaisedPriority::realtime);
        EXPECT_EQ(policy, SCHED_FIFO);
    }
    else
        EXPECT_EQ(policy == SCHED_FIFO, raised == RaisedPriority::realtime || raised == RaisedPriority::realtimeRtkit);

    // Capturing works the same at any priority.
    const pid_t player = server.play(tone, "spotify");
    ASSERT_TRUE(eventually([&] { return processesOf(player).size() == 1; }));
    auto capture = std::make_unique<Capture>();
    ASSERT_EQ(client.startTap({ { keyOf(player) }, true, {}, "tap" }), 0);
    ASSERT_EQ(client.startRecording(&Capture::onFrames, capture.get()), 0);
    EXPECT_TRUE(eventually([&] { return capture->frames.load() > static_cast<size_t>(kRate / 2); }));
    client.stopTap();
}
