#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/run/ParallelBlocks.h"

namespace {

using mx::BlocksEnd;
using mx::ParallelBlocks;

struct Block {
    long number = -1;
    long worked = -1;    // the number the work saw
    int timesWorked = 0;
};

// Work that takes longer for some blocks, so that later blocks finish first.
void SlowWork(Block& b) {
    if (b.number % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    b.worked = b.number;
    ++b.timesWorked;
}

class Stopping : public mx::ProgressSink {
public:
    void StartProgress(const std::string&, const std::string&, long) override {}
    void UpdateProgress(long) override {}
    void EndProgress() override {}
    bool StopRequested() override { return stop; }
    bool stop = false;
};

struct Helpers {
    size_t helpers, slots;
};

class ParallelBlocksRun : public ::testing::TestWithParam<Helpers> {};

TEST_P(ParallelBlocksRun, WritesEveryBlockOnceInTheOrderRead) {
    ParallelBlocks<Block> pool(GetParam().helpers, GetParam().slots);
    mx::ProgressPhase progress;
    for (int run = 0; run < 2; ++run) {  // a second run on the same pool starts afresh
        long next = 0;
        std::vector<long> written;
        std::set<const Block*> buffers;
        const BlocksEnd end = pool.Run(
            progress,
            [&](Block& b) {
                if (next == 200) return false;
                b.number = next++;
                b.timesWorked = 0;
                return true;
            },
            SlowWork,
            [&](Block& b) {
                EXPECT_EQ(b.worked, b.number);
                EXPECT_EQ(b.timesWorked, 1);
                written.push_back(b.number);
                buffers.insert(&b);
                return true;
            });
        EXPECT_EQ(end, BlocksEnd::Done);
        ASSERT_EQ(written.size(), 200u);
        for (long i = 0; i < 200; ++i) EXPECT_EQ(written[static_cast<size_t>(i)], i);
        EXPECT_LE(buffers.size(), GetParam().slots);  // the blocks are used again
    }
}

// A failing block ends the run when it is written: everything before it is written,
// nothing after it, however the work was shared out; reading stops soon after.
TEST_P(ParallelBlocksRun, TheFirstFailingBlockEndsTheRun) {
    ParallelBlocks<Block> pool(GetParam().helpers, GetParam().slots);
    mx::ProgressPhase progress;
    long next = 0;
    std::vector<long> written;
    const BlocksEnd end = pool.Run(
        progress,
        [&](Block& b) {
            b.number = next++;
            b.timesWorked = 0;
            return true;  // an endless source
        },
        SlowWork,
        [&](Block& b) {
            written.push_back(b.number);
            return b.number != 57 && b.number != 60;
        });
    EXPECT_EQ(end, BlocksEnd::Ended);
    ASSERT_EQ(written.size(), 58u);
    EXPECT_EQ(written.back(), 57);
    EXPECT_LE(next, 58 + static_cast<long>(GetParam().slots));
}

TEST_P(ParallelBlocksRun, AStopRequestEndsTheReading) {
    ParallelBlocks<Block> pool(GetParam().helpers, GetParam().slots);
    Stopping sink;
    mx::ProgressPhase progress(&sink, "t", "m", 10);
    long next = 0, written = 0;
    const BlocksEnd end = pool.Run(
        progress,
        [&](Block& b) {
            b.number = next++;
            return true;
        },
        SlowWork,
        [&](Block&) {
            if (++written == 20) sink.stop = true;
            return true;
        });
    EXPECT_EQ(end, BlocksEnd::Stopped);
    EXPECT_GE(written, 20);
    EXPECT_LE(next, 20 + static_cast<long>(GetParam().slots));
}

// An exception from the work reaches the caller when its block is due, after the
// blocks before it were written; the helpers are gone by then.
TEST_P(ParallelBlocksRun, AnExceptionInTheWorkReachesTheCaller) {
    ParallelBlocks<Block> pool(GetParam().helpers, GetParam().slots);
    mx::ProgressPhase progress;
    long next = 0, written = 0;
    EXPECT_THROW(pool.Run(
                     progress,
                     [&](Block& b) {
                         b.number = next++;
                         return next <= 100;
                     },
                     [](Block& b) {
                         SlowWork(b);
                         if (b.number == 33) throw std::runtime_error("no memory");
                     },
                     [&](Block&) {
                         ++written;
                         return true;
                     }),
                 std::runtime_error);
    EXPECT_EQ(written, 33);
}

INSTANTIATE_TEST_SUITE_P(Threads, ParallelBlocksRun,
                         ::testing::Values(Helpers{0, 2}, Helpers{1, 4}, Helpers{3, 8}, Helpers{3, 2}),
                         [](const auto& info) {
                             return "Helpers" + std::to_string(info.param.helpers) + "Slots" +
                                    std::to_string(info.param.slots);
                         });

}  // namespace
