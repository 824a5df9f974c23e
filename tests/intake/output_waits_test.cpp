// Outputs that wait for their environment: when they are tried again, and what is said.

#include "intake/output_waits.h"

#include <gtest/gtest.h>

namespace kelvad {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(output_waits, a_waiting_output_is_tried_at_the_next_tick_then_at_doubling_intervals) {
    output_waits waits;
    std::vector<std::string> said;
    const output_waits::clock::time_point start{};
    auto now = start;
    waits.begin_tick();
    waits.failed("scan", "Waiting: scan", "Resumed: scan", said, now);
    waits.failed("scan", "Waiting: scan", "Resumed: scan", said, now);  // a second file, same tick
    EXPECT_FALSE(waits.may_try("scan", now)) << "not again in the same tick";
    EXPECT_TRUE(waits.may_try("xy", now)) << "other outputs go on";
    // Each failed try: the interval until the next one.
    const seconds expected[] = {seconds(2),  seconds(4),  seconds(8),
                                seconds(16), seconds(30), seconds(30)};
    for (const seconds interval : expected) {
        SCOPED_TRACE(interval.count());
        waits.begin_tick();
        EXPECT_TRUE(waits.may_try("scan", now));
        waits.failed("scan", "Waiting: scan", "Resumed: scan", said, now);
        waits.begin_tick();
        EXPECT_FALSE(waits.may_try("scan", now + interval - milliseconds(1)));
        EXPECT_TRUE(waits.may_try("scan", now + interval));
        now += interval;
    }
    EXPECT_EQ(said, std::vector<std::string>{"Waiting: scan"});

    said.clear();
    waits.worked("scan", said);
    waits.worked("scan", said);
    EXPECT_EQ(said, std::vector<std::string>{"Resumed: scan"});
    EXPECT_FALSE(waits.waiting("scan"));
    // A new fault starts from the next tick again, and is said again.
    waits.failed("scan", "Waiting: scan", "Resumed: scan", said, now);
    waits.begin_tick();
    EXPECT_TRUE(waits.may_try("scan", now));
    EXPECT_EQ(said.size(), 2u);
}

TEST(output_waits, files_held_back_for_an_output_are_free_once_it_works) {
    output_waits waits;
    std::vector<std::string> said;
    waits.file_waits("O3PR_1.csv", "xy 9");
    waits.file_waits("O3PR_2.csv", "xy 5");
    waits.failed("xy 9", "w", "r", said);
    EXPECT_EQ(waits.output_of("O3PR_1.csv"), "xy 9");
    waits.worked("xy 9", said);
    EXPECT_EQ(waits.output_of("O3PR_1.csv"), "");
    EXPECT_EQ(waits.output_of("O3PR_2.csv"), "xy 5");
    waits.forget_file("O3PR_2.csv");
    EXPECT_EQ(waits.output_of("O3PR_2.csv"), "");
}

}  // namespace
}  // namespace kelvad
