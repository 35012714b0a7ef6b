// The audio system the bridge's capture code calls, against a real private server.
#include "PulseAudioSystem.h"
#include "PulseTestServer.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace pelmora;
using namespace pelmora::test;
using namespace std::chrono_literals;

namespace
{
constexpr int kRate = 44100;

// Atomics because the IO proc runs on the audio thread while the test thread polls these values.
struct Counter
{
    std::atomic<uint64_t> frames { 0 };
    std::atomic<uint32_t> channels { 0 };
    std::atomic<uint32_t> device { 0 };
    std::atomic<float> peak { 0.0f };

    static OSStatus proc(AudioObjectID device, const AudioBufferList* input, void* user)
    {
        auto* c = static_cast<Counter*>(user);
        const auto& b = input->buffers[0];
        // Frames are bytes divided by 4 bytes per float sample times channels; for example 4096
        // bytes of stereo is 512 frames.
        const auto n = b.dataByteSize / (4 * b.numberChannels);
        const auto* x = static_cast<const float*>(b.data);
        float p = c->peak.load();
        // Interleaved samples, so n times numberChannels values are scanned for the peak.
        for (uint32_t i = 0; i < n * b.numberChannels; ++i)
            p = std::max(p, std::fabs(x[i]));
        c->peak.store(p);
        c->device.store(device);
        c->channels.store(b.numberChannels);
        c->frames.fetch_add(n);
        return 0;
    }
};

class PulseAudioSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! PulseTestServer::installed())
            GTEST_SKIP() << "pulseaudio is not installed";
        ASSERT_EQ(server.start(), "");
        tone = server.dir() + "/tone.wav";
        writeToneWav(tone, 1000.0, 20.0, 0.25, kRate);
        // Connected to the private server by its server string, so nothing here touches the
        // machine's own audio server.
        audio = std::make_unique<PulseAudioSystem>(client, server.serverString());
        ASSERT_EQ(audio->ensureConnected(), kNoErr);
    }

    // The process object whose PID matches, or 0 when listing fails or no process matches yet.
    AudioObjectID objectOf(pid_t pid)
    {
        std::vector<AudioObjectID> ids;
        if (audio->getProcessObjectList(ids) != kNoErr)
            return 0;
        for (auto id : ids)
        {
            int32_t p = 0;
            if (audio->getProcessPID(id, p) == kNoErr && p == pid)
                return id;
        }
        return 0;
    }

    PulseTestServer server;
    pulse::PulseClient client;
    std::unique_ptr<PulseAudioSystem> audio;
    std::string tone;
};
} // namespace

TEST_F(PulseAudioSystemTest, ProcessesAndDefaultDevice)
{
    const pid_t player = server.play(tone, "spotify");
    AudioObjectID id = 0;
    ASSERT_TRUE(eventually([&] { return (id = objectOf(player)) != 0; }));
    std::string bundle;
    uint32_t running = 0;
    EXPECT_EQ(audio->getProcessBundleID(id, bundle), kNoErr);
    // The name the player was started under is reported as its bundle id.
    EXPECT_EQ(bundle, "spotify");
    EXPECT_TRUE(eventually(
        [&]
        { return objectOf(player) == id && audio->getProcessIsRunningOutput(id, running) == kNoErr && running == 1; }));
    int32_t pid = 0;
    // 12345 is taken as an id of no process, so the lookup has to fail.
    EXPECT_NE(audio->getProcessPID(12345, pid), kNoErr);

    AudioObjectID device = 0;
    ASSERT_EQ(audio->getDefaultOutputDevice(device), kNoErr);
    EXPECT_NE(device, 0u);
    std::string uid;
    uint32_t left = 0, right = 0;
    double rate = 0;
    EXPECT_EQ(audio->getDeviceUID(device, uid), kNoErr);
    // The private server's default output is the hardware sink named "hw", reported as stereo
    // channels 1 and 2 at 44100 Hz.
    EXPECT_EQ(uid, "hw");
    EXPECT_EQ(audio->getDevicePreferredStereoChannels(device, left, right), kNoErr);
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(right, 2u);
    EXPECT_EQ(audio->getDeviceNominalSampleRate(device, rate), kNoErr);
    EXPECT_EQ(rate, kRate);
    // An id one past the device belongs to no device.
    EXPECT_NE(audio->getDeviceUID(device + 1, uid), kNoErr);
}

TEST_F(PulseAudioSystemTest, TapAggregateAndIOProcCarryTheFrames)
{
    const pid_t player = server.play(tone, "spotify");
    AudioObjectID process = 0;
    ASSERT_TRUE(eventually([&] { return (process = objectOf(player)) != 0; }));

    TapDescription direct;
    direct.processes = { process };
    direct.name = "Tesmar AB Direct Process Tap";
    direct.uuid = audio->newUUID();
    direct.muteBehavior = TapMuteBehavior::mutedWhenTapped;
    direct.deviceUID = "no-such-device";
    AudioObjectID tap = 0;
    // An unknown device UID makes tap creation fail and leaves tap at 0.
    EXPECT_NE(audio->createProcessTap(direct, tap), kNoErr); // the caller falls back to a mix-down
    EXPECT_EQ(tap, 0u);

    direct.deviceUID = "hw";
    ASSERT_EQ(audio->createProcessTap(direct, tap), kNoErr);
    ASSERT_NE(tap, 0u);
    StreamFormat format;
    EXPECT_EQ(audio->getTapFormat(tap, format), kNoErr);
    EXPECT_EQ(format.sampleRate, kRate);
    AudioObjectID second = 0;
    // While one tap exists, a second tap is refused.
    EXPECT_NE(audio->createProcessTap(direct, second), kNoErr); // one capture at a time

    AggregateDeviceDescription aggregate;
    aggregate.name = "Tesmar AB Tap Aggregate";
    aggregate.uid = audio->newUUID();
    aggregate.taps = { { "not-the-tap", true } };
    AudioObjectID device = 0;
    // An aggregate naming a tap UUID that does not exist is refused; the tap's own UUID is
    // accepted.
    EXPECT_NE(audio->createAggregateDevice(aggregate, device), kNoErr);
    aggregate.taps = { { direct.uuid, true } };
    ASSERT_EQ(audio->createAggregateDevice(aggregate, device), kNoErr);
    double rate = 0;
    EXPECT_EQ(audio->getDeviceNominalSampleRate(device, rate), kNoErr);
    EXPECT_EQ(rate, kRate);

    Counter counter;
    AudioDeviceIOProcID proc = 0;
    ASSERT_EQ(audio->createIOProcID(device, &Counter::proc, &counter, proc), kNoErr);
    ASSERT_EQ(audio->startDevice(device, proc), kNoErr);
    // Waits until more than one second of frames, 44100 of them, has reached the IO proc.
    ASSERT_TRUE(eventually([&] { return counter.frames.load() > static_cast<uint64_t>(kRate); }));
    EXPECT_EQ(counter.device.load(), device);
    EXPECT_EQ(counter.channels.load(), 2u);
    // The peak matches the tone's 0.25 amplitude within 0.01.
    EXPECT_NEAR(counter.peak.load(), 0.25f, 0.01f);

    EXPECT_EQ(audio->stopDevice(device, proc), kNoErr);
    const auto stopped = counter.frames.load();
    std::this_thread::sleep_for(100ms);
    // After stopDevice the frame count must stay put for 100 ms.
    EXPECT_EQ(counter.frames.load(), stopped);

    EXPECT_EQ(audio->destroyIOProcID(device, proc), kNoErr);
    EXPECT_EQ(audio->destroyAggregateDevice(device), kNoErr);
    EXPECT_EQ(audio->destroyProcessTap(tap), kNoErr);
    // Destroying the same tap twice fails the second time, and no tesmar_ab_tap module is left on
    // the server.
    EXPECT_NE(audio->destroyProcessTap(tap), kNoErr);
    EXPECT_EQ(server.pactl({ "list", "short", "modules" }).find("tesmar_ab_tap"), std::string::npos);

    const auto a = audio->newUUID(), b = audio->newUUID();
    // 36 characters is the textual UUID form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
}

TEST_F(PulseAudioSystemTest, ARestartedServerGetsAFreshCapture)
{
    pid_t player = server.play(tone, "spotify");
    AudioObjectID before = 0;
    ASSERT_TRUE(eventually([&] { return (before = objectOf(player)) != 0; }));
    TapDescription mixdown;
    mixdown.processes = { before };
    mixdown.uuid = audio->newUUID();
    mixdown.stereoMixdown = true;
    AudioObjectID tap = 0;
    // A stereo mix-down tap, built with no device UID set.
    ASSERT_EQ(audio->createProcessTap(mixdown, tap), kNoErr);

    // The server restarts under the running capture: the old ids and the old
    // capture are void, and a new capture can be built at once.
    ASSERT_EQ(server.restart(), "");
    player = server.play(tone, "spotify");
    AudioObjectID after = 0;
    ASSERT_TRUE(eventually([&] { return (after = objectOf(player)) != 0; }));
    // The player started after the restart gets a different process object id than before.
    EXPECT_NE(after, before);
    mixdown.processes = { before };
    // The id from before the restart no longer names a process, so the tap is refused.
    EXPECT_NE(audio->createProcessTap(mixdown, tap), kNoErr); // an id of the lost connection
    mixdown.processes = { after };
    EXPECT_EQ(audio->createProcessTap(mixdown, tap), kNoErr);
}
