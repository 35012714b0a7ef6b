#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace pelmora
{

/** Hands one object at a time from the message thread to the audio thread,
    and frees the objects the audio thread no longer reads.

    The message thread owns the objects; it publishes one (or none) and retires
    the ones it takes away. The audio thread reads through a ReadGuard, which
    marks its read in an epoch counter: odd while a read is in progress. A
    retired object is freed once no read that could have seen it is still
    running: either no read was running when it was retired, or the read that
    was has ended since.

    One reader thread at a time (the audio thread). publish, retire and collect
    belong to one other thread (the message thread). */
template <typename T>
class RetiringSlot
{
public:
    RetiringSlot() = default;
    RetiringSlot(const RetiringSlot&) = delete;
    RetiringSlot& operator=(const RetiringSlot&) = delete;

    ~RetiringSlot()
    {
        current.store(nullptr);
        retired.clear();
    }

    /** Scoped read on the audio thread: the object it returns stays alive
        until the guard goes. */
    class ReadGuard
    {
    public:
        explicit ReadGuard(RetiringSlot& s) noexcept : slot(s)
        {
            epoch = slot.readEpoch.load(std::memory_order_relaxed);
            // Sequentially consistent with publish and retire: a retire that
            // does not see this odd epoch happened before this load, so the
            // load sees the successor of whatever was retired.
            slot.readEpoch.store(epoch + 1, std::memory_order_seq_cst);
            object = slot.current.load(std::memory_order_seq_cst);
        }
        ~ReadGuard() { slot.readEpoch.store(epoch + 2, std::memory_order_release); }

        ReadGuard(const ReadGuard&) = delete;
        ReadGuard& operator=(const ReadGuard&) = delete;

        T* get() const noexcept { return object; }

    private:
        RetiringSlot& slot;
        uint64_t epoch = 0;
        T* object = nullptr;
    };

    /** Message thread: makes `next` (or nothing) the object readers get. */
    void publish(T* next) noexcept { current.store(next, std::memory_order_seq_cst); }

    /** Message thread: the published object, as readers will see it next. */
    T* load() const noexcept { return current.load(std::memory_order_acquire); }

    /** Message thread: takes ownership of an object that is no longer
        published; it is freed by a later collect once no read can hold it. */
    void retire(std::unique_ptr<T> object)
    {
        if (object == nullptr)
            return;
        const auto e = readEpoch.load(std::memory_order_seq_cst);
        retired.push_back({ std::move(object), e });
    }

    /** Message thread: frees what the reader is done with; returns how many
        retired objects still wait. */
    size_t collect()
    {
        const auto now = readEpoch.load(std::memory_order_acquire);
        // Even: no read was running at retirement, and later reads see the
        // successor. Odd: that read has to end (the epoch moves) first.
        retired.erase(std::remove_if(retired.begin(), retired.end(),
                                     [now](const Retired& r) { return (r.epoch & 1u) == 0 || now != r.epoch; }),
                      retired.end());
        return retired.size();
    }

    size_t retiredCount() const noexcept { return retired.size(); }

private:
    struct Retired
    {
        std::unique_ptr<T> object;
        uint64_t epoch = 0; // reader epoch seen right after the object stopped being published
    };

    std::atomic<T*> current { nullptr };
    std::atomic<uint64_t> readEpoch { 0 };
    std::vector<Retired> retired;
};

} // namespace pelmora
