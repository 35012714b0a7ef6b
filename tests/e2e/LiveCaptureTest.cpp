// Live capture end to end: a real audio server, a real player process, the
// real bridge executable and the real plug-in bundle hosted like a DAW does.
#include "LiveHost.h"

#include "../bridge_linux/BridgeFileView.h"
#include "../bridge_linux/PulseTestServer.h"
#include "BridgeProtocol.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace pelmora;
using namespace pelmora::test;
using namespace std::chrono_literals;

namespace
{
constexpr int kPlayerRate = 44100;
constexpr double kToneHz = 1000.0;
constexpr double kHostRate = LiveHost::kRate;
constexpr size_t kWindow = 480;    // 10 ms: ten periods of the tone
constexpr auto kStallTime = 120ms; // the stream reader's stall rule
// How long a change may take to show in B or on the output: a loaded machine
// delays the bridge, the server, the recorder and the host thread alike.
constexpr auto kSettleTime = 8000ms;
constexpr size_t npos = static_cast<size_t>(-1);

/** The schedstat file of the thread of `pid` named `comm`, open for reading; -1 when there is none. */
int openThreadSchedstat(pid_t pid, const std::string& comm)
{
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
    {
        std::ifstream name(task.path() / "comm");
        std::string line;
        if (std::getline(name, line) && line == comm)
            return ::open((task.path() / "schedstat").c_str(), O_RDONLY | O_CLOEXEC);
    }
    return -1;
}

/** Time the thread has spent runnable but waiting for a processor, in ns. */
int64_t runQueueWait(int schedstat)
{
    char text[128];
    const ssize_t n = schedstat >= 0 ? ::pread(schedstat, text, sizeof text - 1, 0) : -1;
    if (n <= 0)
        return 0;
    text[n] = '\0';
    long long running = 0, waiting = 0;
    return std::sscanf(text, "%lld %lld", &running, &waiting) == 2 ? waiting : 0;
}

class LiveCapture : public ::testing::TestWithParam<ServerKind>
{
protected:
    void SetUp() override
    {
        if (! PulseTestServer::installed(GetParam()))
            GTEST_SKIP() << serverName(GetParam()) << " is not installed";
        ASSERT_EQ(server.start(), "");
        hwRaw = server.dir() + "/hw.raw";
        server.recordHardware(hwRaw, server.rate());
        sharedPath = server.dir() + "/bridge.shm";
        // The plug-in finds its bridge file through the same variable as in a side-by-side install.
        const char* old = std::getenv("TESMAR_AB_BRIDGE_FILE");
        savedEnv = old != nullptr ? old : "";
        ::setenv("TESMAR_AB_BRIDGE_FILE", sharedPath.c_str(), 1);
    }

    void TearDown() override
    {
        if (host != nullptr)
            host->stop();
        host.reset();
        if (plugin != nullptr)
            plugin->releaseResources();
        plugin.reset();
        ::setenv("TESMAR_AB_BRIDGE_FILE", savedEnv.c_str(), 1);
    }

    pid_t startBridge(const std::string& name)
    {
        const std::string log = server.dir() + "/" + name + ".out";
        const pid_t pid = server.track(
            spawnProcess({ TESMAR_BRIDGE_EXE, "--file", sharedPath }, server.environment(), log, log + ".err"));
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(
            eventually([&] { return ::access(sharedPath.c_str(), F_OK) == 0 && loadField(file().heartbeatMs) != 0; }));
        return pid;
    }

    SharedAudioBridge& file() { return mapped.at(sharedPath); }

    bool listShows(const std::string& label, const std::string& id)
    {
        if (loadField(file().heartbeatMs) == 0)
            return false;
        BridgeAppEntry entries[kMaxApps];
        const int n = readAppList(file(), entries);
        for (int i = 0; i < n; ++i)
            if (entries[i].label == label && entries[i].id == id && entries[i].active != 0)
                return true;
        return false;
    }

    /** Loads the bundle with B selected in Stream mode, auto-match off. */
    void loadPlugin(double seconds)
    {
        juce::String error;
        plugin = host::loadBundle(format, host::builtBundle(), kHostRate, LiveHost::kBlock, error);
        ASSERT_NE(plugin, nullptr) << error;
        for (const auto& [id, value] : { std::pair { "sourceAB", "1" }, { "refInputMode", "0" }, { "autoMatch", "0" } })
        {
            auto* p = host::findParameter(*plugin, id);
            ASSERT_NE(p, nullptr) << id;
            p->setValueNotifyingHost(host::normalisedFor(*p, value));
        }
        host = std::make_unique<LiveHost>(*plugin, seconds);
        host->start();
    }

    /** The user's choice of source and mute, restored through the plug-in's state. */
    void chooseSource(const juce::String& id, bool mute)
    {
        juce::MemoryBlock state;
        plugin->getStateInformation(state);
        const auto changed = stateWithSource(state, id, mute);
        ASSERT_FALSE(changed.isEmpty()) << "unexpected state layout";
        plugin->setStateInformation(changed.getData(), (int) changed.getSize());
    }

    double toneInB(size_t from, size_t n) const
    {
        return toneAmplitude(host->samples() + from, n, 1, kToneHz, kHostRate);
    }

    /** Level (peak of the sine, from the RMS of each 10 ms window, their
        median) and frequency (the strongest FFT bin) of B over the newest half
        second. The reader's drift control bends the pitch by a few tenths of a
        percent, so a long single-bin DFT would under-read the level; dropouts
        of a few milliseconds on a loaded machine would pull down a plain RMS
        and throw off a count of zero crossings. */
    std::pair<double, double> levelAndFrequencyOfB() const
    {
        const size_t n = static_cast<size_t>(kHostRate / 2);
        const float* x = host->samples() + host->written() - n;
        std::vector<double> levels;
        for (size_t s = 0; s + kWindow <= n; s += kWindow)
            levels.push_back(rms(x + s, kWindow, 1) * std::sqrt(2.0));
        std::sort(levels.begin(), levels.end());
        return { levels[levels.size() / 2], dominantFrequency(x, n, 1, kHostRate) };
    }

    static double dB(double level) { return 20.0 * std::log10(std::max(level, 1.0e-9) / 0.25); }

    /** B carries the tone at its level and frequency, waiting for it after a
        change (a rebuilt capture, a loaded machine). */
    void expectToneInB(const char* when) const
    {
        eventually(
            [&]
            {
                const auto [l, f] = levelAndFrequencyOfB();
                return std::fabs(dB(l)) <= 1.0 && std::fabs(f - kToneHz) <= 5.0;
            },
            kSettleTime);
        const auto [level, freq] = levelAndFrequencyOfB();
        EXPECT_NEAR(dB(level), 0.0, 1.0) << when << ": level " << level;
        EXPECT_NEAR(freq, kToneHz, 5.0) << when;
    }

    /** Start of the first stretch of 100 ms at or after `from` whose every 10 ms
        window carries the tone at `amplitude` within 1 dB. */
    size_t firstSustainedTone(size_t from, double amplitude) const
    {
        const double lo = amplitude * std::pow(10.0, -1.0 / 20.0), hi = amplitude * std::pow(10.0, 1.0 / 20.0);
        size_t run = 0;
        for (size_t s = from; s + kWindow <= host->written(); s += kWindow)
        {
            const double a = toneInB(s, kWindow);
            run = (a >= lo && a <= hi) ? run + 1 : 0;
            if (run == 10)
                return s - 9 * kWindow;
        }
        return npos;
    }

    /** Start of the first 100 ms of silence at or after `from`. */
    size_t firstSilence(size_t from) const
    {
        size_t run = 0;
        for (size_t s = from; s + kWindow <= host->written(); s += kWindow)
        {
            float peak = 0.0f;
            for (size_t i = 0; i < kWindow; ++i)
                peak = std::max(peak, std::fabs(host->samples()[s + i]));
            run = peak < 1.0e-4f ? run + 1 : 0;
            if (run == 10)
                return s - 9 * kWindow;
        }
        return npos;
    }

    /** The tone's amplitude on the real output over its next `length`; -1
        when the recorder delivers nothing, so a silent reading always rests
        on data. */
    double toneOnHardware(std::chrono::milliseconds length = 400ms) { return hardwareTone(length).median; }

    /** The tone on the output in 20 ms windows over `length` of audio that the
        recorder delivers after the call and after a further 200 ms, which a
        loaded machine may still hold in the recorder; -1 when nothing comes
        within 3 s. */
    WindowedTone hardwareTone(std::chrono::milliseconds length = 400ms)
    {
        const size_t before = readRawFloats(hwRaw).size() / 2;
        const size_t skip = static_cast<size_t>(server.rate()) / 5;
        const size_t n = static_cast<size_t>(length.count()) * server.rate() / 1000;
        std::this_thread::sleep_for(length + 200ms);
        std::vector<float> x;
        eventually([&] { return (x = readRawFloats(hwRaw)).size() / 2 >= before + skip + n; }, 3000ms);
        if (x.size() / 2 < before + skip + n)
            return {};
        return windowedTone(x.data() + x.size() - 2 * n, n, 2, kToneHz, server.rate(), server.rate() / 50);
    }

    /** The output falls silent, on data the recorder delivered: what was on
        its way there before the change may still arrive on a loaded machine. */
    void expectSilentOnHardware(const char* why)
    {
        WindowedTone a;
        eventually(
            [&]
            {
                a = hardwareTone();
                return a.loudest >= 0.0 && a.loudest < 0.001;
            },
            kSettleTime);
        EXPECT_GE(a.loudest, 0.0) << why << ": no data from the output's recorder";
        EXPECT_LT(a.loudest, 0.001) << why;
    }

    std::string modules() { return server.pactl({ "list", "short", "modules" }); }

    static double ms(size_t samples) { return 1000.0 * static_cast<double>(samples) / kHostRate; }

    PulseTestServer server { GetParam() };
    BridgeFileView mapped;
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<LiveHost> host;
    std::string hwRaw, sharedPath, savedEnv;
};
} // namespace

TEST_P(LiveCapture, PlayerReachesBThroughTheBridge)
{
    const std::string tone = server.dir() + "/tone.wav";
    writeToneWav(tone, kToneHz, 60.0, 0.25, kPlayerRate);
    server.play(tone, "spotify");

    pid_t bridge = startBridge("bridge");
    ASSERT_NO_FATAL_FAILURE(loadPlugin(50.0));
    EXPECT_TRUE(eventually([&] { return listShows("Spotify", "spotify"); })) << "the application list shows the player";

    // B carries the tone at its frequency and level within a second of choosing it.
    const size_t chosen = host->written();
    ASSERT_NO_FATAL_FAILURE(chooseSource("spotify", true));
    size_t onset = npos;
    eventually([&] { return (onset = firstSustainedTone(chosen, 0.25)) != npos; }, kSettleTime);
    ASSERT_NE(onset, npos) << "B never carried the tone";
    // The next poll (0.45 s), the capture's start (longer on PipeWire) and the
    // reader's latency, with room for a loaded machine.
    EXPECT_LT(ms(onset - chosen), 1500.0);
    eventually([&] { return host->written() > onset + static_cast<size_t>(kHostRate * 0.6); }, kSettleTime);
    expectToneInB("muted capture");
    std::printf("[ figures  ] source chosen -> B carries the tone: %.0f ms\n", ms(onset - chosen));

    expectSilentOnHardware("muted: the output carries nothing of the player");

    ASSERT_NO_FATAL_FAILURE(chooseSource("spotify", false));
    EXPECT_TRUE(eventually([&] { return modules().find("module-loopback") != std::string::npos; }));
    // A new loopback can start with gaps on a loaded machine: heard within a few seconds.
    EXPECT_TRUE(eventually([&] { return toneOnHardware() > 0.2; }, kSettleTime))
        << "unmuted: the output carries the player";
    expectToneInB("unmuted capture");

    ASSERT_NO_FATAL_FAILURE(chooseSource("spotify", true));
    EXPECT_TRUE(eventually([&] { return modules().find("module-loopback") == std::string::npos; }));
    expectSilentOnHardware("muted again");

    // A bridge that dies silences B within the stall time; a new one recovers.
    const auto killedAt = std::chrono::steady_clock::now();
    ::kill(bridge, SIGKILL);
    waitForExit(bridge, 3000ms);
    server.forget(bridge);
    // The host thread may run late: wait until it has played past the silence.
    size_t silent = npos;
    eventually([&] { return (silent = firstSilence(host->sampleAt(killedAt))) != npos; }, kSettleTime);
    ASSERT_NE(silent, npos) << "B kept playing after the bridge died";
    const auto silentAfter = std::chrono::duration_cast<std::chrono::milliseconds>(host->timeOf(silent) - killedAt);
    EXPECT_LE(silentAfter, kStallTime + 60ms);
    std::printf("[ figures  ] bridge killed -> B silent: %lld ms\n", static_cast<long long>(silentAfter.count()));

    const auto restartedAt = std::chrono::steady_clock::now();
    bridge = startBridge("restarted");
    size_t recovered = npos;
    eventually([&] { return (recovered = firstSustainedTone(host->sampleAt(restartedAt), 0.25)) != npos; },
               kSettleTime);
    ASSERT_NE(recovered, npos) << "B did not recover with a new bridge";
    std::printf("[ figures  ] bridge restarted -> B carries the tone: %.0f ms\n",
                std::chrono::duration<double, std::milli>(host->timeOf(recovered) - restartedAt).count());

    // Quitting puts the player back on the output and unloads what the bridge loaded.
    ::kill(bridge, SIGTERM);
    int status = 0;
    ASSERT_TRUE(waitForExit(bridge, 3000ms, &status));
    server.forget(bridge);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(loadField(file().heartbeatMs), 0);
    const auto quitAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return toneOnHardware() > 0.2; }, kSettleTime))
        << "the player's stream is back on the output";
    std::printf(
        "[ figures  ] bridge quit -> player audible: %lld ms\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quitAt).count()));
    EXPECT_EQ(modules().find("tesmar_ab_tap"), std::string::npos);
}

// The figures of the closing note: latency, resyncs and the bridge's CPU over
// 60 s of capture. Long, so not part of the suite: run with
// --gtest_also_run_disabled_tests --gtest_filter='*Figures*'.
TEST_P(LiveCapture, DISABLED_FiguresOverSixtySeconds)
{
    // A quiet tone with a click (three full-scale samples) every second.
    constexpr double kSeconds = 60.0;
    std::vector<int64_t> clicks;
    for (int s = 1; s < 75; ++s)
        for (int k = 0; k < 3; ++k)
            clicks.push_back(static_cast<int64_t>(s) * kPlayerRate + k);
    const std::string wav = server.dir() + "/clicks.wav";
    writeToneWav(wav, kToneHz, 80.0, 0.1, kPlayerRate, clicks);
    // Players buffer 100 ms and more; TESMAR_FIGURES_PLAYER_MS sets another
    // buffer (20 ms makes the player underrun by itself on a loaded machine).
    const char* playerMs = std::getenv("TESMAR_FIGURES_PLAYER_MS");
    const int playerBufferMs = playerMs != nullptr && std::atoi(playerMs) > 0 ? std::atoi(playerMs) : 200;
    server.play(wav, "spotify", { "--latency-msec=" + std::to_string(playerBufferMs) });

    const pid_t bridge = startBridge("bridge");
    ASSERT_NO_FATAL_FAILURE(loadPlugin(kSeconds + 10.0));
    ASSERT_TRUE(eventually([&] { return listShows("Spotify", "spotify"); }));
    ASSERT_NO_FATAL_FAILURE(chooseSource("spotify", true));
    ASSERT_TRUE(eventually([&] { return loadField(file().tapActive) == 1u; }));
    std::this_thread::sleep_for(1000ms);

    // Watch the ring for clicks as they arrive from the bridge, and for
    // stretches in which the watcher, awake every few milliseconds, saw the
    // ring stand still: the capture path (bridge or server) fell behind. How
    // long the bridge's capture thread waited for a processor meanwhile tells
    // the two apart: without that wait, would the ring still have stood still?
    using Clock = std::chrono::steady_clock;
    struct Stall
    {
        Clock::time_point from, to;
        std::chrono::nanoseconds captureThreadWaited;
        bool bridgeHeldOff() const { return to - from - captureThreadWaited <= 30ms; }
    };
    const double ringRate = loadField(file().sampleRate);
    const int captureSchedstat = openThreadSchedstat(bridge, "tesmar-pulse");
    EXPECT_GE(captureSchedstat, 0) << "the bridge's capture thread";
    std::vector<Clock::time_point> ringClicks;
    std::vector<uint64_t> ringUpdates;
    std::vector<Stall> ringStalls;
    // Silence that reached the ring: the player's own underruns, or cycles the
    // server missed (PipeWire then passes silence on).
    std::vector<Clock::time_point> playerGaps;
    std::atomic<bool> stop { false };
    std::thread watcher(
        [&]
        {
            uint64_t seen = loadWriteIndex(file());
            auto lastClick = Clock::time_point {};
            auto lastWake = Clock::now(), stillSince = lastWake;
            int64_t waitedBefore = runQueueWait(captureSchedstat);
            uint64_t quietFrames = 0;
            while (! stop.load())
            {
                const uint64_t w = loadWriteIndex(file());
                const auto now = Clock::now();
                if (now - lastWake > 5ms)
                {
                    stillSince = now; // the watcher itself slept too long to vouch for the span
                    waitedBefore = runQueueWait(captureSchedstat);
                }
                lastWake = now;
                if (w != seen)
                {
                    const int64_t waited = runQueueWait(captureSchedstat);
                    if (now - stillSince > 30ms)
                        ringStalls.push_back({ stillSince, now, std::chrono::nanoseconds(waited - waitedBefore) });
                    stillSince = now;
                    waitedBefore = waited;
                    ringUpdates.push_back(w - seen);
                    for (uint64_t i = std::max(seen, w > kRingFrames / 2 ? w - kRingFrames / 2 : 0); i < w; ++i)
                    {
                        const float x = file().ring[i & kRingMask][0];
                        if (x > 0.5f && now - lastClick > 500ms)
                        {
                            ringClicks.push_back(now);
                            lastClick = now;
                        }
                        quietFrames = std::fabs(x) < 1.0e-4f ? quietFrames + 1 : 0;
                        if (quietFrames
                            == static_cast<uint64_t>(ringRate / 1000)) // a millisecond of the quiet tone missing
                            playerGaps.push_back(now);
                    }
                    seen = w;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(250));
            }
        });

    const auto cpuTicks = [&]
    {
        std::ifstream stat("/proc/" + std::to_string(bridge) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream fields(all.substr(all.rfind(')') + 2));
        std::string f;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> f; ++i)
        {
            if (i == 14)
                utime = std::stoll(f);
            if (i == 15)
                stime = std::stoll(f);
        }
        return utime + stime;
    };
    const size_t from = host->written();
    const auto cpuStart = cpuTicks();
    const auto wallStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    const auto cpuEnd = cpuTicks();
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const size_t to = host->written();
    stop.store(true);
    watcher.join();

    // Clicks in B, each paired with its arrival in the ring.
    std::vector<double> latencies;
    size_t lastB = 0;
    for (size_t s = from; s < to; ++s)
        if (host->samples()[s] > 0.5f && (lastB == 0 || s - lastB > kHostRate / 2))
        {
            lastB = s;
            const auto t = host->timeOf(s);
            for (auto it = ringClicks.rbegin(); it != ringClicks.rend(); ++it)
                if (*it <= t)
                {
                    latencies.push_back(std::chrono::duration<double, std::milli>(t - *it).count());
                    break;
                }
        }

    // A resync restarts the reader with a fade-in and a stall goes silent: the
    // tone's envelope dips. Each dip is put down to what went wrong just before
    // it: silence in the capture, the host thread running late (it then feeds the
    // reader in a burst), or the ring standing still (the capture path).
    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(LiveHost::kBlock * 1.0e9 / kHostRate));
    const auto lateness = [&](size_t sample)
    {
        const size_t block = sample / LiveHost::kBlock;
        return host->timeOf(block * LiveHost::kBlock) - host->timeOf(0) - block * period;
    };
    const auto near = [](Clock::time_point t, Clock::time_point dip) { return t <= dip && dip - t < 200ms; };
    int dips = 0, byPlayer = 0, byHost = 0, byBridge = 0, byServer = 0, unexplained = 0;
    size_t lastDip = 0;
    for (size_t s = from; s + 48 <= to; s += 48)
    {
        float peak = 0.0f;
        for (size_t i = 0; i < 48; ++i)
            peak = std::max(peak, std::fabs(host->samples()[s + i]));
        if (peak >= 0.05f || (lastDip != 0 && s - lastDip <= kHostRate / 20))
            continue;
        ++dips;
        lastDip = s;
        const auto t = host->timeOf(s);
        bool hostLate = false;
        for (size_t b = s >= 20 * LiveHost::kBlock ? s - 20 * LiveHost::kBlock : 0; b <= s; b += LiveHost::kBlock)
            hostLate = hostLate || lateness(b) > 5ms;
        if (std::any_of(playerGaps.begin(), playerGaps.end(), [&](auto g) { return near(g, t); }))
            ++byPlayer;
        else if (hostLate)
            ++byHost;
        else if (const auto stall =
                     std::find_if(ringStalls.begin(), ringStalls.end(),
                                  [&](const Stall& g) { return g.from <= t + 50ms && g.to + 200ms >= t; });
                 stall != ringStalls.end())
            ++(stall->bridgeHeldOff() ? byBridge : byServer);
        else
            ++unexplained;
    }
    auto longestWait = std::chrono::nanoseconds::zero();
    for (const auto& g : ringStalls)
        longestWait = std::max(longestWait, g.captureThreadWaited);
    if (captureSchedstat >= 0)
        ::close(captureSchedstat);

    double sum = 0, lo = 1e9, hi = 0;
    for (double l : latencies)
    {
        sum += l;
        lo = std::min(lo, l);
        hi = std::max(hi, l);
    }
    double frames = 0;
    for (auto u : ringUpdates)
        frames += static_cast<double>(u);
    const double fragmentMs = ringUpdates.empty() ? 0.0 : 1000.0 * frames / ringUpdates.size() / ringRate;
    const char* name = serverName(GetParam());
    std::printf("[ figures  ] %s: clicks matched: %zu\n", name, latencies.size());
    std::printf("[ figures  ] %s: ring -> B latency: mean %.1f ms (min %.1f, max %.1f); capture fragment %.1f ms\n",
                name, latencies.empty() ? 0.0 : sum / latencies.size(), lo, hi, fragmentMs);
    std::printf("[ figures  ] %s: player buffer %d ms; dips in B over %.0f s: %d (silence from player or server %d, "
                "host thread late %d, "
                "ring stood still: bridge waiting for a processor %d, server late %d; unexplained %d); ring stalls "
                "> 30 ms: %zu, longest wait of the capture thread in one: %.1f ms\n",
                name, playerBufferMs, wall, dips, byPlayer, byHost, byBridge, byServer, unexplained, ringStalls.size(),
                std::chrono::duration<double, std::milli>(longestWait).count());
    std::printf("[ figures  ] %s: bridge CPU while capturing: %.2f %% of one core\n", name,
                100.0 * static_cast<double>(cpuEnd - cpuStart) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / wall);
    EXPECT_GT(latencies.size(), 50u);
    EXPECT_LE(byBridge + unexplained, 2.0 * wall / 60.0) << "dips the bridge caused";
}

INSTANTIATE_TEST_SUITE_P(Servers, LiveCapture, ::testing::Values(ServerKind::pulseAudio, ServerKind::pipeWire),
                         [](const ::testing::TestParamInfo<ServerKind>& info) { return serverName(info.param); });
