// A stand-in .m4a decoder module that needs no FFmpeg: it claims every file as
// one second of 44.1 kHz stereo at a constant 0.25. Built for the current API
// version and for the ones either side of it (FAKE_M4A_VERSION_OFFSET), so the
// tests can offer the loader modules it must refuse and one it accepts, which
// shows that the stand-in itself would work.
#include "M4aModuleApi.h"

#include <algorithm>

namespace
{
struct PelmoraM4aDecoderStub
{
    int unused;
} stub;

PelmoraM4aDecoder* open(const PelmoraM4aSource*, double, PelmoraM4aInfo* info)
{
    info->sampleRate = 44100.0;
    info->numChannels = 2;
    info->lengthInSamples = 44100;
    return reinterpret_cast<PelmoraM4aDecoder*>(&stub);
}

int64_t read(PelmoraM4aDecoder*, float* const* dest, int numDest, int64_t start, int n)
{
    const int64_t held = start >= 44100 ? 0 : std::min<int64_t>(n, 44100 - start);
    for (int c = 0; c < numDest; ++c)
        if (dest[c] != nullptr)
            for (int i = 0; i < n; ++i)
                dest[c][i] = i < held ? 0.25f : 0.0f;
    return held;
}

void close(PelmoraM4aDecoder*) {}

const PelmoraM4aApi api { PELMORA_M4A_API_VERSION + FAKE_M4A_VERSION_OFFSET, open, read, close };
} // namespace

extern "C" __attribute__((visibility("default"))) const PelmoraM4aApi* pelmoraM4aApi() { return &api; }
