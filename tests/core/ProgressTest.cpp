/*
 * Checks the scale that fits a total onto a progress bar, the text form of elapsed seconds, and
 * the phase object that pairs each start on a sink with one end. A phase forwards positions to its
 * sink and hands back the sink's stop answer, so a counting sink is enough to observe both.
 */
#include <gtest/gtest.h>

#include "core/run/Progress.h"

namespace {

TEST(ProgressScale, KeepsTheBarWithin65536StepsAndNeverComplete) {
    struct Case {
        long total, divisor, range;
    };
    // The divisor is total / 65536 + 1 in whole numbers and the range is total / divisor + 1:
    // 200000 gives 3 + 1 = 4 and 50001.
    for (const Case& c : {Case{0, 1, 1}, Case{1, 1, 2}, Case{65535, 1, 65536}, Case{65536, 2, 32769},
                          Case{200000, 4, 50001}, Case{5000000000L, 76294, 65536}}) {
        const mx::ProgressScale s = mx::ProgressScale::ForTotal(c.total);
        EXPECT_EQ(s.divisor, c.divisor) << c.total;
        EXPECT_EQ(s.range, c.range) << c.total;
        EXPECT_LE(s.range, 65537);
        // The extra step in the range keeps the last position below the end of the bar.
        EXPECT_LT(s.Scaled(c.total), s.range) << c.total;
    }
    EXPECT_EQ(mx::ProgressScale::ForTotal(200000).Scaled(100000), 25000);
}

TEST(ProgressTime, FormatsHoursMinutesSeconds) {
    EXPECT_EQ(mx::FormatProgressTime(0), "0:00:00");
    EXPECT_EQ(mx::FormatProgressTime(3725), "1:02:05");
    EXPECT_EQ(mx::FormatProgressTime(360000), "100:00:00");
}

struct CountingSink : mx::ProgressSink {
    int starts = 0, updates = 0, ends = 0;
    void StartProgress(const std::string&, const std::string&, long) override { ++starts; }
    void UpdateProgress(long) override { ++updates; }
    void EndProgress() override { ++ends; }
};

TEST(ProgressPhase, EndsWhatItStartedOnEveryWayOut) {
    CountingSink sink;
    {
        mx::ProgressPhase phase(&sink, "t", "m", 10);
        phase.Update(1);
        phase.Start(&sink, "t2", "m2", 5);  // the next phase closes the first
        phase.Update(2);
    }
    // Two starts come from the constructor and Start; the two ends come from Start closing "t" and
    // from the destructor closing "t2".
    EXPECT_EQ(sink.starts, 2);
    EXPECT_EQ(sink.updates, 2);
    EXPECT_EQ(sink.ends, 2);

    mx::ProgressPhase none(nullptr, "t", "m", 10);  // no owner: nothing to do
    none.Update(3);
    none.End();
}

TEST(ProgressPhase, UpdateAnswersWhetherToGoOn) {
    struct StoppingSink : CountingSink {
        bool stop = false;
        bool StopRequested() override { return stop; }
    } sink;
    mx::ProgressPhase phase(&sink, "t", "m", 10);
    EXPECT_TRUE(phase.Update(1));
    sink.stop = true;
    EXPECT_FALSE(phase.Update(2));
    EXPECT_EQ(sink.updates, 2);  // the position still reaches the window
    phase.End();

    CountingSink plain;  // a sink that never asks to stop
    mx::ProgressPhase going(&plain, "t", "m", 10);
    EXPECT_TRUE(going.Update(5));
    mx::ProgressPhase none(nullptr, "t", "m", 10);
    EXPECT_TRUE(none.Update(5));
}

}  // namespace
