#pragma once

// The rules by which the plug-in and the bridge application share the mapped
// file. Everything read from the file is treated as untrusted: the other side
// may be a different build, may have crashed mid-write, or the file may have
// been scribbled on. The reading helpers below are the one place where counts
// are clamped, text is bounded and made valid, and samples are made finite.

#include "SharedAudioBridge.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace pelmora
{

// ---- Atomic access to fields of the mapping --------------------------------

template <typename T>
inline T loadField(const T& field, std::memory_order order = std::memory_order_relaxed) noexcept
{
    return std::atomic_ref<T>(const_cast<T&>(field)).load(order);
}

template <typename T>
inline void storeField(T& field, std::type_identity_t<T> value,
                       std::memory_order order = std::memory_order_relaxed) noexcept
{
    std::atomic_ref<T>(field).store(value, order);
}

/** Copies bytes into / out of the mapping with relaxed atomic accesses, so a
    concurrent peer is a benign race rather than undefined behaviour. */
void copyToShared(void* sharedDst, const void* src, size_t bytes) noexcept;
void copyFromShared(void* dst, const void* sharedSrc, size_t bytes) noexcept;

// ---- Header -----------------------------------------------------------------

/** True when the file carries our magic and layout version. Checked wherever
    the mapping is used, since another process may rewrite the file at any time. */
bool hasValidHeader(const SharedAudioBridge& b) noexcept;

/** Writes the initial contents: all zero, then the defaults, and the magic and
    version last so a peer never sees a valid header over stale fields. */
void initialiseBridge(SharedAudioBridge& b) noexcept;

// ---- Text fields ------------------------------------------------------------

/** Largest prefix length <= maxBytes that does not end inside a UTF-8 sequence. */
size_t utf8CutLength(std::string_view text, size_t maxBytes) noexcept;

/** Zeroes the field, then copies at most width - 1 bytes of text, cut at a
    character boundary. The last byte of the field always stays 0. */
void writeTextField(char* field, size_t width, std::string_view text) noexcept;

/** The field's text up to its first 0 byte (never past width), with every
    invalid UTF-8 sequence replaced by U+FFFD. */
std::string readTextField(const char* field, size_t width);

/** Makes a private copy of a text field safe in place: terminated within the
    field and valid UTF-8 (invalid bytes become '?', so the length is kept). */
void sanitiseTextInPlace(char* field, size_t width) noexcept;

/** Removes leading and trailing ASCII white space. */
std::string trimWhitespace(std::string_view text);

// ---- Application list (sequence lock; one writer, any number of readers) -----

/** Fills an entry the way the writer publishes it: zeroed, then the fields. */
BridgeAppEntry makeAppEntry(std::string_view label, std::string_view id, int32_t processCount, bool active) noexcept;

/** Publishes count entries (at most kMaxApps). A counter left odd by a writer
    that died mid-write is first rounded up to even, so the parity stays right. */
void publishAppList(SharedAudioBridge& b, const BridgeAppEntry* entries, int count) noexcept;

/** Reads the list into out (room for kMaxApps entries) under the sequence
    lock, at most maxTries attempts. Returns the number of entries accepted;
    0 when every attempt met a writer. Accepted entries are sanitised. */
int readAppList(const SharedAudioBridge& b, BridgeAppEntry* out, int maxTries = 3) noexcept;

// ---- Control fields and the command counter ---------------------------------

/** Atomically increments commandSeq; returns the new value. */
uint32_t bumpCommandSeq(SharedAudioBridge& b) noexcept;
uint32_t readCommandSeq(const SharedAudioBridge& b) noexcept;

/** Writes targetFilter completely, then increments commandSeq. */
void writeTargetFilter(SharedAudioBridge& b, std::string_view id) noexcept;
/** targetFilter as text, trimmed; empty when unset. */
std::string readTargetFilter(const SharedAudioBridge& b);

/** Writes muteDirect (0 or 1), then increments commandSeq. */
void writeMuteDirect(SharedAudioBridge& b, bool mute) noexcept;
/** Any non-zero value reads as muted. */
bool readMuteDirect(const SharedAudioBridge& b) noexcept;

// ---- Audio ring (single producer) -------------------------------------------

/** Producer side: copies frames (interleaved stereo) into the ring after
    writeIndex, then publishes the new writeIndex with release order.
    Real-time safe. */
void writeRingFrames(SharedAudioBridge& b, const float* interleaved, uint32_t frames) noexcept;

/** writeIndex with acquire order: frames behind it are complete. */
inline uint64_t loadWriteIndex(const SharedAudioBridge& b) noexcept
{
    return loadField(b.writeIndex, std::memory_order_acquire);
}

/** Largest sample magnitude a reader accepts (+30 dBFS); anything beyond,
    and anything non-finite, reads as 0. */
constexpr float kMaxSampleMagnitude = 32.0f;

inline float sanitiseSample(float x) noexcept
{
    // NaN fails the comparison, infinities exceed the bound.
    return (x >= -kMaxSampleMagnitude && x <= kMaxSampleMagnitude) ? x : 0.0f;
}

/** One ring sample (channel 0 or 1) at absolute frame position, sanitised. */
inline float readRingSample(const SharedAudioBridge& b, uint64_t frame, int channel) noexcept
{
    return sanitiseSample(loadField(b.ring[frame & kRingMask][channel]));
}

// ---- Liveness and status ------------------------------------------------------

/** Milliseconds since 1970 from the system wall clock. */
int64_t wallClockMs() noexcept;

/** Heartbeat not 0 and strictly less than the window away from now, in either
    direction. Safe for any pair of values. */
bool isHeartbeatAlive(int64_t heartbeatMs, int64_t nowMs) noexcept;

/** The bridge's state as a reader may use it, sanitised. */
struct BridgeStateView
{
    bool headerValid = false;
    bool alive = false;
    bool streamActive = false;
    int sampleRate = 0;
    int tappedProcessCount = 0;
    int lastError = 0;
    std::string statusText;   // trimmed, valid UTF-8; empty unless alive
    std::string targetFilter; // trimmed, valid UTF-8
};

BridgeStateView readBridgeState(const SharedAudioBridge& b, int64_t nowMs);

// ---- Bridge-side writers of the status fields --------------------------------

void writeHeartbeat(SharedAudioBridge& b, int64_t ms) noexcept;
void writeStatusText(SharedAudioBridge& b, std::string_view text) noexcept;

} // namespace pelmora
