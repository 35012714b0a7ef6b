// The hand-over of the file player's current track: the audio thread reads
// through a guard, the message thread publishes, retires and frees.
#include "RetiringSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using pelmora::RetiringSlot;

namespace
{
/** An object that counts its own destruction and whose contents show whether
    it was read after being freed or while being built. */
struct Payload
{
    explicit Payload(uint64_t i, std::atomic<int>* freed) : id(i), values(64, i), freedCount(freed) {}
    ~Payload()
    {
        std::fill(values.begin(), values.end(), ~uint64_t { 0 });
        if (freedCount != nullptr)
            freedCount->fetch_add(1);
    }
    uint64_t id;
    std::vector<uint64_t> values;
    std::atomic<int>* freedCount;
};
} // namespace

TEST(RetiringSlot, ARetiredObjectLivesUntilTheReadThatCouldSeeItEnds)
{
    std::atomic<int> freed { 0 };
    RetiringSlot<Payload> slot;
    auto first = std::make_unique<Payload>(1, &freed);
    slot.publish(first.get());

    {
        const RetiringSlot<Payload>::ReadGuard read { slot };
        ASSERT_EQ(read.get(), first.get());

        auto second = std::make_unique<Payload>(2, &freed);
        slot.publish(second.get());
        slot.retire(std::move(first));
        EXPECT_EQ(slot.collect(), 1u) << "freed while a read still holds it";
        EXPECT_EQ(freed.load(), 0);
        EXPECT_EQ(read.get()->values[63], 1u);

        slot.publish(nullptr);
        slot.retire(std::move(second));
        EXPECT_EQ(slot.collect(), 2u);
    }

    EXPECT_EQ(slot.collect(), 0u);
    EXPECT_EQ(freed.load(), 2);

    // With no read running, a retired object goes at the next collect, and
    // the next read sees what was published after it.
    auto third = std::make_unique<Payload>(3, &freed);
    auto fourth = std::make_unique<Payload>(4, &freed);
    slot.publish(third.get());
    slot.publish(fourth.get());
    slot.retire(std::move(third));
    EXPECT_EQ(slot.collect(), 0u);
    EXPECT_EQ(freed.load(), 3);
    const RetiringSlot<Payload>::ReadGuard read { slot };
    EXPECT_EQ(read.get(), fourth.get());
    slot.publish(nullptr);
}

TEST(RetiringSlotConcurrency, ReaderNeverSeesAFreedObjectWhileTheWriterSwapsAndFrees)
{
    std::atomic<int> freed { 0 };
    RetiringSlot<Payload> slot;
    std::unique_ptr<Payload> current = std::make_unique<Payload>(0, &freed);
    slot.publish(current.get());

    std::atomic<bool> stop { false };
    std::atomic<long> reads { 0 };
    std::thread audio(
        [&]
        {
            uint64_t lastId = 0;
            while (! stop.load(std::memory_order_relaxed))
            {
                const RetiringSlot<Payload>::ReadGuard read { slot };
                if (auto* p = read.get())
                {
                    // Ids only grow: the reader never goes back to a retired object.
                    if (p->id < lastId)
                        ADD_FAILURE() << "went back from " << lastId << " to " << p->id;
                    lastId = p->id;
                    for (uint64_t v : p->values)
                        if (v != p->id)
                        {
                            ADD_FAILURE() << "object " << p->id << " read after it was freed";
                            break;
                        }
                }
                reads.fetch_add(1, std::memory_order_relaxed);
            }
        });

    constexpr int kRounds = 3000;
    for (int round = 1; round <= kRounds; ++round)
    {
        auto next = std::make_unique<Payload>((uint64_t) round, &freed);
        slot.publish(next.get());
        slot.retire(std::move(current));
        current = std::move(next);
        slot.collect();
        if (round % 64 == 0)
            std::this_thread::yield();
    }

    // Once the reader has moved on, nothing retired is left.
    const long seen = reads.load();
    while (reads.load() < seen + 4)
        std::this_thread::yield();
    EXPECT_EQ(slot.collect(), 0u);
    EXPECT_EQ(freed.load(), kRounds);
    stop = true;
    audio.join();
    slot.publish(nullptr);
}
