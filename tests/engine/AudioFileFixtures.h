#pragma once

// Audio files made on the spot with the framework's writers, in a temporary
// folder that goes away with the fixture.

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace pelmora::test
{

class TempFolder
{
public:
    // mkdtemp, not a "nonexistent" name: ctest runs test processes in parallel,
    // and two of them could pick and then delete the same folder.
    TempFolder() : dir(makeUniqueDir()) {}
    ~TempFolder() { dir.deleteRecursively(); }
    juce::File file(const juce::String& name) const { return dir.getChildFile(name); }
    const juce::File dir;

private:
    static juce::File makeUniqueDir()
    {
        auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                           .getChildFile("tesmar-files-XXXXXX")
                           .getFullPathName()
                           .toStdString();
        if (mkdtemp(pattern.data()) == nullptr)
            return {};
        return juce::File(pattern);
    }
};

/** Sample generator: (channel, frame) -> value. */
using SampleFn = std::function<float(int, juce::int64)>;

inline SampleFn sine(double freq, double rate, float amp = 0.5f)
{
    return [=](int, juce::int64 i)
    { return amp * (float) std::sin(2.0 * juce::MathConstants<double>::pi * freq * (double) i / rate); };
}

/** Writes `frames` frames in blocks, so long files cost little memory. */
inline bool writeAudio(juce::AudioFormat& format, const juce::File& f, double rate, int channels, juce::int64 frames,
                       const SampleFn& fn, int bits = 16, int quality = 0)
{
    f.deleteFile();
    auto* out = new juce::FileOutputStream(f);
    if (out->failedToOpen())
    {
        delete out;
        return false;
    }
    std::unique_ptr<juce::AudioFormatWriter> w(
        format.createWriterFor(out, rate, (unsigned) channels, bits, {}, quality));
    if (w == nullptr)
    {
        delete out;
        return false;
    }
    constexpr int kBlock = 8192;
    juce::AudioBuffer<float> buf(channels, kBlock);
    for (juce::int64 pos = 0; pos < frames; pos += kBlock)
    {
        const int n = (int) std::min<juce::int64>(kBlock, frames - pos);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                buf.setSample(c, i, fn(c, pos + i));
        if (! w->writeFromAudioSampleBuffer(buf, 0, n))
            return false;
    }
    return true;
}

inline bool writeWav(const juce::File& f, double rate, int channels, juce::int64 frames, const SampleFn& fn,
                     int bits = 16)
{
    juce::WavAudioFormat wav;
    return writeAudio(wav, f, rate, channels, frames, fn, bits);
}

// Fixtures in formats the framework cannot write are encoded with the ffmpeg
// program from WAV files the tests write.
inline juce::String ffmpegPath()
{
    for (auto* p : { "/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg" })
        if (juce::File(p).existsAsFile())
            return p;
    return {};
}

// Output to /dev/null: an unread pipe could stall the encoder.
inline bool run(const juce::StringArray& args)
{
    juce::ChildProcess p;
    return p.start(args, 0) && p.waitForProcessToFinish(180000) && p.getExitCode() == 0;
}

inline bool encode(const juce::File& wav, const juce::File& out, juce::StringArray codecArgs)
{
    juce::StringArray args { ffmpegPath(), "-nostdin", "-v", "error", "-y", "-i", wav.getFullPathName() };
    args.addArray(codecArgs);
    args.add(out.getFullPathName());
    return run(args) && out.getSize() > 0;
}

// Runs `work` on a thread of its own; a hang past `seconds` ends the test
// program, since a stuck decode cannot be stopped from outside.
template <typename Work>
void withinDeadline(double seconds, const std::string& what, Work&& work)
{
    std::packaged_task<void()> task(std::forward<Work>(work));
    auto done = task.get_future();
    std::thread worker(std::move(task));
    if (done.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready)
    {
        std::printf("HANG: %s did not end within %.0f s\n", what.c_str(), seconds);
        std::fflush(stdout);
        std::_Exit(1);
    }
    worker.join();
    done.get();
}

#define REQUIRE_FFMPEG()                                                                                               \
    if (pelmora::test::ffmpegPath().isEmpty())                                                                         \
    GTEST_SKIP() << "the ffmpeg program makes the fixtures; install ffmpeg"

// Sets every media header's duration (version 0 boxes) of an MP4 file to `ticks`.
inline bool patchDurations(const juce::File& f, uint32_t ticks = 0xffffffff)
{
    juce::MemoryBlock data;
    if (! f.loadFileAsData(data))
        return false;
    auto* bytes = static_cast<unsigned char*>(data.getData());
    int patched = 0;
    for (size_t i = 0; i + 24 <= data.getSize(); ++i)
        if ((std::memcmp(bytes + i, "mdhd", 4) == 0 || std::memcmp(bytes + i, "mvhd", 4) == 0) && bytes[i + 4] == 0)
        {
            // After version/flags, two times and the timescale.
            for (int k = 0; k < 4; ++k)
                bytes[i + 20 + (size_t) k] = (unsigned char) (ticks >> (24 - 8 * k));
            ++patched;
        }
    return patched > 0 && f.replaceWithData(data.getData(), data.getSize());
}

} // namespace pelmora::test
