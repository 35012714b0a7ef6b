// Live capture end to end: a real audio server, a real player process, the
// real bridge executable and the real plug-in bundle hosted like a DAW does.
#include "LiveHost.h"

#include "../bridge_linux/PulseTestServer.h"
#include "BridgeProtocol.h"
#include "SharedMemoryHandle.h"

#include <gtest/gtest.h>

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
constexpr size_t kWindow = 480;                   // 10 ms: ten periods of the tone
constexpr auto kStallTime = 120ms;                // the stream reader's stall rule
constexpr size_t npos = static_cast<size_t>(-1);

class LiveCapture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! PulseTestServer::installed())
            GTEST_SKIP() << "pulseaudio is not installed";
        ASSERT_EQ(server.start(), "");
        hwRaw = server.dir() + "/hw.raw";
        server.recordHardware(hwRaw, kPlayerRate);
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
        EXPECT_TRUE(eventually([&] { return ::access(sharedPath.c_str(), F_OK) == 0 && loadField(file().heartbeatMs) != 0; }));
        return pid;
    }

    SharedAudioBridge& file()
    {
        if (handle == nullptr)
        {
            handle = std::make_unique<SharedMemoryHandle>(sharedPath);
            EXPECT_TRUE(handle->openOrCreate());
        }
        return *handle->data();
    }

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

    /** Level (peak of the sine, from the RMS) and frequency (from the zero
        crossings) of B over the newest half second. The reader's drift control
        bends the pitch by a few tenths of a percent, so a long single-bin DFT
        would under-read the level. */
    std::pair<double, double> levelAndFrequencyOfB() const
    {
        const size_t n = static_cast<size_t>(kHostRate / 2);
        const float* x = host->samples() + host->written() - n;
        int crossings = 0;
        size_t first = 0, last = 0;
        for (size_t i = 1; i < n; ++i)
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                if (crossings++ == 0)
                    first = i;
                last = i;
            }
        const double freq = crossings > 1 ? (crossings - 1) * kHostRate / static_cast<double>(last - first) : 0.0;
        return { rms(x, n, 1) * std::sqrt(2.0), freq };
    }

    void expectToneInB(const char* when) const
    {
        const auto [level, freq] = levelAndFrequencyOfB();
        EXPECT_NEAR(20.0 * std::log10(std::max(level, 1.0e-9) / 0.25), 0.0, 1.0) << when << ": level " << level;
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

    double toneOnHardware(std::chrono::milliseconds length = 400ms)
    {
        std::this_thread::sleep_for(length + 100ms);
        const auto x = readRawFloats(hwRaw);
        const size_t n = static_cast<size_t>(length.count()) * kPlayerRate / 1000;
        return x.size() / 2 < n ? -1.0 : toneAmplitude(x.data() + x.size() - 2 * n, n, 2, kToneHz, kPlayerRate);
    }

    std::string modules() { return server.pactl({ "list", "short", "modules" }); }

    static double ms(size_t samples) { return 1000.0 * static_cast<double>(samples) / kHostRate; }

    PulseTestServer server;
    std::unique_ptr<SharedMemoryHandle> handle;
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<LiveHost> host;
    std::string hwRaw, sharedPath, savedEnv;
};
} // namespace

TEST_F(LiveCapture, PlayerReachesBThroughTheBridge)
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
    std::this_thread::sleep_for(1500ms);
    const size_t onset = firstSustainedTone(chosen, 0.25);
    ASSERT_NE(onset, npos) << "B never carried the tone";
    EXPECT_LT(ms(onset - chosen), 1000.0);
    expectToneInB("muted capture");
    std::printf("[ figures  ] source chosen -> B carries the tone: %.0f ms\n", ms(onset - chosen));

    EXPECT_LT(toneOnHardware(), 0.001) << "muted: the output carries nothing of the player";

    ASSERT_NO_FATAL_FAILURE(chooseSource("spotify", false));
    EXPECT_TRUE(eventually([&] { return modules().find("module-loopback") != std::string::npos; }));
    EXPECT_GT(toneOnHardware(), 0.2) << "unmuted: the output carries the player";
    expectToneInB("unmuted capture");

    ASSERT_NO_FATAL_FAILURE(chooseSource("spotify", true));
    EXPECT_TRUE(eventually([&] { return modules().find("module-loopback") == std::string::npos; }));
    EXPECT_LT(toneOnHardware(), 0.001);

    // A bridge that dies silences B within the stall time; a new one recovers.
    const auto killedAt = std::chrono::steady_clock::now();
    ::kill(bridge, SIGKILL);
    waitForExit(bridge, 3000ms);
    server.forget(bridge);
    std::this_thread::sleep_for(500ms);
    const size_t silent = firstSilence(host->sampleAt(killedAt));
    ASSERT_NE(silent, npos) << "B kept playing after the bridge died";
    const auto silentAfter = std::chrono::duration_cast<std::chrono::milliseconds>(host->timeOf(silent) - killedAt);
    EXPECT_LE(silentAfter, kStallTime + 60ms);
    std::printf("[ figures  ] bridge killed -> B silent: %lld ms\n", static_cast<long long>(silentAfter.count()));

    const auto restartedAt = std::chrono::steady_clock::now();
    bridge = startBridge("restarted");
    std::this_thread::sleep_for(2000ms);
    const size_t recovered = firstSustainedTone(host->sampleAt(restartedAt), 0.25);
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
    EXPECT_GT(toneOnHardware(), 0.2) << "the player's stream is back on the output";
    EXPECT_EQ(modules().find("tesmar_ab_tap"), std::string::npos);
}

// The figures of the closing note: latency, resyncs and the bridge's CPU over
// 60 s of capture. Long, so not part of the suite: run with
// --gtest_also_run_disabled_tests --gtest_filter='*Figures*'.
TEST_F(LiveCapture, DISABLED_FiguresOverSixtySeconds)
{
    // A quiet tone with a click (three full-scale samples) every second.
    constexpr double kSeconds = 60.0;
    std::vector<int64_t> clicks;
    for (int s = 1; s < 75; ++s)
        for (int k = 0; k < 3; ++k)
            clicks.push_back(static_cast<int64_t>(s) * kPlayerRate + k);
    const std::string wav = server.dir() + "/clicks.wav";
    writeToneWav(wav, kToneHz, 80.0, 0.1, kPlayerRate, clicks);
    server.play(wav, "spotify", { "--latency-msec=20" });

    const pid_t bridge = startBridge("bridge");
    ASSERT_NO_FATAL_FAILURE(loadPlugin(kSeconds + 10.0));
    ASSERT_TRUE(eventually([&] { return listShows("Spotify", "spotify"); }));
    ASSERT_NO_FATAL_FAILURE(chooseSource("spotify", true));
    ASSERT_TRUE(eventually([&] { return loadField(file().tapActive) == 1u; }));
    std::this_thread::sleep_for(1000ms);

    // Watch the ring for clicks as they arrive from the bridge.
    std::vector<std::chrono::steady_clock::time_point> ringClicks;
    std::vector<uint64_t> ringUpdates;
    int ringGaps = 0; // silence the player itself delivered (its own underruns)
    std::atomic<bool> stop { false };
    std::thread watcher([&] {
        uint64_t seen = loadWriteIndex(file());
        auto lastClick = std::chrono::steady_clock::time_point {};
        uint64_t quietFrames = 0;
        while (! stop.load())
        {
            const uint64_t w = loadWriteIndex(file());
            if (w != seen)
            {
                const auto now = std::chrono::steady_clock::now();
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
                    if (quietFrames == kPlayerRate / 1000) // a millisecond of the quiet tone missing
                        ++ringGaps;
                }
                seen = w;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
    });

    const auto cpuTicks = [&] {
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
    const auto wallStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    const auto cpuEnd = cpuTicks();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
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

    // A resync restarts the reader with a fade-in: the tone's envelope dips.
    int dips = 0;
    size_t lastDip = 0;
    for (size_t s = from; s + 48 <= to; s += 48)
    {
        float peak = 0.0f;
        for (size_t i = 0; i < 48; ++i)
            peak = std::max(peak, std::fabs(host->samples()[s + i]));
        if (peak < 0.05f && (lastDip == 0 || s - lastDip > kHostRate / 20))
        {
            ++dips;
            lastDip = s;
        }
    }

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
    const double fragmentMs = ringUpdates.empty() ? 0.0 : 1000.0 * frames / ringUpdates.size() / kPlayerRate;
    std::printf("[ figures  ] clicks matched: %zu\n", latencies.size());
    std::printf("[ figures  ] ring -> B latency: mean %.1f ms (min %.1f, max %.1f); capture fragment %.1f ms\n",
                latencies.empty() ? 0.0 : sum / latencies.size(), lo, hi, fragmentMs);
    std::printf("[ figures  ] dips in B over %.0f s: %d; gaps the player left in the ring: %d\n", wall, dips, ringGaps);
    std::printf("[ figures  ] bridge CPU while capturing: %.2f %% of one core\n",
                100.0 * static_cast<double>(cpuEnd - cpuStart) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / wall);
    EXPECT_GT(latencies.size(), 50u);
    EXPECT_EQ(dips, ringGaps) << "every dip in B is one the player made";
}
