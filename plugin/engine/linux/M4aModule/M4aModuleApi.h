#pragma once

// The plain C boundary between the plug-in and its .m4a decoder module, the
// one piece that links FFmpeg. The plug-in loads the module with dlopen when
// the first .m4a is opened, so hosts that never see one never load FFmpeg.

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define PELMORA_M4A_API_VERSION 2

/** The file, read through the plug-in's own stream. */
typedef struct PelmoraM4aSource
{
    void* opaque;
    /** Bytes read into buf, 0 at the end. */
    int (*read)(void* opaque, uint8_t* buf, int size);
    /** Moves to an absolute byte position; 0 on success. */
    int (*setPosition)(void* opaque, int64_t position);
    int64_t (*getPosition)(void* opaque);
    /** Total length in bytes, or -1 when unknown. */
    int64_t (*getTotalLength)(void* opaque);
} PelmoraM4aSource;

typedef struct PelmoraM4aInfo
{
    double sampleRate;
    int numChannels;
    int64_t lengthInSamples;
} PelmoraM4aInfo;

typedef struct PelmoraM4aDecoder PelmoraM4aDecoder;

typedef struct PelmoraM4aApi
{
    int version;
    /** A decoder for the file, or null when it is not a readable AAC or ALAC
        track shorter than maxSeconds. The source must outlive the decoder. */
    PelmoraM4aDecoder* (*open)(const PelmoraM4aSource* source, double maxSeconds, PelmoraM4aInfo* info);
    /** Fills n samples from startSample in each non-null dest channel; what the
        file cannot give (gaps, the end, damage) is silence. Returns how many of
        the n samples lie before the end of the audio the file holds, as far as
        decoding has found it: fewer than n when that end falls in the range,
        whatever the headers claim. Never throws. */
    int64_t (*read)(PelmoraM4aDecoder* decoder, float* const* dest, int numDest, int64_t startSample, int n);
    void (*close)(PelmoraM4aDecoder* decoder);
} PelmoraM4aApi;

/** The module's one exported symbol. */
#define PELMORA_M4A_ENTRY "pelmoraM4aApi"
typedef const PelmoraM4aApi* (*PelmoraM4aEntry)(void);

#ifdef __cplusplus
}
#endif
