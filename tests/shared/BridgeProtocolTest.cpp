/*
 * Tests the bridge record's helpers on a record in private memory. Text fields are cut only at
 * whole UTF-8 characters and repaired when read back. The app list is published under a sequence
 * counter that is odd while a write is in progress. Each control write bumps a command counter,
 * and the stereo ring buffer publishes its write index. Samples and heartbeats are checked against
 * hostile values, and a state view is built from header, heartbeat and fields. Each test starts
 * from freshBridge, so only what initialiseBridge writes is assumed.
 */
#include "BridgeProtocol.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using namespace pelmora;

namespace
{
/** A bridge record in private memory, initialised as a new file would be. */
std::unique_ptr<SharedAudioBridge> freshBridge()
{
    auto b = std::make_unique<SharedAudioBridge>();
    // Every byte is filled with a nonzero pattern first, so any field initialiseBridge leaves
    // unset shows up as garbage instead of a convenient zero.
    std::memset(b.get(), 0xEE, sizeof(SharedAudioBridge));
    initialiseBridge(*b);
    return b;
}
} // namespace

// utf8CutLength(text, max) gives the longest prefix of at most max bytes that does not end inside
// a multi-byte character. For "ab" + C3 A9 with max 3, the cut would fall after the lead byte C3,
// so it drops back to 2. Bytes that are not UTF-8 are cut plainly at max.
TEST(BridgeText, CutsAtCharacterBoundaries)
{
    struct Case
    {
        std::string text;
        size_t max;
        size_t expected;
    };
    const Case cases[] = {
        { "tidal", 95, 5 },
        { std::string(100, 'a'), 95, 95 },
        { "ab\xC3\xA9", 3, 2 },         // é would be split after its lead byte
        { "ab\xC3\xA9", 4, 4 },         // fits exactly
        { "a\xE2\x86\x92", 3, 1 },      // → split after two of three bytes
        { "a\xF0\x9F\x8E\xB5z", 4, 1 }, // four-byte character
        { "a\xF0\x9F\x8E\xB5z", 5, 5 },
        { "\x80\x80\x80\x80\x80\x80", 4, 4 }, // not UTF-8: plain cut
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8CutLength(c.text, c.max), c.expected) << c.text;

    // A 63-byte label field keeps whole characters only, and its last byte stays 0.
    std::string label;
    // Forty two-byte characters make 80 bytes. The 64-byte field keeps at most 63 text bytes, and
    // because 63 is odd the cut drops back to 62 to keep whole characters.
    for (int i = 0; i < 40; ++i)
        label += "\xC3\xB1"; // ñ, 80 bytes
    char field[kLabelBytes];
    std::memset(field, 'x', sizeof(field));
    writeTextField(field, sizeof(field), label);
    EXPECT_EQ(std::strlen(field), 62u);
    EXPECT_EQ(field[63], '\0');
    EXPECT_EQ(readTextField(field, sizeof(field)), label.substr(0, 62));

    // makeAppEntry applies the same cut to both fields. The 120-byte id keeps 95 bytes, with a
    // terminator at index 95.
    const auto e = makeAppEntry(label, std::string(120, 'i'), 2, true);
    EXPECT_EQ(std::strlen(e.label), 62u);
    EXPECT_EQ(std::strlen(e.id), 95u);
    EXPECT_EQ(e.id[95], '\0');
}

// readTextField never reads past the field size, even with no terminator. Each invalid byte or
// truncated sequence is replaced with U+FFFD, encoded as EF BF BD.
TEST(BridgeText, ReadsAreBoundedAndMadeValid)
{
    char field[8];
    std::memcpy(field, "abcdefgh", 8); // no terminator at all
    EXPECT_EQ(readTextField(field, sizeof(field)), "abcdefgh");

    // 0xFF is never valid, and C3 followed by the 0 is a truncated two-byte sequence. Each becomes
    // one replacement character, and reading stops at the 0.
    std::memcpy(field,
                "a\xFF"
                "b\xC3\0zz",
                8); // stray byte, truncated sequence
    EXPECT_EQ(readTextField(field, sizeof(field)), "a\xEF\xBF\xBD"
                                                   "b\xEF\xBF\xBD");

    // The surrogate encoding and the overlong form are rejected byte by byte. The five bytes give
    // five replacement characters before "ok".
    std::memcpy(field,
                "\xED\xA0\x80\xC0\xAF"
                "ok",
                8); // surrogate and overlong forms
    std::string fiveReplacements;
    for (int i = 0; i < 5; ++i)
        fiveReplacements += "\xEF\xBF\xBD";
    EXPECT_EQ(readTextField(field, sizeof(field)), fiveReplacements + "ok");

    // sanitiseTextInPlace stays within the buffer instead. An invalid byte becomes a single '?',
    // valid sequences stay, and the last byte is forced to 0, so the fourth 'z' is lost.
    char copy[8];
    std::memcpy(copy, "a\xFF\xC3\xA9zzzz", 8);
    sanitiseTextInPlace(copy, sizeof(copy));
    EXPECT_STREQ(copy, "a?\xC3\xA9zzz");

    // Spaces, tabs, carriage returns and newlines are stripped at both ends, and input that is
    // only whitespace becomes empty.
    EXPECT_EQ(trimWhitespace("  Spotify \t\n"), "Spotify");
    EXPECT_EQ(trimWhitespace(" \r "), "");
}

// Each publishAppList leaves appListSeq 2 higher than before, so it is even at rest.
TEST(BridgeAppList, PublicationsKeepTheCounterEven)
{
    auto b = freshBridge();
    BridgeAppEntry out[kMaxApps];

    const BridgeAppEntry two[] = { makeAppEntry("TIDAL", "tidal", 1, true),
                                   makeAppEntry("Firefox", "browser", 3, false) };
    publishAppList(*b, two, 2);
    EXPECT_EQ(b->appListSeq, 2u);
    ASSERT_EQ(readAppList(*b, out), 2);
    EXPECT_STREQ(out[1].label, "Firefox");
    EXPECT_STREQ(out[1].id, "browser");
    EXPECT_EQ(out[1].processCount, 3);
    EXPECT_EQ(out[0].active, 1u);

    publishAppList(*b, nullptr, 0);
    EXPECT_EQ(b->appListSeq, 4u);
    EXPECT_EQ(readAppList(*b, out), 0);

    // A writer that died between its stores left the counter odd: the next
    // publication rounds it up first, so the counter is even at rest.
    b->appListSeq = 7;
    // An odd counter makes readAppList return no entries, just as it would while a write is in
    // progress.
    EXPECT_EQ(readAppList(*b, out), 0) << "odd means being written";
    publishAppList(*b, two, 1);
    // 7 is rounded up to 8 before the usual +2, which gives 10.
    EXPECT_EQ(b->appListSeq, 10u);
    EXPECT_EQ(readAppList(*b, out), 1);

    // Wrap-around of the counter.
    b->appListSeq = UINT32_MAX - 1;
    // From UINT32_MAX - 1, adding 2 wraps to 0, which is even, so the list reads normally.
    publishAppList(*b, two, 2);
    EXPECT_EQ(b->appListSeq, 0u);
    EXPECT_EQ(readAppList(*b, out), 2);

    // More than 32 requested: 32 published.
    std::vector<BridgeAppEntry> many(40, makeAppEntry("x", "y", 1, false));
    // The published count is capped at 32 when more entries are requested.
    publishAppList(*b, many.data(), 40);
    EXPECT_EQ(b->appCount, 32u);
}

// The record may have been scribbled on by another process. The count is capped at 32 however
// large it is. Every text field comes back terminated and sanitised, and a negative processCount
// reads as 0.
TEST(BridgeAppList, HostileListIsClampedAndSanitised)
{
    auto b = freshBridge();
    BridgeAppEntry out[kMaxApps + 4];
    // out is prefilled with 0x77 so that the check at index 32 proves nothing was written past the
    // cap.
    std::memset(out, 0x77, sizeof(out));

    b->appListSeq = 12;
    b->appCount = 40;
    std::memset(b->apps, 0xFF, sizeof(b->apps)); // unterminated, invalid UTF-8, negative counts
    b->apps[3].active = 0;
    EXPECT_EQ(readAppList(*b, out), 32);
    for (int i = 0; i < 32; ++i)
    {
        EXPECT_EQ(out[i].label[kLabelBytes - 1], '\0');
        EXPECT_EQ(out[i].id[kIdBytes - 1], '\0');
        EXPECT_EQ(std::string(out[i].label), std::string(kLabelBytes - 1, '?'));
        EXPECT_EQ(out[i].processCount, 0);
        // An all-0xFF active field reads as 1; only entry 3, set to 0, reads as 0.
        EXPECT_EQ(out[i].active, i == 3 ? 0u : 1u);
    }
    EXPECT_EQ(static_cast<unsigned char>(out[32].label[0]), 0x77u) << "nothing beyond 32 entries is written";

    // The largest possible count is capped the same way.
    b->appCount = UINT32_MAX;
    EXPECT_EQ(readAppList(*b, out), 32);
}

TEST(BridgeControls, WritesAnnounceThemselvesOnTheCounter)
{
    // A fresh bridge starts with muteDirect on, the default filter and commandSeq 0. Each control
    // write then bumps commandSeq by one.
    auto b = freshBridge();
    EXPECT_TRUE(readMuteDirect(*b));
    EXPECT_EQ(readTargetFilter(*b), "tidal");
    EXPECT_EQ(readCommandSeq(*b), 0u);

    writeTargetFilter(*b, "spotify");
    EXPECT_EQ(readTargetFilter(*b), "spotify");
    EXPECT_EQ(readCommandSeq(*b), 1u);
    // The whole field after the 7 text bytes is zero-filled, so no tail of an earlier, longer
    // filter survives.
    for (size_t i = 7; i < kTargetFilterBytes; ++i)
        ASSERT_EQ(b->targetFilter[i], '\0') << "zero-filled after the text, at " << i;

    writeMuteDirect(*b, false);
    EXPECT_FALSE(readMuteDirect(*b));
    EXPECT_EQ(b->muteDirect, 0u);
    EXPECT_EQ(readCommandSeq(*b), 2u);

    // Any nonzero value reads as true, not only 1.
    b->muteDirect = 0xDEAD;
    EXPECT_TRUE(readMuteDirect(*b));

    // bumpCommandSeq returns the new value, and it wraps from UINT32_MAX to 0.
    b->commandSeq = UINT32_MAX;
    EXPECT_EQ(bumpCommandSeq(*b), 0u);
}

// Writes kRingFrames + 10 frames, with each frame's index on the left and its negation on the
// right. The write index counts frames without wrapping, reaching 65546. The ring slot wraps, so
// frames 65536 to 65545 overwrite slots 0 to 9, and slot 10 still holds frame 10.
TEST(BridgeRing, WrapsAndPublishesAfterTheFrames)
{
    auto b = freshBridge();
    std::vector<float> block(2 * 4096);
    uint64_t frame = 0;
    while (frame < kRingFrames + 10)
    {
        // The last block is shortened so the total comes to exactly kRingFrames + 10.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(4096, kRingFrames + 10 - frame));
        for (uint32_t i = 0; i < n; ++i)
        {
            block[2 * i] = static_cast<float>(frame + i);
            block[2 * i + 1] = -static_cast<float>(frame + i);
        }
        writeRingFrames(*b, block.data(), n);
        frame += n;
    }
    EXPECT_EQ(loadWriteIndex(*b), 65546u);
    for (int k = 0; k < 10; ++k)
    {
        EXPECT_EQ(b->ring[k][0], static_cast<float>(65536 + k));
        EXPECT_EQ(b->ring[k][1], -static_cast<float>(65536 + k));
    }
    EXPECT_EQ(b->ring[10][0], 10.0f);
}

TEST(BridgeRing, HostileSamplesReadAsZero)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float in, out;
    };
    // Finite values in range are kept, including 31.9 and the subnormal 1e-40. Infinities, NaN and
    // large magnitudes such as 1e6 and -1e30 read as 0.
    for (auto c : { Case { 0.5f, 0.5f }, Case { -1.0f, -1.0f }, Case { 31.9f, 31.9f }, Case { 1.0e6f, 0.0f },
                    Case { -1.0e30f, 0.0f }, Case { inf, 0.0f }, Case { -inf, 0.0f }, Case { nan, 0.0f },
                    Case { 1.0e-40f, 1.0e-40f } })
        EXPECT_EQ(sanitiseSample(c.in), c.out) << c.in;

    auto b = freshBridge();
    b->ring[5][1] = nan;
    // The frame index is taken modulo the ring size, so kRingFrames * 3 + 5 reads slot 5, and the
    // planted NaN comes back as 0.
    EXPECT_EQ(readRingSample(*b, kRingFrames * 3 + 5, 1), 0.0f);
}

// A heartbeat counts as alive when it is less than 2500 ms from now in either direction. Pairs of
// extreme int64 values must give a plain "dead" without overflowing. A heartbeat of exactly 0 is
// dead even against now = 100, while -5 against 5 is alive.
TEST(BridgeLiveness, WindowInEitherDirectionWithoutOverflow)
{
    const int64_t now = 1'800'000'000'000;
    struct Case
    {
        int64_t heartbeat, now;
        bool alive;
    };
    const Case cases[] = {
        { now, now, true },
        { now - 2499, now, true },
        { now + 2499, now, true },
        { now - 2500, now, false },
        { now + 2500, now, false },
        { 0, now, false },
        { 0, 100, false },
        { INT64_MIN, now, false },
        { INT64_MAX, now, false },
        { INT64_MAX, INT64_MIN, false },
        { INT64_MIN, INT64_MAX, false },
        { -5, 5, true }, // clocks near the epoch still work
    };
    for (const auto& c : cases)
        EXPECT_EQ(isHeartbeatAlive(c.heartbeat, c.now), c.alive) << c.heartbeat << " vs " << c.now;

    EXPECT_LT(std::llabs(wallClockMs() - 1'700'000'000'000), 1'000'000'000'000) << "milliseconds since 1970";
}

TEST(BridgeLiveness, StateViewFollowsHeartbeatAndHeader)
{
    auto b = freshBridge();
    const int64_t now = 1'800'000'000'000;

    // A fresh bridge has a valid header but heartbeat 0, so it is not alive and the status text is
    // blanked.
    auto v = readBridgeState(*b, now);
    EXPECT_TRUE(v.headerValid);
    EXPECT_FALSE(v.alive);
    EXPECT_EQ(v.statusText, "") << "the status line is meaningless while the bridge is not alive";
    EXPECT_EQ(v.targetFilter, "tidal");

    writeHeartbeat(*b, now - 1000);
    b->tapActive = 7;
    b->sampleRate = 44100;
    // A count above INT_MAX is clamped to INT_MAX in the int view instead of turning negative.
    b->tappedProcessCount = 0xFFFFFFFFu;
    b->lastError = -50;
    writeStatusText(*b, "  Tapping SPOTIFY (2 proc)  ");
    v = readBridgeState(*b, now);
    EXPECT_TRUE(v.alive);
    EXPECT_TRUE(v.streamActive);
    EXPECT_EQ(v.sampleRate, 44100);
    EXPECT_EQ(v.tappedProcessCount, INT_MAX);
    EXPECT_EQ(v.lastError, -50);
    // The view returns the status with the surrounding spaces trimmed.
    EXPECT_EQ(v.statusText, "Tapping SPOTIFY (2 proc)");

    // 3000 ms old is past the 2500 ms window, so tapActive is no longer believed either.
    writeHeartbeat(*b, now - 3000);
    v = readBridgeState(*b, now);
    EXPECT_FALSE(v.alive);
    EXPECT_FALSE(v.streamActive) << "a vanished bridge's tapActive is not trusted";

    writeHeartbeat(*b, now);
    // With version 2 the header is invalid, and a fresh heartbeat does not make it alive.
    b->version = 2;
    v = readBridgeState(*b, now);
    EXPECT_FALSE(v.headerValid);
    EXPECT_FALSE(v.alive);
}
