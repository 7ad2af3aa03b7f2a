#include "ParameterRequests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr unsigned char initial[] = {10, 20, 30, 40};
constexpr uint32_t count = 4;
constexpr int program = -1;

//! What one apply() did, in order: a program load p is {program, p}.
using Applied = std::vector<std::pair<int, int>>;

class ParameterRequestsTest : public ::testing::Test
{
protected:
    //! Applies what waits to a stand-in effect, which reports value + offset
    //! for a parameter and loads program p as every parameter at p.
    Applied apply(int offset = 0)
    {
        Applied applied;
        requests.apply(
            [&](unsigned char p) {
                applied.push_back({program, p});
                for (uint32_t i = 0; i < count; ++i)
                    effect[i] = p;
            },
            [&](uint32_t i, unsigned char v) {
                applied.push_back({static_cast<int>(i), v});
                effect[i] = static_cast<unsigned char>(v + offset);
            },
            [&](uint32_t i) { return effect[i]; });
        return applied;
    }

    ParameterRequests requests{count, initial};
    unsigned char effect[count] = {10, 20, 30, 40};
};

// Before anything is written the host reads the initial values, and there is
// nothing to apply.
TEST_F(ParameterRequestsTest, StartsFromTheInitialValues)
{
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(requests.shown(i), initial[i]);
    EXPECT_FALSE(requests.waiting());
    EXPECT_TRUE(apply().empty());
    EXPECT_EQ(requests.shown(count), 0) << "past the end";
}

// Every write is applied once, in the order made, repeats included (an
// effect may do something on every write of the same value); a write shows
// at once, and once applied, what the effect reports shows.
TEST_F(ParameterRequestsTest, EveryWriteIsAppliedOnceInTheOrderMade)
{
    requests.request(3, 7);
    requests.request(1, 5);
    requests.request(3, 8);
    requests.request(3, 8);
    requests.request(count, 9); // ignored
    EXPECT_TRUE(requests.waiting());
    EXPECT_EQ(requests.shown(3), 8);
    EXPECT_EQ(requests.shown(1), 5);

    EXPECT_EQ(apply(100), (Applied{{3, 7}, {1, 5}, {3, 8}, {3, 8}}));
    EXPECT_EQ(requests.shown(1), 105);
    EXPECT_EQ(requests.shown(3), 108);
    EXPECT_EQ(requests.settledValue(3), 108);
    EXPECT_FALSE(requests.waiting());
    EXPECT_TRUE(apply().empty()) << "each write is applied once";
}

// A write that arrives while the requests are being applied is not lost: it
// is applied then or at the next block, after what came before it.
TEST_F(ParameterRequestsTest, WriteDuringApplyIsNotLost)
{
    requests.request(2, 6);
    Applied applied;
    bool again = true;
    requests.apply([](unsigned char) {},
                   [&](uint32_t i, unsigned char v) {
                       applied.push_back({static_cast<int>(i), v});
                       if (again)
                           requests.request(i, 9);
                       again = false;
                   },
                   [](uint32_t) { return 0; });
    const Applied rest = apply();
    applied.insert(applied.end(), rest.begin(), rest.end());
    EXPECT_EQ(applied, (Applied{{2, 6}, {2, 9}}));
    EXPECT_EQ(requests.shown(2), 9);
    EXPECT_TRUE(apply().empty());
}

// A program load takes its place among the writes: those before it are
// applied before it (and it overrides them), those after it after it. Until
// it is applied, the writes before it no longer show.
TEST_F(ParameterRequestsTest, ProgramTakesItsPlaceAmongTheWrites)
{
    requests.request(0, 1);
    requests.request(2, 2);
    requests.requestProgram(3);
    EXPECT_EQ(requests.shown(0), initial[0]);
    requests.request(1, 4);
    EXPECT_EQ(requests.shown(1), 4);
    EXPECT_EQ(apply(), (Applied{{0, 1}, {2, 2}, {program, 3}, {1, 4}}));
    EXPECT_EQ(requests.shown(0), 3);
    EXPECT_EQ(requests.shown(1), 4);
    EXPECT_EQ(requests.shown(2), 3);
    EXPECT_TRUE(apply().empty());
}

// More requests in one gap than the queue holds: the order and the values
// in between may be lost, never the last value of any parameter, nor a
// program load, nor what was written after it.
TEST_F(ParameterRequestsTest, OverflowKeepsEveryLastValue)
{
    const uint32_t writes = 3 * ParameterRequests::queueCapacity + 7;
    struct Case
    {
        const char* name;
        bool programInTheMiddle;
    };
    for (const Case& c : {Case{"writes only", false}, Case{"a program load among them", true}})
    {
        SCOPED_TRACE(c.name);
        ParameterRequests burst(count, initial);
        unsigned char last[count] = {10, 20, 30, 40};
        std::mt19937 generator(3);
        for (uint32_t w = 0; w < writes; ++w)
        {
            if (c.programInTheMiddle && w == writes / 2)
            {
                burst.requestProgram(77);
                for (unsigned char& v : last)
                    v = 77;
                continue;
            }
            // Parameter 3 is written only in the first half: after the
            // program load its last value is the program's.
            const uint32_t i = generator() % (w < writes / 2 ? count : count - 1);
            const auto v = static_cast<unsigned char>(generator() % 128);
            burst.request(i, v);
            last[i] = v;
        }
        unsigned char held[count] = {10, 20, 30, 40};
        burst.apply([&](unsigned char p) { std::fill(std::begin(held), std::end(held), p); },
                    [&](uint32_t i, unsigned char v) { held[i] = v; }, [&](uint32_t i) { return held[i]; });
        for (uint32_t i = 0; i < count; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(held[i], last[i]);
            EXPECT_EQ(burst.shown(i), last[i]);
        }
        EXPECT_FALSE(burst.waiting());
    }
}

// Several host threads write at once while the audio thread applies: each
// thread's writes land in its own order, and every parameter ends at the
// value written last, also when bursts go through the overflow.
TEST_F(ParameterRequestsTest, ThreadsWritingAtOnceKeepTheirOrder)
{
    constexpr int writers = 4;
    constexpr uint32_t perWriter = 40000;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    // Writer w writes parameter w with values that never fall, ending at 127.
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (uint32_t k = 0; k < perWriter; ++k)
                requests.request(static_cast<uint32_t>(w), static_cast<unsigned char>(k * 128 / perWriter));
            ++done;
        });
    std::vector<int> lastSeen(writers, 0);
    bool ordered = true;
    auto drain = [&] {
        requests.apply([](unsigned char) {},
                       [&](uint32_t i, unsigned char v) {
                           ordered = ordered && v >= lastSeen[i];
                           lastSeen[i] = v;
                       },
                       [&](uint32_t i) { return static_cast<unsigned char>(lastSeen[i]); });
    };
    while (done.load() < writers)
        drain();
    for (std::thread& t : threads)
        t.join();
    drain();
    EXPECT_TRUE(ordered);
    for (int w = 0; w < writers; ++w)
    {
        SCOPED_TRACE(w);
        EXPECT_EQ(lastSeen[w], 127);
        EXPECT_EQ(requests.shown(static_cast<uint32_t>(w)), 127);
    }
}

} // namespace
