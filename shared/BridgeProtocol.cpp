/*
 * Reads and writes one memory block shared by two processes. Every access goes through per-field
 * or per-8-byte-word atomic loads and stores, since the peer may change any byte at any time.
 * initialiseBridge zeroes the block and publishes the magic and version word last with release
 * order, and readers check that header with acquire before trusting anything. The app list is
 * guarded by a sequence counter that is odd while a write is in progress. Settings writes bump a
 * command counter the peer can watch, and audio frames go into a ring whose write index is
 * published after the samples. Text fields are cut on UTF-8 boundaries when written and repaired
 * when read.
 */
#include "BridgeProtocol.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

namespace pelmora
{

namespace
{
constexpr const char* kInitialTargetFilter = "tidal";
constexpr const char* kInitialStatusText = "Waiting for Tesmar AB Bridge...";

// Whole 8-byte words of the mapping, whatever fields they overlay.
using AliasedWord = uint64_t __attribute__((may_alias));

void storeWord(void* p, uint64_t v, int order = __ATOMIC_RELAXED) noexcept
{
    __atomic_store_n(static_cast<AliasedWord*>(p), v, order);
}

uint64_t loadWord(const void* p) noexcept
{
    return __atomic_load_n(static_cast<const AliasedWord*>(p), __ATOMIC_RELAXED);
}

bool isAligned(const void* p, size_t alignment) noexcept
{
    return (reinterpret_cast<uintptr_t>(p) & (alignment - 1)) == 0;
}

/** Length of the valid UTF-8 sequence starting at p (1..4), or 0 when the
    bytes there are not a valid sequence (overlong, surrogate, > U+10FFFF,
    truncated, stray continuation byte). */
size_t validSequenceLength(const unsigned char* p, size_t avail) noexcept
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;

    size_t len;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF)
    {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    }
    else if (c >= 0xF0 && c <= 0xF4)
    {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    }
    else
        return 0;

    if (avail < len || p[1] < lo || p[1] > hi)
        return 0;
    for (size_t k = 2; k < len; ++k)
        if ((p[k] & 0xC0) != 0x80)
            return 0;
    return len;
}

size_t boundedLength(const char* text, size_t width) noexcept
{
    const void* nul = std::memchr(text, 0, width);
    return nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : width;
}

bool isAsciiSpace(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
} // namespace

void copyToShared(void* sharedDst, const void* src, size_t bytes) noexcept
{
    auto* d = static_cast<unsigned char*>(sharedDst);
    auto* s = static_cast<const unsigned char*>(src);
    // Example: 20 bytes to an address 5 past an 8-byte boundary go as 3 single bytes, two 8-byte
    // words, then 1 tail byte.
    while (bytes > 0 && ! isAligned(d, 8))
    {
        storeField(*d++, *s++);
        --bytes;
    }
    for (; bytes >= 8; bytes -= 8, d += 8, s += 8)
    {
        uint64_t word;
        // memcpy reads the source, which may be unaligned, and the store goes to an aligned shared
        // word.
        std::memcpy(&word, s, 8);
        storeWord(d, word);
    }
    while (bytes-- > 0)
        storeField(*d++, *s++);
}

void copyFromShared(void* dst, const void* sharedSrc, size_t bytes) noexcept
{
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(sharedSrc);
    // Mirrors copyToShared, aligning on the shared source so every word load is aligned.
    while (bytes > 0 && ! isAligned(s, 8))
    {
        *d++ = loadField(*s++);
        --bytes;
    }
    for (; bytes >= 8; bytes -= 8, d += 8, s += 8)
    {
        const uint64_t word = loadWord(s);
        std::memcpy(d, &word, 8);
    }
    while (bytes-- > 0)
        *d++ = loadField(*s++);
}

bool hasValidHeader(const SharedAudioBridge& b) noexcept
{
    // The acquire load of the magic pairs with the release store of the header in
    // initialiseBridge.
    return loadField(b.magic, std::memory_order_acquire) == kBridgeMagic && loadField(b.version) == kBridgeVersion;
}

void initialiseBridge(SharedAudioBridge& b) noexcept
{
    // Invalidate the header first so a peer stops trusting the fields we wipe.
    storeWord(&b.magic, 0);
    std::atomic_thread_fence(std::memory_order_release);

    static const unsigned char zeros[4096] {};
    auto* bytes = reinterpret_cast<unsigned char*>(&b);
    // Zeroing starts at offset 8, past the header word, in 4096-byte chunks with a shorter last
    // one.
    for (size_t off = 8; off < sizeof(SharedAudioBridge); off += sizeof(zeros))
        copyToShared(bytes + off, zeros, std::min(sizeof(zeros), sizeof(SharedAudioBridge) - off));

    storeField(b.muteDirect, uint32_t { 1 });
    writeTextField(b.targetFilter, kTargetFilterBytes, kInitialTargetFilter);
    writeTextField(b.statusText, kStatusBytes, kInitialStatusText);

    // Magic and version together, as one 64-bit little-endian store, last.
    const uint64_t header = static_cast<uint64_t>(kBridgeMagic) | (static_cast<uint64_t>(kBridgeVersion) << 32);
    storeWord(&b.magic, header, __ATOMIC_RELEASE);
}

size_t utf8CutLength(std::string_view text, size_t maxBytes) noexcept
{
    // Text that already fits is kept whole, even if it holds invalid bytes.
    if (text.size() <= maxBytes)
        return text.size();
    // Example: "a" followed by the two bytes C3 A9, cut at 2: byte 2 is a continuation, so n steps
    // back to 1 and only "a" is kept.
    size_t n = maxBytes;
    // Step back over at most three continuation bytes to the start of the
    // character the cut would split.
    for (int k = 0; k < 3 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; ++k)
        --n;
    // Still on a continuation byte after three steps means no lead byte is near, so the cut falls
    // at the width as asked.
    if ((static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        return maxBytes; // not UTF-8 anyway: cut at the width
    return n;
}

void writeTextField(char* field, size_t width, std::string_view text) noexcept
{
    if (width == 0)
        return;
    char local[256] {};
    // The copy goes through a 256-byte buffer, so for a wider field at most 255 bytes of text are
    // kept and the rest is zeroed below.
    const size_t w = std::min(width, sizeof(local));
    // One byte is held back, so the zero-filled buffer always ends the text with a NUL.
    const size_t n = utf8CutLength(text, w - 1);
    std::memcpy(local, text.data(), n);
    copyToShared(field, local, w);
    for (size_t i = w; i < width; ++i)
        storeField(field[i], '\0');
}

std::string readTextField(const char* field, size_t width)
{
    std::string raw(width, '\0');
    copyFromShared(raw.data(), field, width);
    // A field with no NUL is read to its full width.
    raw.resize(boundedLength(raw.data(), width));

    std::string out;
    out.reserve(raw.size());
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    for (size_t i = 0; i < raw.size();)
    {
        const size_t len = validSequenceLength(p + i, raw.size() - i);
        if (len == 0)
        {
            // Each byte that begins no valid sequence becomes one U+FFFD, so "a", FF, "b" reads as
            // "a", U+FFFD, "b".
            out += "\xEF\xBF\xBD";
            ++i;
        }
        else
        {
            out.append(raw, i, len);
            i += len;
        }
    }
    return out;
}

void sanitiseTextInPlace(char* field, size_t width) noexcept
{
    if (width == 0)
        return;
    // The last byte is forced to NUL so the scan below never runs past the field.
    field[width - 1] = '\0';
    const size_t n = boundedLength(field, width);
    auto* p = reinterpret_cast<unsigned char*>(field);
    for (size_t i = 0; i < n;)
    {
        const size_t len = validSequenceLength(p + i, n - i);
        if (len == 0)
        {
            // Replacing with '?' keeps the length, so the field stays within its width.
            p[i] = '?';
            ++i;
        }
        else
            i += len;
    }
}

std::string trimWhitespace(std::string_view text)
{
    size_t a = 0, e = text.size();
    while (a < e && isAsciiSpace(text[a]))
        ++a;
    while (e > a && isAsciiSpace(text[e - 1]))
        --e;
    return std::string(text.substr(a, e - a));
}

BridgeAppEntry makeAppEntry(std::string_view label, std::string_view id, int32_t processCount, bool active) noexcept
{
    BridgeAppEntry e;
    // Zeroing the whole entry first makes padding and the tails of both strings zero before it is
    // copied into shared memory.
    std::memset(&e, 0, sizeof(e));
    const size_t nl = utf8CutLength(label, kLabelBytes - 1);
    std::memcpy(e.label, label.data(), nl);
    const size_t ni = utf8CutLength(id, kIdBytes - 1);
    std::memcpy(e.id, id.data(), ni);
    e.processCount = processCount;
    e.active = active ? 1u : 0u;
    return e;
}

void publishAppList(SharedAudioBridge& b, const BridgeAppEntry* entries, int count) noexcept
{
    uint32_t s = loadField(b.appListSeq);
    // Example: finding 5 means a writer stopped half way, so s becomes 6, the write marks 7 and
    // finishes at 8.
    if ((s & 1u) != 0)
        ++s; // a previous writer died between its two stores
    storeField(b.appListSeq, s + 1);
    std::atomic_thread_fence(std::memory_order_release);

    // A negative count publishes an empty list; more than kMaxApps is cut to kMaxApps.
    const int n = std::clamp(count, 0, kMaxApps);
    for (int i = 0; i < n; ++i)
        copyToShared(&b.apps[i], &entries[i], sizeof(BridgeAppEntry));
    storeField(b.appCount, static_cast<uint32_t>(n));

    // The release store of the even value makes the entries and count visible before a reader can
    // see the write as finished.
    storeField(b.appListSeq, s + 2, std::memory_order_release);
}

// out must hold kMaxApps entries. Returns the entries of the first attempt that saw the same even
// sequence before and after copying, or 0 when all maxTries attempts saw a write in progress or a
// change.
int readAppList(const SharedAudioBridge& b, BridgeAppEntry* out, int maxTries) noexcept
{
    for (int attempt = 0; attempt < maxTries; ++attempt)
    {
        const uint32_t s = loadField(b.appListSeq, std::memory_order_acquire);
        if ((s & 1u) != 0)
            continue;
        const int n = static_cast<int>(std::min<uint32_t>(loadField(b.appCount), kMaxApps));
        for (int i = 0; i < n; ++i)
            copyFromShared(&out[i], &b.apps[i], sizeof(BridgeAppEntry));
        // The fence keeps the copies ahead of the second sequence load, so a write that overlapped
        // them is seen as a change.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (loadField(b.appListSeq) != s)
            continue;

        // A consistent copy can still hold anything the peer wrote, so text is repaired, counts
        // kept non-negative and active reduced to 0 or 1.
        for (int i = 0; i < n; ++i)
        {
            sanitiseTextInPlace(out[i].label, kLabelBytes);
            sanitiseTextInPlace(out[i].id, kIdBytes);
            out[i].processCount = std::max(0, out[i].processCount);
            out[i].active = out[i].active != 0 ? 1u : 0u;
        }
        return n;
    }
    return 0;
}

uint32_t bumpCommandSeq(SharedAudioBridge& b) noexcept
{
    // Returns the new value; it wraps to 0 after 2^32-1.
    return std::atomic_ref<uint32_t>(b.commandSeq).fetch_add(1, std::memory_order_seq_cst) + 1;
}

uint32_t readCommandSeq(const SharedAudioBridge& b) noexcept
{
    return loadField(b.commandSeq, std::memory_order_acquire);
}

void writeTargetFilter(SharedAudioBridge& b, std::string_view id) noexcept
{
    // The counter is bumped after the text is written so a peer that sees the new count finds the
    // new filter.
    writeTextField(b.targetFilter, kTargetFilterBytes, id);
    bumpCommandSeq(b);
}

std::string readTargetFilter(const SharedAudioBridge& b)
{
    return trimWhitespace(readTextField(b.targetFilter, kTargetFilterBytes));
}

void writeMuteDirect(SharedAudioBridge& b, bool mute) noexcept
{
    storeField(b.muteDirect, mute ? 1u : 0u);
    bumpCommandSeq(b);
}

bool readMuteDirect(const SharedAudioBridge& b) noexcept { return loadField(b.muteDirect) != 0; }

void writeRingFrames(SharedAudioBridge& b, const float* interleaved, uint32_t frames) noexcept
{
    // A relaxed load of its own index holds only with a single producer; the samples are stored
    // before the index is published.
    const uint64_t w = loadField(b.writeIndex); // we are the only producer
    for (uint32_t i = 0; i < frames; ++i)
    {
        // The index is masked, so writing wraps around the ring and overwrites the oldest frames.
        float* slot = b.ring[(w + i) & kRingMask];
        storeField(slot[0], interleaved[2 * i]);
        storeField(slot[1], interleaved[2 * i + 1]);
    }
    // The release store makes this call's samples visible to a reader that acquires the new index.
    storeField(b.writeIndex, w + frames, std::memory_order_release);
}

int64_t wallClockMs() noexcept
{
    using namespace std::chrono;
    // System clock milliseconds, so both processes compare against the same wall time, though it
    // can jump.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool isHeartbeatAlive(int64_t heartbeatMs, int64_t nowMs) noexcept
{
    // A heartbeat of 0 means none was written since the zeroing in initialiseBridge.
    if (heartbeatMs == 0)
        return false;
    // The distance in unsigned arithmetic cannot overflow for any pair.
    const auto hb = static_cast<uint64_t>(heartbeatMs);
    const auto now = static_cast<uint64_t>(nowMs);
    // Example: heartbeat 1000 and now 1500 give 500; a heartbeat ahead of now counts the same, so
    // a small clock skew still reads as alive.
    const uint64_t distance = heartbeatMs >= nowMs ? hb - now : now - hb;
    return distance < static_cast<uint64_t>(kLivenessWindowMs);
}

BridgeStateView readBridgeState(const SharedAudioBridge& b, int64_t nowMs)
{
    BridgeStateView v;
    v.headerValid = hasValidHeader(b);
    // With a bad header every other field keeps its default, since the block may be half written.
    if (! v.headerValid)
        return v;
    v.alive = isHeartbeatAlive(loadField(b.heartbeatMs), nowMs);
    v.streamActive = v.alive && loadField(b.tapActive) != 0;
    v.sampleRate = loadField(b.sampleRate);
    // Clamped so a huge unsigned count does not turn negative as an int.
    v.tappedProcessCount = static_cast<int>(std::min<uint32_t>(loadField(b.tappedProcessCount), INT_MAX));
    v.lastError = loadField(b.lastError);
    v.targetFilter = readTargetFilter(b);
    // Status text is read only while the peer is alive, so a stale message is never shown.
    if (v.alive)
        v.statusText = trimWhitespace(readTextField(b.statusText, kStatusBytes));
    return v;
}

void writeHeartbeat(SharedAudioBridge& b, int64_t ms) noexcept { storeField(b.heartbeatMs, ms); }

void writeStatusText(SharedAudioBridge& b, std::string_view text) noexcept
{
    writeTextField(b.statusText, kStatusBytes, text);
}

} // namespace pelmora
