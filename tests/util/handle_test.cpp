/* Tests of the handle tables: tags, numbering and growth, reuse of freed slots, foreign and stale handles,
 * the 65535-slot limit, and locking across threads. */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>
#include <vector>

#include "util/handle.h"

namespace {

// Ties one table to a test's scope: the destructor also runs when a failed ASSERT leaves the test
// early, so HT_Destroy is not skipped. The constructor has to use EXPECT, since an ASSERT returns
// from its function and cannot stand in a constructor.
struct Table {
    HandleTable t{};
    explicit Table(uint32_t tag) { EXPECT_EQ(HT_Init(&t, tag), 0u); }
    ~Table() { HT_Destroy(&t); }
    // The handle starts at 0xDEAD so that a call which reports success without storing a handle
    // gives a value the caller's comparison rejects.
    uint32_t alloc(void *object)
    {
        uint32_t h = 0xDEAD;
        EXPECT_EQ(HT_Alloc(&t, &h, object), 0u);
        return h;
    }
};

// Only the addresses are used, never the contents. The array is longer than the 65535 slots of a
// full table, so every slot can hold a different pointer and a mix-up between slots shows.
int objects[70000];

} // namespace

TEST(HandleTable, UpperHalfIsTheSixteenBitTagNeverZero)
{
    // The tag given to HT_Init and the upper half expected in its handles: the low 16 bits of the
    // tag, or 0xFFFF when those are 0. For example 0x12345678 gives 0x5678.
    struct Case {
        uint32_t given;
        uint32_t upper;
    } cases[] = {
        {0xCCCC, 0xCCCC},
        {0, 0xFFFF},
        {0x12345678, 0x5678},
        {0x10000, 0xFFFF}, /* low half 0: treated as tag 0, else its slots would look free */
        {0xABCD0000, 0xFFFF},
        {1, 1},
    };
    for (const Case &c : cases) {
        Table tab(c.given);
        uint32_t h0 = tab.alloc(&objects[0]);
        uint32_t h1 = tab.alloc(&objects[1]);
        // The lower half is the slot index and the first slot taken is 0, so the first handle is
        // the tag alone: 0xCCCC0000 for tag 0xCCCC.
        EXPECT_EQ(h0, c.upper << 16) << std::hex << c.given;
        EXPECT_EQ(h1, (c.upper << 16) | 1) << std::hex << c.given;
        EXPECT_EQ(HT_Lookup(&tab.t, h0), &objects[0]);
        EXPECT_EQ(HT_Lookup(&tab.t, h1), &objects[1]);
        HT_Free(&tab.t, h0);
        EXPECT_EQ(HT_Lookup(&tab.t, h0), nullptr);
        EXPECT_EQ(HT_Lookup(&tab.t, h1), &objects[1]);
    }
}

TEST(HandleTable, GrowsByFiveAndSixthAllocationTakesIndexFive)
{
    Table tab(0xCCCC);
    // HT_Init has already made the first group of five slots, before any allocation.
    EXPECT_EQ(tab.t.slot_count, 5);
    EXPECT_EQ(tab.t.free_slots, 5);
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_EQ(tab.alloc(&objects[i]), 0xCCCC0000u | i);
    EXPECT_EQ(tab.t.slot_count, 5);
    EXPECT_EQ(tab.t.free_slots, 0);
    // No slot is free here, so this call adds five and takes the first of them: 10 slots, of which
    // 10 - 6 = 4 stay free.
    EXPECT_EQ(tab.alloc(&objects[5]), 0xCCCC0005u);
    EXPECT_EQ(tab.t.slot_count, 10);
    EXPECT_EQ(tab.t.free_slots, 4);
    for (uint32_t i = 0; i <= 5; i++)
        EXPECT_EQ(HT_Lookup(&tab.t, 0xCCCC0000u | i), &objects[i]) << i;
    EXPECT_EQ(HT_Lookup(&tab.t, 0xCCCC0006u), nullptr); /* allocated slot, never taken */
}

TEST(HandleTable, FreedSlotIsReusedLowestFirstWithTheSameHandle)
{
    Table tab(0x4242);
    uint32_t h[8];
    for (int i = 0; i < 8; i++)
        h[i] = tab.alloc(&objects[i]);
    // Index 6 is freed before index 2, so handing slots out in the order they were freed would
    // give 6 first and fail below.
    HT_Free(&tab.t, h[6]);
    HT_Free(&tab.t, h[2]);
    // Eight allocations needed two groups, 10 slots with 2 free; the two frees make it 4.
    EXPECT_EQ(tab.t.free_slots, 4);
    EXPECT_EQ(HT_Lookup(&tab.t, h[2]), nullptr);
    EXPECT_EQ(tab.alloc(&objects[100]), h[2]);
    EXPECT_EQ(HT_Lookup(&tab.t, h[2]), &objects[100]); /* the stale handle finds the new object */
    EXPECT_EQ(tab.alloc(&objects[101]), h[6]);
    // Both holes are filled again, so the next lowest free index is 8, which no earlier call had
    // taken.
    EXPECT_EQ(tab.alloc(&objects[102]), 0x42420008u);
    EXPECT_EQ(tab.t.free_slots, 1);
}

/* Random frees and allocations against a model of the rule: the lowest free index, else a new group of 5. */
TEST(HandleTable, ChurnFollowsTheLowestFreeRule)
{
    Table tab(0x5151);
    // Between them the two sets hold each index from 0 to count - 1 exactly once. A std::set is
    // sorted, so begin() of free_set is the lowest free index.
    std::set<uint32_t> free_set, live;
    uint32_t count = 5;
    for (uint32_t i = 0; i < 5; i++)
        free_set.insert(i);
    // The fixed seed gives the same sequence on each run, so the step number in a failure message
    // is enough to find it again.
    std::mt19937 rng(12345);
    for (int step = 0; step < 20000; step++) {
        // With 55 allocations in 100 steps the table slowly grows while holes keep appearing. An
        // empty live set forces an allocation, because the free branch takes a remainder by
        // live.size().
        bool do_alloc = live.empty() || rng() % 100 < 55;
        if (do_alloc) {
            uint32_t expected;
            // Growth in the model: with count 5 and nothing free, index 5 is handed out, 6 to 9
            // become free and count turns 10.
            if (free_set.empty()) {
                expected = count;
                for (uint32_t i = count + 1; i < count + 5; i++)
                    free_set.insert(i);
                count += 5;
            } else {
                expected = *free_set.begin();
                free_set.erase(free_set.begin());
            }
            uint32_t h = tab.alloc(&objects[expected]);
            // The index is already spent in the model, so after a first difference every later
            // step would be wrong too; ASSERT stops there.
            ASSERT_EQ(h, 0x51510000u | expected) << "step " << step;
            live.insert(expected);
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            uint32_t index = *it;
            live.erase(it);
            HT_Free(&tab.t, 0x51510000u | index);
            free_set.insert(index);
        }
        ASSERT_EQ(tab.t.slot_count, count);
        ASSERT_EQ(tab.t.free_slots, free_set.size());
    }
    for (uint32_t index : live)
        ASSERT_EQ(HT_Lookup(&tab.t, 0x51510000u | index), &objects[index]);
    for (uint32_t index : free_set)
        ASSERT_EQ(HT_Lookup(&tab.t, 0x51510000u | index), nullptr);
}

TEST(HandleTable, ForeignOutOfRangeAndFreedHandlesAreNotFoundAndFreeingThemChangesNothing)
{
    Table tab(0x1111);
    Table other(0x2222);
    uint32_t h0 = tab.alloc(&objects[0]);
    uint32_t h1 = tab.alloc(&objects[1]);
    uint32_t foreign = other.alloc(&objects[2]);
    HT_Free(&tab.t, h1);
    // Each value fails for its own reason. The two with tag 0 name index 0, which is live, and
    // index 1, which is free: the second would match a slot if tags alone were compared.
    const uint32_t bad[] = {
        (0x2222u << 16) | (h0 & 0xFFFF), /* right index, another table's tag */
        foreign,
        0x11110005u, /* index beyond the slot count */
        0x1111FFFFu,
        h1,          /* freed */
        h0 & 0xFFFF, /* tag 0: free slots carry tag 0 */
        0x00000001u,
    };
    for (uint32_t h : bad) {
        EXPECT_EQ(HT_Lookup(&tab.t, h), nullptr) << std::hex << h;
        HT_Free(&tab.t, h);
        // Five slots with only h0 live leave 4 free. Counting the second free of h1 would make it
        // 5.
        EXPECT_EQ(tab.t.free_slots, 4) << std::hex << h;
        EXPECT_EQ(HT_Lookup(&tab.t, h0), &objects[0]);
    }
    EXPECT_EQ(HT_Lookup(&other.t, foreign), &objects[2]);
    EXPECT_EQ(HT_Lookup(nullptr, h0), nullptr);
}

TEST(HandleTable, AllZeroTableFindsNothingAndDestroyReturnsToZero)
{
    HandleTable t{};
    EXPECT_EQ(HT_Lookup(&t, 0xFFFF0000u), nullptr);
    HT_Free(&t, 0xFFFF0000u);
    // A value other than 0, so that the check after the failed call proves the handle was cleared.
    uint32_t h = 7;
    EXPECT_EQ(HT_Alloc(&t, &h, &objects[0]), 16u); /* never initialised */
    EXPECT_EQ(h, 0u);

    ASSERT_EQ(HT_Init(&t, 0x77), 0u);
    HT_EnableLocking(&t);
    ASSERT_EQ(HT_Alloc(&t, &h, &objects[0]), 0u);
    ASSERT_EQ(HT_Init(&t, 0x77), 0u); /* reset: the old handle is gone and locking is off */
    EXPECT_EQ(t.locking, 0u);
    EXPECT_EQ(HT_Lookup(&t, h), nullptr);
    HT_Destroy(&t);
    EXPECT_EQ(t.tag, 0u);
    EXPECT_EQ(t.slot_count, 0);
    EXPECT_EQ(t.free_slots, 0);
    EXPECT_EQ(t.slots, nullptr);
    EXPECT_EQ(HT_Lookup(&t, h), nullptr);
}

TEST(HandleTable, FullTableAnswers131AndKeepsItsHandles)
{
    Table tab(0x9);
    uint32_t last = 0;
    // Growth by five reaches the limit exactly, as 65535 is 13107 groups of 5; the last index is
    // 65534.
    for (uint32_t i = 0; i < 65535; i++) {
        uint32_t h = 0;
        ASSERT_EQ(HT_Alloc(&tab.t, &h, &objects[i]), 0u) << i;
        ASSERT_EQ(h, 0x90000u | i);
        last = h;
    }
    EXPECT_EQ(tab.t.slot_count, 65535);
    EXPECT_EQ(tab.t.free_slots, 0);
    uint32_t h = 0x1234;
    EXPECT_EQ(HT_Alloc(&tab.t, &h, &objects[0]), 131u);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(tab.t.slot_count, 65535);
    EXPECT_EQ(HT_Lookup(&tab.t, last), &objects[65534]);
    EXPECT_EQ(HT_Lookup(&tab.t, 0x90000u), &objects[0]);

    HT_Free(&tab.t, 0x90000u | 40000);
    EXPECT_EQ(HT_Alloc(&tab.t, &h, &objects[1]), 0u); /* a freed slot is still there to take */
    EXPECT_EQ(h, 0x90000u | 40000);
    EXPECT_EQ(HT_Alloc(&tab.t, &h, &objects[1]), 131u);
}

TEST(HandleTable, LockedTableServesThreadsAndNestsUnderHTLock)
{
    HandleTable t{};
    ASSERT_EQ(HT_Init(&t, 0xBEEF), 0u);
    // Locking is switched on before the first thread starts, so no thread uses the table without
    // it.
    ASSERT_EQ(HT_EnableLocking(&t), 0u);
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    // Each thread counts in its own element and the sums are read after the joins, so the counters
    // need no lock. The checks are made on the main thread.
    std::vector<int> failures(kThreads, 0);
    for (int n = 0; n < kThreads; n++) {
        // n is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the joins.
        threads.emplace_back([&, n] {
            for (int r = 0; r < kRounds; r++) {
                // Each thread and round has its own address, n * 2000 + r, so a handle given to
                // two threads at once can show up as a foreign pointer.
                void *mine = &objects[n * kRounds + r];
                uint32_t h = 0;
                if (HT_Alloc(&t, &h, mine) != 0 || HT_Lookup(&t, h) != mine)
                    failures[n]++;
                if (r % 3 != 0)
                    HT_Free(&t, h);
            }
        });
    }
    for (auto &th : threads)
        th.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
    int live = t.slot_count - t.free_slots;
    // Rounds 0, 3, ... 1998 keep their handle, (2000 + 2) / 3 = 667 per thread and 2668 for the
    // four.
    EXPECT_EQ(live, kThreads * ((kRounds + 2) / 3));

    HT_Lock(&t); /* the lock is recursive: a holder can still allocate */
    uint32_t h = 0;
    EXPECT_EQ(HT_Alloc(&t, &h, &objects[0]), 0u);
    EXPECT_EQ(HT_Lookup(&t, h), &objects[0]);
    HT_Unlock(&t);
    HT_Destroy(&t);
}
