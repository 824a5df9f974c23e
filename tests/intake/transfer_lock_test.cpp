// The transfer folder's lock without a window: one holder at a time, what is said of it once,
// and a lock whose file is gone guards nothing.

#include "intake/transfer_lock.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/sandbox.h"

namespace kelvad {
namespace {

constexpr char sep = platform::path_separator;

TEST(transfer_lock_test, one_holder_at_a_time_and_the_next_takes_over) {
    testing::sandbox box;
    const std::string folder = box.root() + sep;
    transfer_lock first, second;
    EXPECT_EQ(first.take(folder), transfer_lock::outcome::newly_held);
    EXPECT_EQ(first.take(folder), transfer_lock::outcome::held);
    EXPECT_TRUE(first.still_held());
    EXPECT_EQ(second.take(folder), transfer_lock::outcome::held_elsewhere);
    EXPECT_EQ(second.take(folder), transfer_lock::outcome::held_elsewhere);
    first.release();
    EXPECT_FALSE(first.still_held());
    EXPECT_EQ(second.take(folder), transfer_lock::outcome::newly_held);
    EXPECT_TRUE(testing::file_exists(folder + transfer_lock_file_name));
}

TEST(transfer_lock_test, a_lock_whose_file_is_gone_is_taken_anew) {
    testing::sandbox box;
    const std::string folder = box.root() + sep;
    transfer_lock lock;
    ASSERT_EQ(lock.take(folder), transfer_lock::outcome::newly_held);
    lock.release();  // Windows removes no file that is open
    std::remove((folder + transfer_lock_file_name).c_str());
    ASSERT_EQ(lock.take(folder), transfer_lock::outcome::newly_held);
    EXPECT_TRUE(testing::file_exists(folder + transfer_lock_file_name));
}

TEST(transfer_lock_test, each_state_is_said_once) {
    testing::sandbox box;
    const std::string folder = box.root() + sep;
    const std::string shown = box.root();
    transfer_lock holder, waiter, nowhere;
    lock_reports reports;
    bool waiting = false;
    std::vector<std::string> said;
    holder.take(folder);
    for (int tick = 0; tick < 3; ++tick)
        EXPECT_FALSE(reports.after_take(waiter.take(folder), waiter, shown, waiting, said));
    EXPECT_TRUE(waiting);
    holder.release();
    EXPECT_TRUE(reports.after_take(waiter.take(folder), waiter, shown, waiting, said));
    EXPECT_TRUE(reports.after_take(waiter.take(folder), waiter, shown, waiting, said));
    EXPECT_FALSE(waiting);
    EXPECT_EQ(said,
              (std::vector<std::string>{"another Kelvad serves " + shown + " - this one waits",
                                        "this Kelvad now serves " + shown}));

    // No lock file can be made: the cycle goes on, and the operator hears of it once.
    said.clear();
    const std::string missing = folder + "missing" + sep;
    for (int tick = 0; tick < 2; ++tick)
        EXPECT_TRUE(
            reports.after_take(nowhere.take(missing), nowhere, folder + "missing", waiting, said));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(
        said[0].rfind(
            "Error: lock file " + missing + transfer_lock_file_name + " cannot be created - ", 0),
        0u)
        << said[0];
}

}  // namespace
}  // namespace kelvad
