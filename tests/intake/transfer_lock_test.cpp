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

TEST(transfer_lock_test, the_content_names_its_holder_and_nothing_else_counts) {
    const lock_holder holder{"LINE-PC-3", 4711, 12};
    EXPECT_EQ(holder_in(lock_content(holder)), holder);
    for (const std::string content : {"", "Kelvad lock\r\nhost \r\nprocess 1\r\nbeat 1\r\n",
                                      "Kelvad lock\r\nhost A\r\nprocess x\r\nbeat 1\r\n",
                                      "an older scanner's empty or foreign file"})
        EXPECT_FALSE(holder_in(content)) << content;
}

// Another PC's scanner, as far as one process can show it: its lock file content, rewritten
// or left standing, with or without the OS lock.
class heartbeat_test : public ::testing::Test {
  protected:
    std::string folder() const { return box.root() + sep; }
    std::string lock_file() const { return folder() + transfer_lock_file_name; }
    void write_content(const lock_holder& holder) {
        testing::write_file(lock_file(), lock_content(holder));
    }
    // Takes with this program's clock at `at_s` seconds.
    transfer_lock::outcome take_at(transfer_lock& lock, double at_s) {
        now = static_cast<std::int64_t>(at_s * 1e9);
        return lock.take(folder());
    }

    testing::sandbox box;
    std::int64_t now = 0;
};

TEST_F(heartbeat_test,
       a_heartbeat_that_goes_on_is_waited_for_and_one_that_stands_still_is_taken_over) {
    // The other PC's lock does not reach this one (a client that locks locally only): the
    // heartbeat alone tells that it serves.
    transfer_lock waiter("PC-B", 20);
    waiter.clock = [this] { return now; };
    lock_holder other{"PC-A", 10, 0};
    for (int s = 0; s <= 120; s += 10) {
        ++other.beat;
        write_content(other);
        ASSERT_EQ(take_at(waiter, s), transfer_lock::outcome::held_elsewhere) << s << " s";
    }
    EXPECT_EQ(waiter.holder(), "another Kelvad on PC-A");
    // It stops after its beat at 120 s: a minute later on this program's clock the folder is
    // taken over.
    EXPECT_EQ(take_at(waiter, 150), transfer_lock::outcome::held_elsewhere);
    EXPECT_EQ(take_at(waiter, 179), transfer_lock::outcome::held_elsewhere);
    EXPECT_EQ(take_at(waiter, 181), transfer_lock::outcome::newly_held);
    EXPECT_EQ(holder_in(testing::read_file(lock_file()))->host, "PC-B");
    EXPECT_EQ(take_at(waiter, 182), transfer_lock::outcome::held);
    EXPECT_EQ(holder_in(testing::read_file(lock_file()))->beat, 1u) << "the heartbeat goes on";
}

TEST_F(heartbeat_test, a_holder_whose_os_lock_stays_is_taken_over_and_then_knows_it_lost) {
    // A holder that hangs (or whose PC lost power while the server keeps its lock).
    transfer_lock hung("PC-A", 10), waiter("PC-B", 20);
    hung.clock = waiter.clock = [this] { return now; };
    ASSERT_EQ(take_at(hung, 0), transfer_lock::outcome::newly_held);
    EXPECT_EQ(take_at(waiter, 1), transfer_lock::outcome::held_elsewhere);
    EXPECT_EQ(take_at(waiter, 60), transfer_lock::outcome::held_elsewhere);
    EXPECT_EQ(take_at(waiter, 61.5), transfer_lock::outcome::newly_held);
    // The hung one comes back: another heartbeat stands in the file.
    EXPECT_EQ(take_at(hung, 62), transfer_lock::outcome::lost);
    EXPECT_EQ(hung.error(), "taken over by another Kelvad on PC-B");
    EXPECT_EQ(take_at(waiter, 63), transfer_lock::outcome::held);
    EXPECT_EQ(take_at(hung, 63.5), transfer_lock::outcome::held_elsewhere);
}

TEST_F(heartbeat_test, a_released_lock_or_one_of_a_dead_process_of_this_pc_is_taken_at_once) {
    const std::uint32_t gone = 0x7ffffff0;  // no such process
    ASSERT_FALSE(platform::process_running(gone));
    struct case_ {
        const char* what;
        std::string content;
    };
    const case_ cases[] = {
        {"released", ""},
        {"a process of this PC that ended", lock_content({platform::host_name(), gone, 7})},
    };
    for (const case_& c : cases) {
        testing::write_file(lock_file(), c.content);
        transfer_lock lock;
        lock.clock = [this] { return now; };
        EXPECT_EQ(take_at(lock, 0), transfer_lock::outcome::newly_held) << c.what;
        lock.release();
        EXPECT_EQ(testing::read_file(lock_file()), "") << "a released lock says so";
    }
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
    EXPECT_EQ(said, (std::vector<std::string>{"another Kelvad on " + platform::host_name() +
                                                  " serves " + shown + " - this one waits",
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
