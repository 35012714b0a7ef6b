#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace pelmora
{

/** Hands the latest value of a small struct from one writer thread to one
    reader thread as a whole: a read never mixes the fields of two writes.

    Three copies: the writer fills one, the reader reads another, and the third
    waits between them; each side swaps its copy with the waiting one in one
    atomic exchange. Lock-free and wait-free on both sides, nothing allocated. */
template <typename T>
class LatestValue
{
    static_assert(std::is_trivially_copyable_v<T>);

public:
    explicit LatestValue(const T& initial = T {}) noexcept : slots { initial, initial, initial } {}
    LatestValue(const LatestValue&) = delete;
    LatestValue& operator=(const LatestValue&) = delete;

    /** Writer thread only. */
    void write(const T& value) noexcept
    {
        slots[back] = value;
        // Release: the copy is complete before the reader can take it.
        // Acquire: the copy handed back is one the reader has finished with.
        back = waiting.exchange(static_cast<uint8_t>(back | kFresh), std::memory_order_acq_rel) & kIndex;
    }

    /** Reader thread only: the newest value written, or the one read last
        when nothing new has come. */
    const T& read() noexcept
    {
        if ((waiting.load(std::memory_order_relaxed) & kFresh) != 0)
            front = waiting.exchange(front, std::memory_order_acq_rel) & kIndex;
        return slots[front];
    }

private:
    static constexpr uint8_t kIndex = 3, kFresh = 4;

    T slots[3];
    std::atomic<uint8_t> waiting { 1 }; // index of the copy in between, and whether it is new
    uint8_t back = 0;                   // the writer's copy
    uint8_t front = 2;                  // the reader's copy
};

} // namespace pelmora
