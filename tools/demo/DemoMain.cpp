// Headless host: plays a mix (A) through the built plug-in in real-time mode
// and writes what comes out, so the main job runs without a DAW.
//
// Built twice. tesmar_demo loads the VST3 bundle as a DAW does. A restored
// state never starts the file player, and a hosted bundle offers no other way
// to press its PLAY, so with --ref tesmar_demo hands over to tesmar_demo_ref:
// the same program holding this build's processor in-process, which loads the
// reference the way a drop on the window does (append, play, switch B to File).
#if TESMAR_DEMO_IN_PROCESS
#include "M4aAudioFormat.h"
#include "PluginProcessor.h"
#else
#include "HostedPlugin.h"
#include <unistd.h>
#endif
#include "CommandLinePath.h"
#include "DemoLoudness.h"
#include "DemoParameters.h"
#include "HeldAudio.h"
#include "OutputFile.h"
#include "OutputTarget.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <sys/mman.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace
{
constexpr int kBlock = 512;

juce::AudioBuffer<float> generatedMix(double rate, int seconds)
{
    juce::AudioBuffer<float> mix(2, (int) (rate * seconds));
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (int i = 0; i < mix.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const float bass = 0.25f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 55.0 * t);
        const float lead = 0.15f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * t)
                           * (0.5f + 0.5f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 0.5 * t));
        const float n = noise(rng);
        mix.setSample(0, i, bass + lead + n);
        mix.setSample(1, i, bass + 0.8f * lead + n);
    }
    return mix;
}

// As long as the audio the file holds, like a reference in the player: a
// header that claims more does not make the demo run on in silence. `f` opens
// the file; the extension of the name it was given picks the format.
bool readWav(const juce::File& f, const std::string& name, juce::AudioBuffer<float>& out, double& rate)
{
    constexpr juce::int64 kLongest = (juce::int64) 3600 * 192000;
    juce::AudioFormatManager fm;
    fm.registerBasicFormats();
    auto* format = fm.findFormatForFileExtension(pelmora::demo::shownText(pelmora::demo::extensionOf(name)));
    auto in = format != nullptr ? f.createInputStream() : nullptr;
    std::unique_ptr<juce::AudioFormatReader> r(in != nullptr ? format->createReaderFor(in.release(), true) : nullptr);
    if (r == nullptr)
        return false;
    const double fileRate = r->sampleRate;
    std::vector<float> left, right;
    size_t n = 0;
    try
    {
        n = pelmora::decodeHeldAudio(std::move(r), f, kLongest + 1, left, right);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    if (n == 0 || n > (size_t) kLongest)
        return false;
    out.setSize(2, (int) n);
    out.copyFrom(0, 0, left.data(), (int) n);
    out.copyFrom(1, 0, right.empty() ? left.data() : right.data(), (int) n);
    rate = fileRate;
    return true;
}

/** Checks every parameter value against what its parameter takes; false after
    naming the first one that does not fit. */
template <typename Find>
bool checkParameters(const juce::StringPairArray& params, Find&& find, std::map<juce::String, float>& normalised)
{
    for (auto& key : params.getAllKeys())
    {
        auto* p = find(key);
        if (p == nullptr)
        {
            std::fprintf(stderr, "unknown parameter id: %s\n", key.toRawUTF8());
            return false;
        }
        juce::String error;
        if (! pelmora::demo::plainToNormalised(*p, key, params[key], normalised[key], error))
        {
            std::fprintf(stderr, "%s\n", error.toRawUTF8());
            return false;
        }
    }
    return true;
}

/** Runs the snapshot helper on the final state and the mix's last seconds. */
bool writeWindowPng(const juce::MemoryBlock& state, const juce::AudioBuffer<float>& mixTail, double rate,
                    const juce::File& png)
{
#ifdef TESMAR_EDITOR_SNAPSHOT
    // The helper reads the state and the mix from files that live in memory
    // and that it inherits: the picture needs no TMPDIR, and a stopped run
    // leaves nothing of them behind.
    juce::MemoryBlock mixBytes;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::MemoryOutputStream(mixBytes, false), rate, 2, 24, {}, 0));
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer(mixTail, 0, mixTail.getNumSamples()))
            return false;
    }
    int fds[2] = { -1, -1 };
    const juce::MemoryBlock* contents[2] = { &state, &mixBytes };
    bool drawn = true;
    for (int k = 0; k < 2 && drawn; ++k)
    {
        fds[k] = ::memfd_create(k == 0 ? "state" : "mix.wav", 0);
        pelmora::demo::CheckedFdStream s(fds[k]);
        drawn = fds[k] >= 0 && s.write(contents[k]->getData(), contents[k]->getSize());
    }
    juce::ChildProcess helper;
    auto passed = [&](int k) { return "/proc/self/fd/" + juce::String(fds[k]); };
    drawn = drawn
            && helper.start(juce::StringArray { TESMAR_EDITOR_SNAPSHOT, passed(0), passed(1), png.getFullPathName() });
    if (drawn)
    {
        const auto output = helper.readAllProcessOutput();
        if (output.isNotEmpty())
            std::fputs(output.toRawUTF8(), stderr);
        drawn = helper.waitForProcessToFinish(60000) && helper.getExitCode() == 0 && png.getSize() > 0;
    }
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
    return drawn;
#else
    juce::ignoreUnused(state, mixTail, rate, png);
    return false;
#endif
}

void usage()
{
    std::puts("usage: tesmar_demo [--in mix.wav] [--ref reference.wav] [--out out.wav] [--bundle path.vst3] "
              "[paramId=value ...]\n"
              "  Values are plain decimal numbers: 0/1 for switches, dB for bGainDb, an index for choices;\n"
              "  a value outside its parameter's range is refused.\n"
              "  --ref plays the file as B in File mode with auto-match on and B monitored\n"
              "  (override with sourceAB=0 or autoMatch=0), printing A, B and output loudness.");
}
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

#if TESMAR_DEMO_IN_PROCESS
    juce::File bundle;
#else
    juce::File bundle = pelmora::host::builtBundle();
#endif
    // Paths stay the bytes given; the framework gets a File only where it must open one.
    std::string inPath, refPath, outPath = "tesmar-demo-out.wav", bundlePath;
    juce::StringPairArray params;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg(argv[i]);
        const juce::String a = pelmora::demo::shownText(arg);
        auto* named = arg == "--in"       ? &inPath
                      : arg == "--ref"    ? &refPath
                      : arg == "--out"    ? &outPath
                      : arg == "--bundle" ? &bundlePath
                                          : nullptr;
        if (named != nullptr)
        {
            // Without a name the option would mean the current folder.
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
            {
                std::fprintf(stderr, "%s needs a file name after it\n", argv[i]);
                return 2;
            }
            *named = argv[++i];
        }
        else if (a.contains("="))
            params.set(a.upToFirstOccurrenceOf("=", false, false), a.fromFirstOccurrenceOf("=", false, false));
        else
        {
            usage();
            return a == "--help" ? 0 : 2;
        }
    }

    // A file the framework opens by name: its folder as the kernel resolves
    // it, and a name the framework can hold.
    const auto asNamedFile =
        [](const std::string& typed, juce::File& file, const char* action, const char* as, const char* notUtf8)
    {
        const auto named = pelmora::demo::absolutePath(typed);
        std::string physical;
        if (pelmora::demo::physicalPath(named, physical) && pelmora::demo::asFile(physical, file))
            return true;
        std::fprintf(stderr, "cannot %s %s%s: %s\n", action, pelmora::demo::shown(named).c_str(), as,
                     physical.empty() ? std::strerror(errno) : notUtf8);
        return false;
    };
    if (! bundlePath.empty()
        && ! asNamedFile(bundlePath, bundle, "load", "", "the plug-in host opens only names in UTF-8"))
        return 2;

    // Where the outputs land, through links, checked now: a missing folder or
    // a name that is not a plain file would only show after the whole run.
    const auto outNamed = pelmora::demo::absolutePath(outPath);
    const auto pngNamed = pelmora::demo::withExtension(outNamed, ".png");
    const auto outFile = pelmora::demo::shown(outNamed), pngFile = pelmora::demo::shown(pngNamed); // for messages
    pelmora::demo::OutputTarget wavTarget, pngTarget;
    for (const auto& [named, target] : { std::pair { &outNamed, &wavTarget }, std::pair { &pngNamed, &pngTarget } })
    {
        juce::String error;
        if (! pelmora::demo::resolveOutput(*named, *target, error))
        {
            std::fprintf(stderr, "cannot write %s: %s\n", pelmora::demo::shown(*named).c_str(), error.toRawUTF8());
            return 2;
        }
    }
    if (pelmora::demo::sameTarget(wavTarget, pngTarget))
    {
        std::fprintf(stderr, "refused: --out %s would write the window's picture over the WAV itself\n",
                     outFile.c_str());
        return 2;
    }
    // However it is spelt, the output must not replace the user's own file:
    // each input is opened now, and the file compared is the file read.
    pelmora::demo::InputFile inInput, refInput;
    for (const auto& [option, typed, input] :
         { std::tuple { "--in", &inPath, &inInput }, std::tuple { "--ref", &refPath, &refInput } })
    {
        if (typed->empty())
            continue;
        const auto given = pelmora::demo::absolutePath(*typed);
        if (! input->open(given))
        {
            const int err = errno;
            std::fprintf(stderr, "cannot read %s: %s\n", pelmora::demo::shown(given).c_str(),
                         err == ENOENT ? "the file does not exist" : std::strerror(err));
            return 2;
        }
        if (input->info.st_size == 0)
        {
            std::fprintf(stderr, "cannot read %s: the file is empty\n", pelmora::demo::shown(given).c_str());
            return 2;
        }
        if (pelmora::demo::writesOver(wavTarget, *input) || pelmora::demo::writesOver(pngTarget, *input))
        {
            std::fprintf(stderr, "refused: --out %s would overwrite the %s file %s\n", outFile.c_str(), option,
                         pelmora::demo::shown(given).c_str());
            return 2;
        }
    }
    // The plug-in keeps the reference by a name it saves with the session,
    // which must be one it can write and read back.
    juce::File refFile;
    if (! refPath.empty()
        && ! asNamedFile(refPath, refFile, "play", " as the reference", "the plug-in keeps only names in UTF-8"))
        return 2;

#if ! TESMAR_DEMO_IN_PROCESS
    if (! refPath.empty())
    {
        const auto inProcess =
            juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile("tesmar_demo_ref");
        std::fflush(stdout);
        ::execv(inProcess.getFullPathName().toRawUTF8(), argv);
        std::fprintf(stderr, "cannot start %s for --ref\n", inProcess.getFullPathName().toRawUTF8());
        return 1;
    }
#endif

    // The outputs are written to temporary files beside them, made now: a
    // folder that takes no file shows before the run, not after it.
    pelmora::demo::signalCleanup::install();
    pelmora::demo::OutputFile wavOut(wavTarget.path), pngOut(pngTarget.path);
#ifdef TESMAR_EDITOR_SNAPSHOT
    const bool withPng = true;
#else
    const bool withPng = false;
#endif
    for (auto* o : { &wavOut, &pngOut })
        if ((o == &wavOut || withPng) && ! o->create())
        {
            std::fprintf(stderr, "cannot write %s: %s\n", (o == &wavOut ? outFile : pngFile).c_str(),
                         o->error.toRawUTF8());
            return 2;
        }

    double rate = 48000.0;
    juce::AudioBuffer<float> mix;
    if (inInput.isOpen())
    {
        if (! readWav(inInput.viaDescriptor(), inPath, mix, rate))
        {
            std::fprintf(stderr, "cannot read %s\n", pelmora::demo::shown(pelmora::demo::absolutePath(inPath)).c_str());
            return 1;
        }
    }
    else
    {
        mix = generatedMix(rate, ! refPath.empty() ? 20 : 10);
    }

    // B as the demo measures it: the reference as decoded, repeated like the player does.
    juce::AudioBuffer<float> ref;
    double refRate = 0.0;
#if TESMAR_DEMO_IN_PROCESS
#ifdef TESMAR_M4A_MODULE
    // The processor runs in this program, not in the bundle: it takes the
    // bundle's .m4a decoder module from where the bundle was built.
    pelmora::M4aAudioFormat::useModule(juce::File(TESMAR_M4A_MODULE));
#endif
#else
    if (refInput.isOpen() && ! readWav(refInput.viaDescriptor(), refPath, ref, refRate))
    {
        std::fprintf(stderr, "cannot read %s\n", refFile.getFullPathName().toRawUTF8());
        return 1;
    }
#endif

#if TESMAR_DEMO_IN_PROCESS
    if (bundle != juce::File())
        std::printf("--bundle is ignored with --ref: the reference plays in this build's own processor\n");
    auto plugin = std::make_unique<PelmoraAudioProcessor>();
    plugin->setRateAndBufferSizeDetails(rate, kBlock);
    std::printf("plug-in: %s, this build's processor in-process\n", plugin->getName().toRawUTF8());

    if (! params.containsKey("autoMatch"))
        params.set("autoMatch", "1");
    if (! params.containsKey("sourceAB"))
        params.set("sourceAB", "1");
    std::map<juce::String, float> values;
    if (! checkParameters(
            params,
            [&](const juce::String& id) -> juce::AudioProcessorParameter* { return plugin->apvts.getParameter(id); },
            values))
        return 2;

    // Dropped on the window, a file is appended, starts playing and switches B to File.
    if (refFile != juce::File() && plugin->loadLocalReferenceFiles({ refFile }, false) != 1)
    {
        std::fprintf(stderr, "the plug-in cannot decode %s\n", refFile.getFullPathName().toRawUTF8());
        return 1;
    }
    if (refFile != juce::File())
    {
        // Measured from the player's own decode: a long file is decoded once.
        const auto& track = *plugin->filePlayer.tracks.back();
        ref.setSize(2, track.numSamples);
        ref.copyFrom(0, 0, track.left.data(), track.numSamples);
        ref.copyFrom(1, 0, track.right.data(), track.numSamples);
        refRate = track.sampleRate;
    }
    for (auto& key : params.getAllKeys())
    {
        auto* p = plugin->apvts.getParameter(key);
        p->setValueNotifyingHost(values[key]);
        std::printf("set %s = %s\n", key.toRawUTF8(), p->getCurrentValueAsText().toRawUTF8());
    }
    std::printf("reference: %s (%.0f Hz), File mode, auto-match %s, monitoring %s\n",
                refFile.getFullPathName().toRawUTF8(), refRate, params["autoMatch"] == "1" ? "on" : "off",
                params["sourceAB"] == "1" ? "B" : "A");
#else
    if (auto err = pelmora::host::checkBinaryLinks(bundle); err.isNotEmpty())
    {
        std::fprintf(stderr, "bundle does not link: %s\n", err.toRawUTF8());
        return 1;
    }

    juce::VST3PluginFormat format;
    juce::String error;
    juce::PluginDescription desc;
    auto plugin = pelmora::host::loadBundle(format, bundle, rate, kBlock, error, &desc);
    if (plugin == nullptr)
    {
        std::fprintf(stderr, "cannot load %s: %s\n", bundle.getFullPathName().toRawUTF8(), error.toRawUTF8());
        return 1;
    }
    std::printf("plug-in: %s by %s, version %s, category %s\n", desc.name.toRawUTF8(),
                desc.manufacturerName.toRawUTF8(), desc.version.toRawUTF8(), desc.category.toRawUTF8());

    std::map<juce::String, float> values;
    if (! checkParameters(
            params, [&](const juce::String& id) { return pelmora::host::findParameter(*plugin, id); }, values))
        return 2;
    for (auto& key : params.getAllKeys())
    {
        auto* p = pelmora::host::findParameter(*plugin, key);
        p->setValueNotifyingHost(values[key]);
        std::printf("set %s = %s\n", key.toRawUTF8(), p->getCurrentValueAsText().toRawUTF8());
    }

#endif

    plugin->setNonRealtime(false);
    plugin->enableAllBuses();
    plugin->prepareToPlay(rate, kBlock);

    const int total = mix.getNumSamples();
    juce::AudioBuffer<float> out(2, total);
    juce::AudioBuffer<float> block(2, kBlock);
    juce::MidiBuffer midi;
    const int perSecond = (int) rate;
    const bool withRef = ref.getNumSamples() > 0;
    pelmora::demo::LevelMeter meterA(rate), meterOut(rate);
    std::unique_ptr<pelmora::demo::LevelMeter> meterB;
    if (withRef)
        meterB = std::make_unique<pelmora::demo::LevelMeter>(refRate);
    const int refLength = std::min(ref.getNumSamples(), (int) std::floor(refRate * 900.0));
    double refPos = 0.0;
    int counted = 0, second = 0;
    std::printf("%-8s %10s %10s %10s   (%s)\n", "second", "A", withRef ? "B" : "", "out",
                pelmora::demo::LevelMeter::unit());

    for (int pos = 0; pos < total; pos += kBlock)
    {
        const int n = std::min(kBlock, total - pos);
        block.setSize(2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            block.copyFrom(c, 0, mix, c, pos, n);
        plugin->processBlock(block, midi);
        for (int c = 0; c < 2; ++c)
            out.copyFrom(c, pos, block, c, 0, n);

        meterA.add(mix.getReadPointer(0, pos), mix.getReadPointer(1, pos), n);
        meterOut.add(block.getReadPointer(0), block.getReadPointer(1), n);
        if (withRef && refLength > 0)
        {
            // The same span of the reference at its own rate, wrapping at its end.
            const double next = refPos + n * refRate / rate;
            int from = (int) std::floor(refPos) % refLength;
            for (int want = (int) (std::floor(next) - std::floor(refPos)); want > 0;)
            {
                const int take = std::min(want, refLength - from);
                meterB->add(ref.getReadPointer(0, from), ref.getReadPointer(1, from), take);
                want -= take;
                from = (from + take) % refLength;
            }
            refPos = std::fmod(next, (double) refLength);
        }

        counted += n;
        if (counted >= perSecond)
        {
            counted -= perSecond;
            const double b = withRef ? meterB->read() : 0.0;
            if (withRef)
                std::printf("second %-2d %10.2f %10.2f %10.2f\n", ++second, meterA.read(), b, meterOut.read());
            else
                std::printf("second %-2d %10.2f %10s %10.2f\n", ++second, meterA.read(), "", meterOut.read());
        }
    }
    juce::MemoryBlock finalState;
    plugin->getStateInformation(finalState);
    plugin->releaseResources();

    juce::WavAudioFormat wav;
    bool written = false;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(wavOut.stream(), rate, 2, 24, {}, 0));
        written = writer != nullptr && writer->writeFromAudioSampleBuffer(out, 0, total);
    } // the writer completes the header as it goes
    written = wavOut.finish() && written;

    // The window as it stands at the end: a hosted editor cannot be drawn
    // without a display, so a helper renders it in its own process from the
    // final state and the last four seconds of the mix.
    bool drawn = false;
    if (withPng)
    {
        const int tail = std::min(total, (int) (rate * 4.0));
        juce::AudioBuffer<float> last(2, tail);
        for (int c = 0; c < 2; ++c)
            last.copyFrom(c, 0, mix, c, total - tail, tail);
        drawn = writeWindowPng(finalState, last, rate, pngOut.tempFile());
        drawn = pngOut.finish() && drawn;
    }

    // What the run printed is written too: lines lost to a closed pipe fail it.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
    {
        std::fprintf(stderr, "cannot write to standard output: %s; nothing was replaced\n",
                     std::strerror(errno != 0 ? errno : EIO));
        return 1;
    }

    // Both or neither: a failed write leaves the earlier files as they were.
    if (! written || (withPng && ! drawn))
    {
        const auto& failed = ! written ? outFile : pngFile;
        const auto& why = ! written ? wavOut.error : pngOut.error;
        std::fprintf(stderr, "cannot write %s: %s; nothing was replaced\n", failed.c_str(),
                     why.isNotEmpty() ? why.toRawUTF8() : "the window could not be rendered");
        return 1;
    }
    bool committed = false;
    {
        // A stop waits until both are in place.
        const pelmora::demo::signalCleanup::Hold hold;
        committed = wavOut.commit() && (! withPng || pngOut.commit());
    }
    if (! committed)
    {
        std::fprintf(stderr, "cannot write %s: %s\n", outFile.c_str(), (wavOut.error + pngOut.error).toRawUTF8());
        return 1;
    }
    std::printf("wrote %s (%d frames at %.0f Hz)\n", outFile.c_str(), total, rate);
    if (withPng)
        std::printf("wrote %s (the plug-in's window)\n", pngFile.c_str());
    else
        std::fprintf(stderr, "could not render the plug-in's window\n");
    return 0;
}
