#pragma once

#include "EditorTestSupport.h"
#include "RecordingProcessRunner.h"
#include "ScratchFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace pelmora::test
{

/** Scripted bridge start: remembers its arguments, reports what it is told. */
struct FakeLauncher final : BridgeLauncher
{
    BridgeLaunchResult::Outcome outcome = BridgeLaunchResult::Outcome::launched;
    std::vector<std::vector<std::string>> calls;

    BridgeLaunchResult launch(const std::vector<std::string>& args) override
    {
        calls.push_back(args);
        BridgeLaunchResult r;
        r.outcome = outcome;
        if (outcome != BridgeLaunchResult::Outcome::notFound)
            r.program = "/fake/tesmar-ab-bridge";
        if (outcome == BridgeLaunchResult::Outcome::launched)
            r.pid = 4242;
        return r;
    }
};

/** An open dialog the test answers. */
struct FakeDialog final : OpenDialog
{
    int opens = 0;
    juce::String title, patterns;
    juce::File folder;
    int flags = 0;
    Completion pending;

    void open(const juce::String& t, const juce::File& f, const juce::String& p, int fl, Completion done) override
    {
        ++opens;
        title = t;
        folder = f;
        patterns = p;
        flags = fl;
        pending = std::move(done);
    }

    void answer(const juce::Array<juce::File>& files)
    {
        auto done = std::move(pending);
        pending = nullptr;
        if (done)
            done(files);
    }
};

/** A scratch folder with audio files written by the test. */
struct AudioFolder : ScratchFolder
{
    AudioFolder() : ScratchFolder("tesmar-editor-actions-") {}

    /** A constant stereo sine, 16-bit WAV. */
    juce::File tone(const juce::String& name, float amplitude, double seconds = 2.0, float hz = 440.0f,
                    double rate = 48000.0) const
    {
        const auto file = root.getChildFile(name);
        file.deleteFile();
        juce::WavAudioFormat wav;
        auto os = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(os.get(), rate, 2, 16, {}, 0));
        if (writer == nullptr)
            return {};
        os.release();
        const int n = (int) (rate * seconds);
        juce::AudioBuffer<float> b(2, n);
        for (int i = 0; i < n; ++i)
        {
            const float v = amplitude * std::sin(2.0f * juce::MathConstants<float>::pi * hz * (float) i / (float) rate);
            b.setSample(0, i, v);
            b.setSample(1, i, v);
        }
        writer->writeFromAudioSampleBuffer(b, 0, n);
        return file;
    }

    juce::File broken(const juce::String& name) const
    {
        const auto file = root.getChildFile(name);
        file.replaceWithText("not audio");
        return file;
    }

};

/** A headless editor whose bridge start and open dialog are fakes, whose
    service backend only records, and whose timer is stopped so tick counts
    stay as the actions set them. */
struct ActionRig
{
    explicit ActionRig(bool fileMode = false)
    {
        if (fileMode)
            setParam(*rig.proc, ParamIds::refInputMode, 1.0f);
        ed = &rig.open();
        ed->stopTimer();
        auto l = std::make_unique<FakeLauncher>();
        launcher = l.get();
        ed->bridgeLauncher = std::move(l);
        auto d = std::make_unique<FakeDialog>();
        dialog = d.get();
        ed->fileChooser = std::move(d);
    }

    PelmoraAudioProcessor& proc() { return *rig.proc; }

    /** Clicks as a user does: the click is posted and delivered by the message loop. */
    void click(juce::Button& b)
    {
        int clicks = 0;
        auto previous = b.onClick;
        b.onClick = [&]
        {
            ++clicks;
            if (previous)
                previous();
        };
        b.triggerClick();
        for (int i = 0; i < 200 && clicks == 0; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
        b.onClick = previous;
        ASSERT_EQ(clicks, 1) << b.getButtonText();
    }

    /** Chooses a source item as a user does, with its change notification. */
    void choose(int itemId) { ed->sourceCombo.setSelectedId(itemId, juce::sendNotificationSync); }

    /** Loads files through + LOAD and the dialog. */
    void load(const juce::Array<juce::File>& files)
    {
        click(ed->loadButton);
        dialog->answer(files);
    }

    EditorRig rig;
    ScopedRecordingBackend backend; // after the processor: its own backend stays installed under this one
    PelmoraAudioProcessorEditor* ed = nullptr;
    FakeLauncher* launcher = nullptr;
    FakeDialog* dialog = nullptr;
};

} // namespace pelmora::test
