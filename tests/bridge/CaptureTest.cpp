/*
 * Tests of starting a capture: how the default output and its preferred pair are read, the request
 * chain of direct or mixdown tap, aggregate device, IO callback and device start, and the
 * fallbacks inside it. Other tests check that each failing step leaves its status in the bridge
 * file and on the status row and undoes the earlier steps in reverse, how the announced sample
 * rate is chosen, and that an empty process list stops a running capture. The fixture launches the
 * app and clears the fake's log, so each test sees only the calls it causes.
 */
#include "BridgeAppFixture.h"
#include "OutputDevice.h"
#include "StatusTexts.h"

#include <cmath>
#include <limits>

namespace pelmora
{
namespace
{

using test::BridgeAppFixture;
using test::FakeAudioSystem;

constexpr OSStatus kFailure = -10851;

class Capture : public BridgeAppFixture
{
protected:
    void SetUp() override
    {
        BridgeAppFixture::SetUp();
        launch(); // nothing plays TIDAL, so the poll leaves the capture to the test
        // Drops what the launch logged, so audio.calls and the request lists start empty for the
        // test.
        audio.clearLog();
    }

    // Reads the default output on every call, so scripted device changes between starts take
    // effect.
    bool start(const std::vector<AudioObjectID>& ids = { 7, 9 }, bool mute = true)
    {
        return app->startTapForProcessIDs(ids, mute, "Spotify", readDefaultOutputDevice(audio));
    }

    // Checks both sides: the app's handles are zero, the fake has no live object, and the file
    // shows no active tap.
    void expectNothingLeft()
    {
        EXPECT_EQ(app->getTapID(), 0u);
        EXPECT_EQ(app->getAggregateDeviceID(), 0u);
        EXPECT_EQ(app->getIOProcID(), 0u);
        EXPECT_EQ(audio.liveTaps() + audio.liveAggregates() + audio.liveIOProcs(), 0u);
        EXPECT_EQ(file->tapActive, 0u);
        EXPECT_EQ(file->tappedProcessCount, 0u);
    }
};

TEST(OutputDevice, DefaultOutputAndPreferredPair)
{
    struct Case
    {
        const char* what;
        std::function<void(FakeAudioSystem&)> script;
        OutputDeviceInfo expected;
    };
    // The preferred pair is reported 1-based and stored 0-based: (3, 4) gives (2, 3). A pair of 0
    // or an unreadable pair gives (0, 1), an unreadable UID keeps the pair with an empty UID, and
    // a missing or unreadable default device gives an empty OutputDeviceInfo.
    const Case cases[] = {
        { "channels 3 and 4",
          [](FakeAudioSystem& a)
          {
              a.addDevice(5, "UID-5", 3, 4);
              a.defaultOutput = 5;
          },
          { 5, "UID-5", 2, 3 } },
        { "channels reported as 0",
          [](FakeAudioSystem& a)
          {
              a.addDevice(5, "UID-5", 0, 0);
              a.defaultOutput = 5;
          },
          { 5, "UID-5", 0, 1 } },
        { "no default device", [](FakeAudioSystem& a) { a.addDevice(5, "UID-5", 3, 4); }, {} },
        { "default device unreadable",
          [](FakeAudioSystem& a)
          {
              a.addDevice(5, "UID-5", 3, 4);
              a.defaultOutput = 5;
              a.defaultOutputStatus = kFailure;
          },
          {} },
        { "UID unreadable, pair still read",
          [](FakeAudioSystem& a)
          {
              a.addDevice(5, "UID-5", 5, 6).uidStatus = kFailure;
              a.defaultOutput = 5;
          },
          { 5, "", 4, 5 } },
        { "pair unreadable",
          [](FakeAudioSystem& a)
          {
              a.addDevice(5, "UID-5", 5, 6).channelsStatus = kFailure;
              a.defaultOutput = 5;
          },
          { 5, "UID-5", 0, 1 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh fake for each case, so no script leaks into the next.
        FakeAudioSystem audio;
        c.script(audio);
        EXPECT_EQ(readDefaultOutputDevice(audio), c.expected);
    }
}

TEST_F(Capture, DirectTapOnTheOutputCarriesItsPreferredPair)
{
    audio.devices[0].preferredLeft = 3;
    audio.devices[0].preferredRight = 4;
    ASSERT_TRUE(start({ 7, 9 }, true));

    // Without a failure the chain is exactly one of each step, in this order.
    EXPECT_EQ(audio.calls, (std::vector<std::string> { "createProcessTap direct", "createAggregateDevice",
                                                       "createIOProcID", "startDevice" }));
    ASSERT_EQ(audio.tapRequests.size(), 1u);
    const auto& tap = audio.tapRequests[0];
    EXPECT_EQ(tap.name, "Tesmar AB Direct Process Tap");
    EXPECT_EQ(tap.processes, (std::vector<AudioObjectID> { 7, 9 }));
    EXPECT_EQ(tap.deviceUID, "Speakers-UID");
    EXPECT_EQ(tap.deviceStream, 0u);
    EXPECT_FALSE(tap.stereoMixdown);
    EXPECT_TRUE(tap.isPrivate);
    EXPECT_EQ(tap.muteBehavior, TapMuteBehavior::mutedWhenTapped);

    ASSERT_EQ(audio.aggregateRequests.size(), 1u);
    const auto& aggregate = audio.aggregateRequests[0];
    EXPECT_EQ(aggregate.name, "Tesmar AB Tap Aggregate");
    EXPECT_FALSE(aggregate.uid.empty());
    // The aggregate gets its own UID and names the tap by the tap's UUID.
    EXPECT_NE(aggregate.uid, tap.uuid);
    ASSERT_EQ(aggregate.taps.size(), 1u);
    EXPECT_EQ(aggregate.taps[0].uid, tap.uuid);
    EXPECT_TRUE(aggregate.taps[0].driftCompensation);
    EXPECT_TRUE(aggregate.tapAutoStart);
    EXPECT_TRUE(aggregate.isPrivate);
    // The first aggregate attempt holds the tap alone, with no output device as subdevice.
    EXPECT_FALSE(aggregate.stacked);
    EXPECT_TRUE(aggregate.mainSubdeviceUID.empty());
    EXPECT_TRUE(aggregate.subdeviceUIDs.empty());

    // The fake's default tap format is 48000 Hz.
    EXPECT_EQ(file->sampleRate, 48000);
    EXPECT_EQ(file->tappedProcessCount, 2u);
    EXPECT_EQ(file->lastError, 0);
    EXPECT_EQ(file->tapActive, 1u);
    EXPECT_EQ(statusText(), "Tapping Spotify (2 proc)");

    // The running callback copies source channels 2 and 3 of a 4-channel cycle.
    const float cycle[] = { 0.f, 1.f, 2.f, 3.f, 10.f, 11.f, 12.f, 13.f };
    // 8 floats over 4 channels is 2 frames; with pair (3, 4), frame 0 gives 2 and 3 and frame 1
    // gives 12 and 13.
    const AudioBuffer buffer { 4, sizeof(cycle), cycle };
    const uint64_t before = file->writeIndex;
    ASSERT_TRUE(audio.deliver({ 1, &buffer }));
    EXPECT_EQ(file->writeIndex, before + 2);
    EXPECT_EQ(file->ring[before & kRingMask][0], 2.f);
    EXPECT_EQ(file->ring[before & kRingMask][1], 3.f);
    EXPECT_EQ(file->ring[(before + 1) & kRingMask][1], 13.f);
}

TEST_F(Capture, MixdownTapWhenTheDirectTapFailsOrNoUIDIsKnown)
{
    audio.devices[0].preferredLeft = 3;
    audio.devices[0].preferredRight = 4;
    // The failed direct request is still recorded, so the mixdown is the second request.
    audio.directTapResult.status = kFailure;
    ASSERT_TRUE(start({ 7 }, false));
    ASSERT_EQ(audio.tapRequests.size(), 2u);
    const auto& mixdown = audio.tapRequests[1];
    EXPECT_EQ(mixdown.name, "Tesmar AB Mixdown Process Tap");
    EXPECT_TRUE(mixdown.stereoMixdown);
    EXPECT_EQ(mixdown.muteBehavior, TapMuteBehavior::unmuted);
    EXPECT_NE(mixdown.uuid, audio.tapRequests[0].uuid);
    EXPECT_EQ(audio.aggregateRequests[0].taps[0].uid, mixdown.uuid);
    // A mixdown is stereo, so channels 0 and 1 are used whatever the device's preferred pair (3,
    // 4).
    EXPECT_EQ(app->getCallbackContext().leftChannel.load(), 0u);
    EXPECT_EQ(app->getCallbackContext().rightChannel.load(), 1u);

    // A direct tap that answers without an object is a failure as well.
    audio.clearLog();
    audio.directTapResult = { kNoErr, true };
    ASSERT_TRUE(start());
    EXPECT_EQ(audio.tapRequests.size(), 2u);

    // No UID: the direct tap is not tried.
    audio.clearLog();
    audio.directTapResult = {};
    audio.devices[0].uid.clear();
    ASSERT_TRUE(start());
    ASSERT_EQ(audio.tapRequests.size(), 1u);
    EXPECT_TRUE(audio.tapRequests[0].stereoMixdown);

    audio.clearLog();
    // No default device at all: the mixdown is still made and reads channels 0 and 1.
    audio.defaultOutput = 0;
    ASSERT_TRUE(start());
    ASSERT_EQ(audio.tapRequests.size(), 1u);
    EXPECT_TRUE(audio.tapRequests[0].stereoMixdown);
    EXPECT_EQ(app->getCallbackContext().leftChannel.load(), 0u);
    EXPECT_EQ(app->getCallbackContext().rightChannel.load(), 1u);
}

TEST_F(Capture, AggregateRetriesWithTheOutputDeviceAsMain)
{
    // Only the first attempt fails; the fake answers the second, with a subdevice, from
    // aggregateSubdeviceResult.
    audio.aggregateResult.status = kFailure;
    ASSERT_TRUE(start());
    ASSERT_EQ(audio.aggregateRequests.size(), 2u);
    const auto& second = audio.aggregateRequests[1];
    EXPECT_EQ(second.mainSubdeviceUID, "Speakers-UID");
    EXPECT_EQ(second.subdeviceUIDs, std::vector<std::string> { "Speakers-UID" });
    EXPECT_NE(second.uid, audio.aggregateRequests[0].uid);
    // The retry reuses the tap; it is not made again.
    EXPECT_EQ(second.taps[0].uid, audio.tapRequests[0].uuid);
    EXPECT_EQ(second.name, "Tesmar AB Tap Aggregate");
    EXPECT_EQ(file->tapActive, 1u);
}

TEST_F(Capture, EachFailingStepReportsItsStatusAndCleansUpInOrder)
{
    struct Case
    {
        const char* what;
        std::function<void(FakeAudioSystem&)> script;
        OSStatus lastError;
        std::string status;
        // For tap failures nothing was made, so no cleanup call follows.
        std::vector<std::string> cleanUp; // calls after the failing one
    };
    const Case cases[] = {
        { "both taps fail",
          [](FakeAudioSystem& a)
          {
              a.directTapResult.status = -1;
              a.mixdownTapResult.status = 560492391;
          },
          560492391,
          "Tap denied/error (OSStatus 560492391) \xE2\x80\x94 check System Audio permission",
          {} },
        { "mixdown tap without an object",
          [](FakeAudioSystem& a)
          {
              a.directTapResult.status = -1;
              a.mixdownTapResult.noObject = true;
          },
          0,
          "Tap denied/error (OSStatus 0) \xE2\x80\x94 check System Audio permission",
          {} },
        { "both aggregate attempts fail",
          [](FakeAudioSystem& a)
          {
              a.aggregateResult.status = -2;
              a.aggregateSubdeviceResult.status = -3;
          },
          -3,
          "Aggregate device failed (OSStatus -3)",
          { "destroyProcessTap" } },
        { "aggregate without an object",
          [](FakeAudioSystem& a)
          {
              a.aggregateResult.noObject = true;
              a.aggregateSubdeviceResult.noObject = true;
          },
          0,
          "Aggregate device failed (OSStatus 0)",
          { "destroyProcessTap" } },
        { "IO callback registration",
          [](FakeAudioSystem& a) { a.ioProcResult.status = 1852797029; },
          1852797029,
          "IOProc failed (OSStatus 1852797029)",
          { "destroyAggregateDevice", "destroyProcessTap" } },
        { "IO callback without a registration",
          [](FakeAudioSystem& a) { a.ioProcResult.noObject = true; },
          0,
          "IOProc failed (OSStatus 0)",
          { "destroyAggregateDevice", "destroyProcessTap" } },
        { "device start",
          [](FakeAudioSystem& a) { a.startResult = 1937010544; },
          1937010544,
          "AudioDeviceStart failed (OSStatus 1937010544)",
          { "stopDevice", "destroyIOProcID", "destroyAggregateDevice", "destroyProcessTap" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The fixture's fake lives across cases, so every scripted result is reset first.
        audio.directTapResult = audio.mixdownTapResult = audio.aggregateResult = audio.aggregateSubdeviceResult =
            audio.ioProcResult = {};
        audio.startResult = kNoErr;
        c.script(audio);
        // A value no case expects proves each failure writes lastError, including 0 for the cases
        // that get no object.
        storeField(file->lastError, 12345);
        audio.clearLog();

        EXPECT_FALSE(start());
        EXPECT_EQ(file->lastError, c.lastError);
        EXPECT_EQ(statusText(), c.status);
        EXPECT_EQ(ui.statusRow, "Status: " + c.status);
        expectNothingLeft();

        // The cleanup starts at the first call that neither starts with "create" nor is
        // "startDevice"; rfind with position 0 tests only the prefix. A failed start is followed
        // by stopDevice and then the other destroys in reverse order of creation.
        const auto failing =
            std::find_if(audio.calls.begin(), audio.calls.end(),
                         [](const std::string& s) { return s.rfind("create", 0) != 0 && s != "startDevice"; });
        EXPECT_EQ(std::vector<std::string>(failing, audio.calls.end()), c.cleanUp);
    }
}

TEST_F(Capture, AnnouncedRateComesFromTheTapOrTheAggregateAndIsNeverGuessed)
{
    struct Case
    {
        const char* what;
        StreamFormat format;
        OSStatus formatStatus;
        double nominal;
        OSStatus nominalStatus;
        int32_t expected;
    };
    // The tap rate is rounded half away from zero (44100.5 gives 44101). A tap rate of 0, a
    // non-finite one or an unreadable format falls back to the aggregate's nominal rate; if that
    // is unreadable or non-finite, 0 is announced. A tap rate of 1e12 with an unreadable aggregate
    // also gives 0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        { "tap rate", { 44100.0 }, kNoErr, 96000.0, kNoErr, 44100 },
        { "halves round away from zero", { 44100.5 }, kNoErr, 96000.0, kNoErr, 44101 },
        { "tap at 0 Hz takes the aggregate's rate", { 0.0 }, kNoErr, 96000.0, kNoErr, 96000 },
        { "tap at 0 Hz, aggregate unreadable", { 0.0 }, kNoErr, 96000.0, kFailure, 0 },
        { "format unreadable takes the aggregate's rate", {}, kFailure, 44100.0, kNoErr, 44100 },
        { "nothing readable is announced as unknown", {}, kFailure, 44100.0, kFailure, 0 },
        { "non-finite tap rate", { nan }, kNoErr, 88200.0, kNoErr, 88200 },
        { "non-finite aggregate rate", { 0.0 }, kNoErr, nan, kNoErr, 0 },
        { "huge tap rate", { 1e12 }, kNoErr, 0.0, kFailure, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        audio.tapFormat = c.format;
        audio.tapFormatStatus = c.formatStatus;
        audio.aggregateNominalRate = c.nominal;
        audio.aggregateRateStatus = c.nominalStatus;
        // Presets 1 so each start must write the rate, 0 included.
        storeField(file->sampleRate, 1);
        ASSERT_TRUE(start());
        EXPECT_EQ(file->sampleRate, c.expected);
    }
}

TEST_F(Capture, EmptyProcessListStopsAndWritesNoStatus)
{
    ASSERT_TRUE(start());
    const auto rows = ui.statusRows.size();
    audio.clearLog();
    // An empty list is a stop: the running capture's one tap is destroyed, false comes back and no
    // status row is added.
    EXPECT_FALSE(app->startTapForProcessIDs({}, true, "Spotify", readDefaultOutputDevice(audio)));
    EXPECT_EQ(ui.statusRows.size(), rows);
    EXPECT_EQ(tapsDestroyed(), 1);
    expectNothingLeft();
}

} // namespace
} // namespace pelmora
