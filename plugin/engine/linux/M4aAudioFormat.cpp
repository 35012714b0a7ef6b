/*
 * Provides the framework an ".m4a" format whose readers decode through a separately loaded module.
 * A process-wide Module record, guarded by its mutex, holds the chosen file, whether loading was
 * tried, and the API table. loadModule() fills it at most once per choice, and useModule() clears
 * it for a fresh attempt. createReaderFor() gets the table, builds an M4aReader that hands the
 * module its stream through four callbacks, and opens it. Reads then pass float destination
 * pointers straight to the module's read call.
 */
#include "M4aAudioFormat.h"
#include "M4aModule/M4aModuleApi.h"

#include <dlfcn.h>

#include <mutex>
#include <vector>

namespace pelmora
{
namespace
{
struct Module
{
    std::mutex lock;
    juce::File chosen; // empty: the bundled one
    // Set before the first attempt, so a failed load is not retried until useModule resets it.
    bool tried = false;
    const PelmoraM4aApi* api = nullptr;
};

Module& module()
{
    static Module m;
    return m;
}

// Loaded once and kept: FFmpeg is never unloaded from under a host.
const PelmoraM4aApi* loadModule()
{
    auto& m = module();
    const std::lock_guard<std::mutex> guard(m.lock);
    if (m.tried)
        return m.api;
    m.tried = true;
    const auto file = m.chosen != juce::File() ? m.chosen : M4aAudioFormat::bundledModule();
    if (! file.existsAsFile())
        return nullptr;
    // RTLD_LOCAL keeps the module's symbols out of the global namespace. A successfully opened
    // handle is never closed, because m.api points into the loaded module.
    void* handle = dlopen(file.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        // Calling dlerror clears the pending error message so it does not surface at some later dl
        // call.
        dlerror(); // FFmpeg is not installed: .m4a files are not read
        return nullptr;
    }
    auto entry = reinterpret_cast<PelmoraM4aEntry>(dlsym(handle, PELMORA_M4A_ENTRY));
    const auto* api = entry != nullptr ? entry() : nullptr;
    // A module built against a different API version is closed and treated as absent.
    if (api == nullptr || api->version != PELMORA_M4A_API_VERSION)
    {
        dlclose(handle);
        return nullptr;
    }
    m.api = api;
    return api;
}

int readSource(void* opaque, uint8_t* buf, int size)
{
    // A negative stream result becomes 0, which the module treats as the end of the data.
    return std::max(0, static_cast<juce::InputStream*>(opaque)->read(buf, size));
}
int setSourcePosition(void* opaque, int64_t position)
{
    return static_cast<juce::InputStream*>(opaque)->setPosition(position) ? 0 : -1;
}
int64_t getSourcePosition(void* opaque) { return static_cast<juce::InputStream*>(opaque)->getPosition(); }
int64_t getSourceLength(void* opaque) { return static_cast<juce::InputStream*>(opaque)->getTotalLength(); }

//==============================================================================
class M4aReader final : public juce::AudioFormatReader
{
public:
    M4aReader(juce::InputStream* in, const PelmoraM4aApi& a) : juce::AudioFormatReader(in, "M4A file"), api(a)
    {
        usesFloatingPointData = true;
        // The stream pointer is passed as the opaque argument to each callback.
        source = { in, readSource, setSourcePosition, getSourcePosition, getSourceLength };
    }

    ~M4aReader() override
    {
        if (decoder != nullptr)
            api.close(decoder);
    }

    bool open()
    {
        PelmoraM4aInfo info {};
        decoder = api.open(&source, M4aAudioFormat::kMaxDurationSeconds, &info);
        if (decoder == nullptr)
            return false;
        sampleRate = info.sampleRate;
        numChannels = (unsigned int) info.numChannels;
        bitsPerSample = 32;
        lengthInSamples = info.lengthInSamples;
        return true;
    }

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        if (numSamples <= 0)
            return true;
        dest.resize((size_t) std::max(0, numDestChannels));
        // The reader declares floating-point data, so the int buffers actually hold floats, each
        // offset to the requested start.
        for (int c = 0; c < numDestChannels; ++c)
            dest[(size_t) c] = destChannels[c] != nullptr
                                   ? reinterpret_cast<float*>(destChannels[c]) + startOffsetInDestBuffer
                                   : nullptr;
        // False, like the framework's MP3 reader, when the audio ends before
        // the range does: the rest is silence the file does not hold.
        return api.read(decoder, dest.data(), numDestChannels, startSampleInFile, numSamples) == numSamples;
    }

private:
    const PelmoraM4aApi& api;
    PelmoraM4aSource source {};
    PelmoraM4aDecoder* decoder = nullptr;
    std::vector<float*> dest;
};
} // namespace

//==============================================================================
M4aAudioFormat::M4aAudioFormat() : juce::AudioFormat("M4A file", ".m4a") {}
M4aAudioFormat::~M4aAudioFormat() = default;

juce::Array<int> M4aAudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000, 176400, 192000 };
}

juce::Array<int> M4aAudioFormat::getPossibleBitDepths() { return { 16, 24, 32 }; }

juce::File M4aAudioFormat::bundledModule()
{
    Dl_info info {};
    // Looks up the shared object holding this very function. For example, .../Contents/a/p.so
    // gives .../Contents/Resources/ followed by kModuleName.
    if (dladdr(reinterpret_cast<const void*>(&M4aAudioFormat::bundledModule), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return juce::File(juce::String::fromUTF8(info.dli_fname))
        .getParentDirectory()
        .getSiblingFile("Resources")
        .getChildFile(kModuleName);
}

void M4aAudioFormat::useModule(const juce::File& file)
{
    auto& m = module();
    const std::lock_guard<std::mutex> guard(m.lock);
    m.chosen = file;
    // Any previously loaded module stays mapped, and readers created from it keep using its table.
    m.tried = false;
    m.api = nullptr;
}

bool M4aAudioFormat::isModuleLoaded()
{
    auto& m = module();
    const std::lock_guard<std::mutex> guard(m.lock);
    // True only after a load has succeeded since the last useModule.
    return m.api != nullptr;
}

juce::AudioFormatReader* M4aAudioFormat::createReaderFor(juce::InputStream* sourceStream,
                                                         bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;
    const auto* api = loadModule();
    if (api == nullptr)
    {
        if (deleteStreamIfOpeningFails)
            delete sourceStream;
        return nullptr;
    }
    auto reader = std::make_unique<M4aReader>(sourceStream, *api);
    if (reader->open())
        return reader.release();
    // The base reader deletes its input when destroyed, so clearing it here leaves the stream with
    // the caller when the reader is discarded.
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr; // the caller keeps its stream
    return nullptr;
}

} // namespace pelmora
