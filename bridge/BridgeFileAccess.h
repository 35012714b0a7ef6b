#pragma once

#include "SharedAudioBridge.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelmora
{

/** Single-field access to the mapped file. The peer process reads and writes
    it concurrently, so every access is one atomic operation. */
template <typename T>
T loadField(const T& field, std::memory_order order = std::memory_order_relaxed) noexcept
{
    return std::atomic_ref<T>(const_cast<T&>(field)).load(order);
}

template <typename T>
void storeField(T& field, T value, std::memory_order order = std::memory_order_relaxed) noexcept
{
    std::atomic_ref<T>(field).store(value, order);
}

/** Zeroes the field, then copies at most width - 1 bytes of text without
    splitting a UTF-8 sequence. */
void writeTextField(char* field, size_t width, std::string_view text) noexcept;

/** The text of a field up to its first NUL, never past its width. */
std::string readTextField(const char* field, size_t width);

/** One list entry as the bridge publishes it. */
struct AppListEntry
{
    std::string label;
    std::string id;
    int32_t processCount = 0;
    bool active = false;
};

/** Writes the application list under its sequence lock; at most 32 entries. */
void publishAppListEntries(SharedAudioBridge& file, const AppListEntry* entries, size_t count) noexcept;

/** Increments commandSeq with one sequentially consistent read-modify-write. */
void incrementCommandSeq(SharedAudioBridge& file) noexcept;

} // namespace pelmora

namespace pelmora
{

/** Text from the file made safe to show: invalid UTF-8 and control characters
    become U+FFFD; valid text is unchanged. */
std::string sanitizeUtf8(std::string_view text);

} // namespace pelmora
