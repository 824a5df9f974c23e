// The readiness of result files without a window: what a look decides, which reasons are said
// and when, what is forgotten, and the step a converted file still needs.

#include "intake/readiness.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace kelvad {
namespace {

constexpr char sep = platform::path_separator;

class readiness_test : public ::testing::Test {
  protected:
    std::string folder() const { return box.root() + sep; }
    std::string path_of(const std::string& name) const { return folder() + name; }
    std::string drop(const std::string& name, std::string_view bytes, int age_s) {
        testing::write_file(path_of(name), bytes);
        testing::age_file(path_of(name), age_s);
        return path_of(name);
    }
    // As the cycle does: a file that is taken is read at once, and what the writer test kept
    // open of it (with its lease, which holds off every other open) is closed with it.
    readiness_verdict decide(const std::string& name, float minimum_age = 0) {
        const readiness_verdict verdict =
            ready.decide(name, path_of(name), minimum_age, said).verdict;
        ready.take_opened(name);
        return verdict;
    }
    readiness_verdict decide_keeping_it_open(const std::string& name) {
        return ready.decide(name, path_of(name), 0, said).verdict;
    }

    testing::sandbox box;
    readiness ready;
    std::vector<std::string> said;
};

TEST_F(readiness_test, a_file_is_taken_only_when_older_than_the_minimum_age) {
    struct case_ {
        int age_s;
        float minimum_age;
        readiness_verdict verdict;
    };
    const case_ cases[] = {
        {10, 0, readiness_verdict::take},
        {10, 5, readiness_verdict::take},
        {3, 5, readiness_verdict::wait},
        {-3600, 0, readiness_verdict::wait},  // a time in the future is no age
    };
    for (const case_& c : cases) {
        drop("ONGQR_1.csv", "x", c.age_s);
        EXPECT_EQ(decide("ONGQR_1.csv", c.minimum_age), c.verdict)
            << "age " << c.age_s << " s, minimum " << c.minimum_age << " s";
    }
    EXPECT_EQ(decide("ONGQR_missing.csv"), readiness_verdict::gone);
    // The readiness test gives the file its name back.
    EXPECT_EQ(testing::files_in(box.root()), std::vector<std::string>{"ONGQR_1.csv"});
}

TEST_F(readiness_test, the_writers_clock_never_decides_how_long_a_file_waits) {
    // A writer whose clock is an hour ahead or behind: on a share the quiet period on this
    // program's clock decides, on a local disk a time in the future counts from first sight.
    std::int64_t now = 0;
    ready.clock = [&now] { return now; };
    struct case_ {
        bool share;
        int age_s;  // of the file's own time; negative: in the future
        float minimum_age;
        double first_take_s;
    };
    const case_ cases[] = {
        {true, -3600, 0, 3.0},  {true, 3600, 0, 3.0}, {true, 3600, 5, 5.0},
        {false, -3600, 2, 3.0},  // the age counts in whole seconds and must pass the minimum
        {false, 3600, 2, 0.0},
    };
    int n = 0;
    for (const case_& c : cases) {
        ready.writer_test_decides = !c.share;
        const std::string name = "ONGQR_" + std::to_string(++n) + ".csv";
        drop(name, "x", c.age_s);
        const std::int64_t start = now;
        std::vector<double> taken_at;
        for (double t = 0; t <= 8; t += 0.5) {
            now = start + static_cast<std::int64_t>(t * 1e9);
            if (decide(name, c.minimum_age) == readiness_verdict::take) taken_at.push_back(t);
        }
        ASSERT_FALSE(taken_at.empty()) << name;
        EXPECT_EQ(taken_at.front(), c.first_take_s)
            << (c.share ? "share" : "local") << ", file time " << -c.age_s << " s off";
    }
}

TEST_F(readiness_test, on_a_share_a_change_starts_the_quiet_period_again) {
    std::int64_t now = 0;
    ready.clock = [&now] { return now; };
    ready.writer_test_decides = false;
    ready.report_after_ms = 0;
    drop("a.csv", "part", 3600);
    EXPECT_EQ(decide("a.csv"), readiness_verdict::wait);
    now += 2'000'000'000;
    drop("a.csv", "part and more", 3600);  // the writer went on after a pause
    EXPECT_EQ(decide("a.csv"), readiness_verdict::wait);
    now += 2'900'000'000;
    EXPECT_EQ(decide("a.csv"), readiness_verdict::wait);
    EXPECT_EQ(said.back(), "waiting: " + path_of("a.csv") + " is still being written");
    now += 200'000'000;
    EXPECT_EQ(decide("a.csv"), readiness_verdict::take);
    // What was seen is forgotten once it grew while read: the quiet period starts again.
    ready.changed("a.csv", path_of("a.csv"), said);
    EXPECT_EQ(decide("a.csv"), readiness_verdict::wait);
}

// What the writer test opened (a local disk's lease) is handed on for the reading, to the
// taken file only and not past the next look: while it is open, a writer's open waits.
TEST_F(readiness_test, the_taken_file_is_handed_on_open_until_the_next_look) {
    drop("ONGQR_1.csv", "result", 10);
    drop("ONGQR_2.csv", "other", 10);
    ASSERT_EQ(decide_keeping_it_open("ONGQR_1.csv"), readiness_verdict::take);
    EXPECT_FALSE(ready.take_opened("ONGQR_2.csv").valid()) << "handed on for another file";
    const std::optional<platform::result_file> file = platform::read_result_file(
        path_of("ONGQR_1.csv"), 1 << 20, ready.take_opened("ONGQR_1.csv"));
    ASSERT_TRUE(file.has_value()) << platform::last_error().text;
    EXPECT_EQ(file->bytes, "result");
    EXPECT_FALSE(ready.take_opened("ONGQR_1.csv").valid()) << "handed on twice";

    ASSERT_EQ(decide_keeping_it_open("ONGQR_2.csv"), readiness_verdict::take);
    ready.look_at(folder(), {"ONGQR_1.csv", "ONGQR_2.csv"}, said);
    EXPECT_FALSE(ready.take_opened("ONGQR_2.csv").valid()) << "kept past the next look";
}

TEST_F(readiness_test, the_oldest_waiting_file_counts_from_first_sight) {
    std::int64_t now = 0;
    ready.clock = [&now] { return now; };
    drop("a.csv", "x", -3600);  // a writer's clock an hour ahead
    ready.look_at(folder(), {"a.csv"}, said);
    now += 7'000'000'000;
    ready.look_at(folder(), {"a.csv", "b.csv"}, said);
    EXPECT_EQ(ready.oldest_waiting_s({"a.csv", "b.csv"}), 7);
    EXPECT_EQ(ready.oldest_waiting_s({"b.csv", "c.csv"}), 0);
    ready.look_at(folder(), {"b.csv"}, said);
    now += 1'000'000'000;
    EXPECT_EQ(ready.oldest_waiting_s({"a.csv", "b.csv"}), 1) << "a.csv went, it is no longer known";
}

TEST_F(readiness_test, a_wait_is_said_once_when_it_lasts_and_resolved_when_taken_or_gone) {
    drop("a.csv", "x", 1);
    drop("b.csv", "x", 1);
    ready.look_at(folder(), {"a.csv", "b.csv"}, said);
    ready.report_after_ms = 60'000;
    EXPECT_EQ(decide("a.csv", 100), readiness_verdict::wait);
    EXPECT_TRUE(said.empty()) << "a file caught young is no news";

    ready.report_after_ms = 0;
    for (int look = 0; look < 3; ++look) {
        EXPECT_EQ(decide("a.csv", 100), readiness_verdict::wait);
        EXPECT_EQ(decide("b.csv", 100), readiness_verdict::wait);
    }
    const std::string young = " is not older than the minimum file age";
    EXPECT_EQ(said, (std::vector<std::string>{"waiting: " + path_of("a.csv") + young,
                                              "waiting: " + path_of("b.csv") + young}));

    said.clear();
    ready.taken("a.csv", path_of("a.csv"), said);
    ready.look_at(folder(), {"a.csv"}, said);  // b.csv is gone
    EXPECT_EQ(said, (std::vector<std::string>{"resolved: " + path_of("a.csv"),
                                              "resolved: " + box.root() + sep + sep + "b.csv"}));
}

TEST_F(readiness_test, another_folder_starts_with_nothing_known) {
    const std::string path = drop("a.csv", "x", 1);
    ready.report_after_ms = 0;
    ready.look_at(folder(), {"a.csv"}, said);
    decide("a.csv", 100);
    ASSERT_EQ(said.size(), 1u);
    ready.look_at(folder() + "other" + sep, {}, said);
    EXPECT_EQ(said.back(), "resolved: " + folder() + sep + "a.csv");
    EXPECT_FALSE(ready.last_stamp("a.csv"));
}

TEST_F(readiness_test, a_step_left_over_holds_only_for_the_same_file) {
    const std::string path = drop("a.csv", "converted", 10);
    ready.leave("a.csv", leftover_step::delete_input, *platform::stamp_of(path), {"Processed"});
    EXPECT_EQ(ready.leftover_of("a.csv", path), leftover_step::delete_input);
    EXPECT_EQ(ready.leftover_done("a.csv"), std::vector<std::string>{"Processed"});
    EXPECT_EQ(ready.leftover_of("a.csv", path), leftover_step::none);

    ready.leave("a.csv", leftover_step::move_to_failed, *platform::stamp_of(path));
    drop("a.csv", "a new file under the same name", 10);
    EXPECT_EQ(ready.leftover_of("a.csv", path), leftover_step::none);
    EXPECT_EQ(decide("a.csv"), readiness_verdict::take);
}

// Only a file that is not there is gone. One that cannot be looked at (here a name the system
// refuses to look up, as a share that does not answer refuses every name) waits, its reason
// said once, and a step left for it stays.
TEST_F(readiness_test, only_a_file_that_is_not_found_is_gone) {
    EXPECT_EQ(decide("ONGQR_missing.csv"), readiness_verdict::gone);
    EXPECT_TRUE(said.empty());

    // Too long a name for POSIX; a wildcard in a name for Windows (Windows, and Wine, take a
    // long name for one that is not there).
    const std::string unreadable =
        platform::path_separator == '/' ? std::string(300, 'n') : std::string("a?b.csv");
    for (int look = 0; look < 3; ++look) EXPECT_EQ(decide(unreadable), readiness_verdict::wait);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("waiting: " + path_of(unreadable) + " cannot be checked - ", 0), 0u)
        << said[0];

    ready.leave(unreadable, leftover_step::delete_input, {1, 2});
    EXPECT_EQ(ready.leftover_of(unreadable, path_of(unreadable)), leftover_step::delete_input);
    ready.leave("ONGQR_missing.csv", leftover_step::delete_input, {1, 2});
    EXPECT_EQ(ready.leftover_of("ONGQR_missing.csv", path_of("ONGQR_missing.csv")),
              leftover_step::none);
}

TEST_F(readiness_test, a_file_left_under_its_test_name_gets_its_name_back) {
    drop("ONGQR_c.csv.kelvad-free", "data", 10);
    drop("other.kelvad-free.txt", "not a test name", 10);
    readiness::restore_stranded_tests(folder(), said);
    EXPECT_EQ(testing::read_file(path_of("ONGQR_c.csv")), "data");
    EXPECT_EQ(said, std::vector<std::string>{"Restored " + path_of("ONGQR_c.csv") +
                                             " after an interrupted test"});
    EXPECT_TRUE(testing::file_exists(path_of("other.kelvad-free.txt")));
}

}  // namespace
}  // namespace kelvad
