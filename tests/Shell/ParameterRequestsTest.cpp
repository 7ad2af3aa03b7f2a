#include "ParameterRequests.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

constexpr unsigned char initial[] = {10, 20, 30, 40};
constexpr uint32_t count = 4;

//! What one apply() did, in order: program p is {-1, p}.
using Applied = std::vector<std::pair<int, int>>;

class ParameterRequestsTest : public ::testing::Test
{
protected:
    //! Applies what waits; the effect reports value + offset for a parameter.
    Applied apply(int offset = 0)
    {
        Applied applied;
        requests.apply([&](unsigned char p) { applied.push_back({-1, p}); },
                       [&](uint32_t i, unsigned char v) {
                           applied.push_back({static_cast<int>(i), v});
                           return static_cast<unsigned char>(v + offset);
                       });
        return applied;
    }

    ParameterRequests requests{count, initial};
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

// A write shows at once; the processing side applies only the last value of
// each parameter, in index order, and then shows what the effect reports.
TEST_F(ParameterRequestsTest, LastWriteWinsAndIsAppliedInIndexOrder)
{
    requests.request(3, 7);
    requests.request(1, 5);
    requests.request(3, 8);
    requests.request(count, 9); // ignored
    EXPECT_TRUE(requests.waiting());
    EXPECT_EQ(requests.shown(3), 8);
    EXPECT_EQ(requests.shown(1), 5);

    EXPECT_EQ(apply(100), (Applied{{1, 5}, {3, 8}}));
    EXPECT_EQ(requests.shown(1), 105);
    EXPECT_EQ(requests.shown(3), 108);
    EXPECT_EQ(requests.settledValue(3), 108);
    EXPECT_FALSE(requests.waiting());
    EXPECT_TRUE(apply().empty()) << "each write is applied once";
}

// A write that arrives while an older one of the same parameter is being
// applied, even with the same value, is not lost: it waits for the next block.
TEST_F(ParameterRequestsTest, WriteDuringApplyWaitsForTheNextBlock)
{
    for (unsigned char again : {6, 9})
    {
        SCOPED_TRACE(static_cast<int>(again));
        requests.request(2, 6);
        int calls = 0;
        requests.apply([](unsigned char) {},
                       [&](uint32_t i, unsigned char v) {
                           ++calls;
                           requests.request(i, again);
                           return v;
                       });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(requests.shown(2), again);
        EXPECT_TRUE(requests.waiting());
        EXPECT_EQ(apply(), (Applied{{2, again}}));
        EXPECT_TRUE(apply().empty());
    }
}

// A program load replaces what was written before it and comes before what
// is written after it, as the host ordered them.
TEST_F(ParameterRequestsTest, ProgramDropsEarlierWritesAndPrecedesLaterOnes)
{
    requests.request(0, 1);
    requests.request(2, 2);
    requests.requestProgram(3);
    EXPECT_EQ(requests.shown(0), initial[0]) << "a dropped write no longer shows";
    requests.request(1, 4);
    EXPECT_EQ(apply(), (Applied{{-1, 3}, {1, 4}}));
    EXPECT_TRUE(apply().empty());
}

} // namespace
