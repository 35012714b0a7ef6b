#pragma once

#include "BridgeTestSupport.h"
#include "FakePlatform.h"
#include "PelmoraBridgeApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace pelmora::test
{

/** A launched bridge on a scratch file, with fakes for every platform layer;
    the test plays the plug-in's part by writing the control fields. */
class BridgeAppFixture : public ::testing::Test
{
protected:
    static constexpr AudioObjectID kSpeakers = 50;

    void SetUp() override
    {
        audio.addDevice(kSpeakers, "Speakers-UID");
        audio.defaultOutput = kSpeakers;
    }

    void launch()
    {
        app = std::make_unique<PelmoraBridgeApp>(audio, ws, ui, loop, tmp.path);
        app->applicationDidFinishLaunching();
        file = app->getSharedFile();
        ASSERT_NE(file, nullptr);
    }

    /** The plug-in's source choice: the id, then the counter. */
    void choose(const std::string& id) { writeTargetFilter(*file, id); }

    /** The plug-in's mute sync: the flag, then the counter. */
    void setMuteFromPlugin(bool on) { writeMuteDirect(*file, on); }

    /** Launch, choose Spotify and let one poll start its capture. */
    void launchCapturingSpotify()
    {
        audio.addProcess(10, 1010, "com.spotify.client", true);
        launch();
        choose("spotify");
        loop.tick();
        ASSERT_NE(app->getTapID(), 0u);
        audio.clearLog();
    }

    int calls(const std::string& prefix) const
    {
        return static_cast<int>(std::count_if(audio.calls.begin(), audio.calls.end(),
                                              [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
    int tapsCreated() const { return calls("createProcessTap"); }
    int tapsDestroyed() const { return calls("destroyProcessTap"); }

    std::string statusText() const { return readTextField(file->statusText, kStatusBytes); }

    FakeAudioSystem audio;
    FakeWorkspace ws;
    FakeStatusUi ui;
    FakeRunLoop loop;
    TempBridgeFile tmp;
    std::unique_ptr<PelmoraBridgeApp> app;
    SharedAudioBridge* file = nullptr;
};

} // namespace pelmora::test
