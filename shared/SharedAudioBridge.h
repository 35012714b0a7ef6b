/*
 * Fixes the byte layout of the file that the plug-in and the bridge application both map, as one
 * flat struct with no pointers, so each side can read the other's fields at fixed offsets. It
 * holds the header and status fields, a sequence-locked table of up to kMaxApps application
 * entries, the control fields the plug-in writes, and a stereo float ring indexed by writeIndex.
 * The static_asserts pin every offset and the total size, so any change to a field, width or
 * alignment fails the build instead of silently shifting what the other program reads.
 */
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace pelmora
{

// Layout constants of the bridge file.
constexpr uint32_t kBridgeMagic = 0x504C4D42u; // 'PLMB'
constexpr uint32_t kBridgeVersion = 1;
// Derived from the layout below: the ring starts at 5760 and holds 65536 frames × 2 channels × 4
// bytes = 524288 bytes, and 5760 + 524288 = 530048.
constexpr size_t kBridgeFileSize = 530048;
constexpr uint32_t kRingFrames = 65536;
// 65535; kRingFrames must stay a power of two so that frame & kRingMask wraps an absolute frame
// position into the ring.
constexpr uint32_t kRingMask = kRingFrames - 1;
constexpr int kMaxApps = 32;
constexpr size_t kLabelBytes = 64;
constexpr size_t kIdBytes = 96;
constexpr size_t kStatusBytes = 128;
constexpr size_t kTargetFilterBytes = 96;
constexpr int64_t kLivenessWindowMs = 2500;
constexpr const char* kDefaultBridgePath = "/tmp/TesmarAB_AudioBridge.shm";

struct BridgeAppEntry
{
    char label[kLabelBytes];
    char id[kIdBytes];
    int32_t processCount;
    uint32_t active;
};

struct SharedAudioBridge
{
    uint32_t magic;
    uint32_t version;
    // An 8-byte field that lands on offset 8 only because magic and version take exactly 8 bytes
    // before it.
    int64_t heartbeatMs;
    int32_t bridgePid;
    uint32_t tapActive;
    int32_t sampleRate;
    uint32_t tappedProcessCount;
    int32_t lastError;
    char statusText[kStatusBytes];
    // Sequence-lock counter for appCount and apps: odd while the writer is mid-update, so each
    // complete publish advances it by 2.
    uint32_t appListSeq;
    uint32_t appCount;
    // Padding: without it apps, which needs only 4-byte alignment, would start at 172 instead of
    // the pinned 176.
    uint32_t reserved0;
    // 32 entries × 168 bytes = 5376 bytes, so the table ends at 176 + 5376 = 5552, where
    // commandSeq starts.
    BridgeAppEntry apps[kMaxApps];
    uint32_t commandSeq;
    uint32_t muteDirect;
    char targetFilter[kTargetFilterBytes];
    // targetFilter ends at 5560 + 96 = 5656; the alignment moves writeIndex up to 5696, the next
    // multiple of 64.
    alignas(64) uint64_t writeIndex;
    // writeIndex ends at 5704, and the alignment moves the ring up to 5760, which is 64 × 90.
    alignas(64) float ring[kRingFrames][2];
};

// The file is shared byte for byte between two programs: every field sits at
// its fixed offset, in little-endian order.
static_assert(std::endian::native == std::endian::little, "the bridge file is little-endian");

static_assert(offsetof(BridgeAppEntry, label) == 0);
static_assert(offsetof(BridgeAppEntry, id) == 64);
static_assert(offsetof(BridgeAppEntry, processCount) == 160);
static_assert(offsetof(BridgeAppEntry, active) == 164);
static_assert(sizeof(BridgeAppEntry) == 168);

static_assert(offsetof(SharedAudioBridge, magic) == 0);
static_assert(offsetof(SharedAudioBridge, version) == 4);
static_assert(offsetof(SharedAudioBridge, heartbeatMs) == 8);
static_assert(offsetof(SharedAudioBridge, bridgePid) == 16);
static_assert(offsetof(SharedAudioBridge, tapActive) == 20);
static_assert(offsetof(SharedAudioBridge, sampleRate) == 24);
static_assert(offsetof(SharedAudioBridge, tappedProcessCount) == 28);
static_assert(offsetof(SharedAudioBridge, lastError) == 32);
static_assert(offsetof(SharedAudioBridge, statusText) == 36);
static_assert(offsetof(SharedAudioBridge, appListSeq) == 164);
static_assert(offsetof(SharedAudioBridge, appCount) == 168);
static_assert(offsetof(SharedAudioBridge, reserved0) == 172);
static_assert(offsetof(SharedAudioBridge, apps) == 176);
static_assert(offsetof(SharedAudioBridge, commandSeq) == 5552);
static_assert(offsetof(SharedAudioBridge, muteDirect) == 5556);
static_assert(offsetof(SharedAudioBridge, targetFilter) == 5560);
static_assert(offsetof(SharedAudioBridge, writeIndex) == 5696);
static_assert(offsetof(SharedAudioBridge, ring) == 5760);
static_assert(sizeof(SharedAudioBridge) == kBridgeFileSize);

} // namespace pelmora
