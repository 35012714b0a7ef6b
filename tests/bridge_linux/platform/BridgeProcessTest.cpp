// The tesmar-ab-bridge executable against a real private audio server and a
// real player process, seen through the shared file as the plug-in sees it.
#include "BridgeFileView.h"
#include "BridgeProtocol.h"
#include "DesktopTestSupport.h"
#include "PulseTestServer.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace pelmora;
using namespace pelmora::test;
using namespace std::chrono_literals;

namespace
{
constexpr int kRate = 44100;

class BridgeProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! PulseTestServer::installed())
            GTEST_SKIP() << "pulseaudio is not installed";
        ASSERT_EQ(server.start(), "");
        hwRaw = server.dir() + "/hw.raw";
        // The hardware output is recorded to hwRaw, which toneOnHardware reads back.
        server.recordHardware(hwRaw, kRate);
        tone = server.dir() + "/tone.wav";
        writeToneWav(tone, 1000.0, 30.0, 0.25, kRate);
        sharedPath = server.dir() + "/bridge.shm";
    }

    /** Without a session bus; stdout goes to `out` when given, else to the log. */
    pid_t startBridge(const std::string& log, const std::string& out = {})
    {
        auto env = server.environment();
        // An empty address overrides any inherited one, so the bridge finds no session bus.
        env.push_back("DBUS_SESSION_BUS_ADDRESS=");
        // Standard error goes to the log path with ".err" added; a test that reaps a bridge itself
        // calls server.forget on its pid afterwards.
        return server.track(
            spawnProcess({ TESMAR_BRIDGE_EXE, "--file", sharedPath }, env, out.empty() ? log : out, log + ".err"));
    }

    SharedAudioBridge& file() { return mapped.at(sharedPath); }

    // True when an entry with this id has its active flag set exactly as `active` asks.
    bool listShows(const std::string& id, bool active)
    {
        BridgeAppEntry entries[kMaxApps];
        const int n = readAppList(file(), entries);
        for (int i = 0; i < n; ++i)
            if (entries[i].id == id && (entries[i].active != 0) == active)
                return true;
        return false;
    }

    /** 1 kHz amplitude of the newest `frames` of the ring (left channel). */
    double toneInRing(uint32_t frames = kRate / 2)
    {
        // The write index only grows; the newest `frames` samples lie just behind it, and masking
        // with kRingMask turns each position into a ring slot.
        const uint64_t w = loadWriteIndex(file());
        // Fewer than `frames` written so far gives -1, which never matches the expected level.
        if (w < frames)
            return -1.0;
        std::vector<float> left(frames);
        for (uint32_t i = 0; i < frames; ++i)
            left[i] = file().ring[(w - frames + i) & kRingMask][0];
        return toneAmplitude(left.data(), frames, 1, 1000.0, kRate);
    }

    double toneOnHardware(std::chrono::milliseconds length = 400ms)
    {
        // Sleeping 100 ms beyond the length gives the recorder time to write a full window of
        // output.
        std::this_thread::sleep_for(length + 100ms);
        // The hardware recording holds interleaved stereo floats; only the last `length` of it is
        // measured.
        const auto x = readRawFloats(hwRaw);
        // With the default 400 ms, n = 400 * 44100 / 1000 = 17640 frames, that is 35280 floats
        // taken from the end.
        const size_t n = static_cast<size_t>(length.count()) * kRate / 1000;
        return x.size() / 2 < n ? -1.0 : toneAmplitude(x.data() + x.size() - 2 * n, n, 2, 1000.0, kRate);
    }

    // A change of route reaches the ring and the output with gaps and delays
    // on a loaded machine: each waits for its level with a generous deadline.
    bool ringCarriesTheTone()
    {
        // The tone was written at amplitude 0.25, so the ring counts as carrying it within 0.02 of
        // that.
        return eventually([&] { return std::fabs(toneInRing() - 0.25) <= 0.02; }, 5000ms);
    }
    bool heardOnHardware()
    {
        return eventually([&] { return toneOnHardware() > 0.2; }, 5000ms);
    }
    /** Silent on recorded data: a recorder that delivers nothing reads -1. */
    bool silentOnHardware()
    {
        return eventually(
            [&]
            {
                const double a = toneOnHardware();
                // a >= 0 rules out the -1 of a recording too short to measure, so silence has to
                // be measured and not just missing.
                return a >= 0.0 && a < 0.001;
            },
            5000ms);
    }

    bool capturing() { return capturingSpotify(file()); }
    bool ringMoves() { return test::ringMoves(file()); }

    // The short module list, searched by name below to see whether a loopback or the tap module is
    // loaded.
    std::string modules() { return server.pactl({ "list", "short", "modules" }); }

    PulseTestServer server;
    BridgeFileView mapped;
    std::string hwRaw, tone, sharedPath;
};
} // namespace

TEST_F(BridgeProcessTest, CapturesMutesUnmutesAndRestoresOnQuit)
{
    const pid_t player = server.play(tone, "spotify");
    const std::string log = server.dir() + "/bridge.out";
    PseudoTerminal terminal;
    const pid_t bridge = startBridge(log, terminal.path());
    ASSERT_GT(bridge, 0);
    // The bridge is taken as up once the shared file exists and its heartbeat is nonzero.
    ASSERT_TRUE(
        eventually([&] { return ::access(sharedPath.c_str(), F_OK) == 0 && loadField(file().heartbeatMs) != 0; }));
    EXPECT_TRUE(eventually([&] { return listShows("spotify", true); })) << "the player is listed as Spotify";

    // A second bridge on the same file leaves at once.
    const pid_t second = startBridge(server.dir() + "/second.out");
    int status = 0;
    ASSERT_TRUE(waitForExit(second, 2000ms, &status));
    server.forget(second);
    // The refused second bridge exits with status 1 within 2000 ms.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);

    writeTargetFilter(file(), "spotify");
    // On failure the bridge's own status text is printed.
    ASSERT_TRUE(eventually([&] { return capturing(); }, 2000ms)) << readTextField(file().statusText, kStatusBytes);
    EXPECT_EQ(loadField(file().sampleRate), kRate);
    EXPECT_EQ(loadField(file().tappedProcessCount), 1u);
    EXPECT_EQ(loadField(file().lastError), 0);
    EXPECT_TRUE(ringCarriesTheTone()) << toneInRing();
    // Direct output starts muted, so the hardware has to be silent while the ring still carries
    // the tone.
    EXPECT_TRUE(silentOnHardware()) << "muted: the player is heard only through the plug-in";

    writeMuteDirect(file(), false);
    // Unmuting is expected to load a loopback module that feeds the player's audio to the output
    // as well.
    EXPECT_TRUE(eventually([&] { return modules().find("module-loopback") != std::string::npos; }, 2000ms));
    EXPECT_TRUE(heardOnHardware()) << "unmuted: the player is heard directly too";
    EXPECT_TRUE(ringCarriesTheTone()) << toneInRing();
    EXPECT_TRUE(ringMoves());

    ::kill(bridge, SIGTERM);
    ASSERT_TRUE(waitForExit(bridge, 3000ms, &status));
    server.forget(bridge);
    // A SIGTERM exit is a normal exit with status 0, after the bridge has cleared its heartbeat,
    // its tap flag and its module.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(loadField(file().heartbeatMs), 0);
    EXPECT_EQ(loadField(file().tapActive), 0u);
    EXPECT_EQ(readTextField(file().statusText, kStatusBytes), "Tesmar AB Bridge stopped");
    EXPECT_EQ(modules().find("tesmar_ab_tap"), std::string::npos);
    EXPECT_TRUE(heardOnHardware()) << "the stream is back on the output";
    // Signal 0 only checks that the player process still exists.
    EXPECT_EQ(::kill(player, 0), 0) << "the player itself was never disturbed";

    const std::string printed = terminal.read();
    // The bridge's console lines reach the pseudo-terminal's raw output with a plain \n ending.
    EXPECT_NE(printed.find("Status: Tapping Spotify (1 proc)\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Mute Reference Direct Output: off\n"), std::string::npos) << printed;
}
