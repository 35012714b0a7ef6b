#pragma once
// What a process has mapped is process-wide: a test that checks which shared
// libraries are loaded runs its scenario in a child process of its own, the
// same test binary filtered to one test and told so by an environment variable.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

namespace pelmora::test
{

/** The libraries mapped into this process whose file names start with one of the prefixes. */
inline juce::StringArray mappedLibraries(std::initializer_list<const char*> prefixes)
{
    juce::StringArray found;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
    {
        const auto slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const auto name = juce::File(juce::String(line.substr(slash))).getFileName();
        for (const auto* prefix : prefixes)
            if (name.startsWith(prefix))
                found.addIfNotAlreadyThere(name);
    }
    return found;
}

inline juce::StringArray mappedFFmpeg() { return mappedLibraries({ "libav", "libsw" }); }

/** The ffmpeg program, which the tests use to make .m4a fixtures; none when it is not installed. */
inline juce::File ffmpegProgram()
{
    for (auto* p : { "/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg" })
        if (juce::File(p).existsAsFile())
            return juce::File(p);
    return {};
}

/** A stereo 1 kHz tone of `seconds` at `level`, written to `wav` and encoded
    from it as AAC into `m4a` with the ffmpeg program. */
inline bool makeToneM4a(const juce::File& wav, const juce::File& m4a, double rate, double seconds, float level)
{
    {
        juce::WavAudioFormat fmt;
        std::unique_ptr<juce::AudioFormatWriter> w(
            fmt.createWriterFor(new juce::FileOutputStream(wav), rate, 2, 16, {}, 0));
        if (w == nullptr)
            return false;
        juce::AudioBuffer<float> tone(2, (int) (rate * seconds));
        for (int i = 0; i < tone.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                tone.setSample(c, i,
                               level * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate));
        if (! w->writeFromAudioSampleBuffer(tone, 0, tone.getNumSamples()))
            return false;
    }
    juce::ChildProcess encoder;
    return encoder.start(juce::StringArray { ffmpegProgram().getFullPathName(), "-nostdin", "-v", "error", "-y", "-i",
                                             wav.getFullPathName(), "-c:a", "aac", "-b:a", "192k",
                                             m4a.getFullPathName() },
                         0)
           && encoder.waitForProcessToFinish(60000) && encoder.getExitCode() == 0 && m4a.getSize() > 0;
}

/** True inside the child that runs the scenario. */
inline bool inScenarioChild(const char* variable) { return std::getenv(variable) != nullptr; }

struct ScenarioRun
{
    bool finished = false; // started and ended within the time given
    juce::uint32 exitCode = 0;
    juce::String output; // standard output and error
};

/** Runs this test binary again for one test (`filter`), with `variable` set in its environment. */
inline ScenarioRun runScenarioInChild(const char* variable, const char* filter, int timeoutMs)
{
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    ::setenv(variable, "1", 1);
    juce::ChildProcess child;
    const bool started =
        child.start(juce::StringArray { self.getFullPathName(), juce::String("--gtest_filter=") + filter },
                    juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    ::unsetenv(variable);
    ScenarioRun run;
    if (! started)
        return run;
    // The output is read until the child closes it, so the reading waits on a
    // thread of its own: a child that hangs is killed at the deadline.
    std::thread reader([&] { run.output = child.readAllProcessOutput(); });
    run.finished = child.waitForProcessToFinish(timeoutMs);
    if (! run.finished)
        child.kill();
    reader.join();
    run.exitCode = child.getExitCode();
    return run;
}

} // namespace pelmora::test
