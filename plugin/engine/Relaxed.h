#pragma once

#include <atomic>

namespace pelmora
{

/** A value the audio thread publishes and the message thread reads without a
    lock: an atomic with relaxed ordering, so a reader may see it one block old
    but never torn. */
template <typename T>
class Relaxed
{
public:
    constexpr Relaxed(T initial = T {}) noexcept : value(initial) {}
    Relaxed(const Relaxed& other) noexcept : value(other.get()) {}
    Relaxed& operator=(const Relaxed& other) noexcept
    {
        set(other.get());
        return *this;
    }

    T get() const noexcept { return value.load(std::memory_order_relaxed); }
    void set(T v) noexcept { value.store(v, std::memory_order_relaxed); }
    operator T() const noexcept { return get(); }
    Relaxed& operator=(T v) noexcept
    {
        set(v);
        return *this;
    }

private:
    std::atomic<T> value;
};

} // namespace pelmora
