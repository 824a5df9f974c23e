// The hand-off of a tick without a window: outputs reach their final names only in the commit,
// inputs go only after that, each file's lines stand together with its outcome in the order the
// files were taken, and what is not committed leaves nothing behind.

#include "intake/hand_off.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace kelvad {
namespace {

constexpr char sep = platform::path_separator;

class hand_off_test : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::make_folders(in());
        testing::make_folders(out());
    }
    std::string in() const { return box.path({"in"}); }
    std::string out() const { return box.path({"out"}); }
    std::string input(const std::string& name) const { return in() + sep + name; }
    std::string output(const std::string& name) const { return out() + sep + name; }
    // A result file whose one output is placed at the commit; "Processed <name>" follows its
    // deletion.
    void convert(const std::string& name, const std::string& bytes, bool replace = true) {
        testing::write_file(input(name), "input of " + name);
        tx.begin_file(name, input(name));
        tx.say("converting " + name);
        const std::size_t staged = tx.stage(output(name + ".out"), bytes, replace);
        tx.complete_with([this, staged, name]() -> std::optional<std::vector<std::string>> {
            const placement placed = tx.place(staged);
            if (!placed) {
                tx.say("kept " + name + ": " + placed.reason);
                return std::nullopt;
            }
            return std::vector<std::string>{"Processed " + name};
        });
        tx.end_file();
    }
    std::vector<std::string> commit() {
        return tx.commit(in() + sep, [](const std::string& name, const std::string& why,
                                        const platform::file_stamp&, std::vector<std::string>) {
            ADD_FAILURE() << name << " could not be deleted: " << why;
        });
    }

    testing::sandbox box;
    hand_off tx;
};

TEST_F(hand_off_test, outputs_and_deletions_happen_at_the_commit_with_the_lines_in_order) {
    tx.say("before the files");
    convert("a", "bytes of a");
    tx.say("between the files");
    convert("b", "bytes of b");
    EXPECT_TRUE(testing::file_exists(input("a")));
    EXPECT_FALSE(testing::file_exists(output("a.out"))) << "nothing final before the commit";

    const std::vector<std::string> lines = commit();
    EXPECT_EQ(lines,
              (std::vector<std::string>{"before the files", "converting a", "Processed a",
                                        "_________________", "", "between the files",
                                        "converting b", "Processed b", "_________________", ""}));
    EXPECT_EQ(testing::read_file(output("a.out")), "bytes of a");
    EXPECT_EQ(testing::read_file(output("b.out")), "bytes of b");
    EXPECT_TRUE(testing::files_in(in()).empty());
    EXPECT_EQ(testing::files_in(out()).size(), 2u) << "no temporary file left";
    EXPECT_TRUE(commit().empty()) << "a commit completes each file once";
}

TEST_F(hand_off_test, a_file_whose_output_cannot_be_placed_keeps_its_input) {
    testing::write_file(output("a.out"), "earlier");
    convert("a", "new bytes", false);  // an output that never replaces
    convert("b", "bytes of b");
    const std::vector<std::string> lines = commit();
    EXPECT_EQ(testing::read_file(output("a.out")), "earlier");
    EXPECT_TRUE(testing::file_exists(input("a")));
    EXPECT_FALSE(testing::file_exists(input("b")));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("kept a: ", 0), 0u) << lines[1];
    EXPECT_EQ(testing::files_in(out()), (std::vector<std::string>{"a.out", "b.out"}));
}

TEST_F(hand_off_test, a_failed_flush_places_nothing) {
    convert("a", "bytes of a");
    convert("b", "bytes of b");
    platform::fault::inject(platform::fault::step::flush, 1);
    commit();
    platform::fault::clear();
    EXPECT_TRUE(testing::files_in(out()).empty());
    EXPECT_EQ(testing::files_in(in()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(hand_off_test, what_is_not_committed_leaves_no_temporary_file) {
    {
        hand_off abandoned;
        abandoned.begin_file("a", input("a"));
        abandoned.stage(output("a.out"), "bytes", true);
        abandoned.end_file();
        abandoned.begin_file("b", input("b"));
        abandoned.stage(output("b.out"), "bytes", true);
        EXPECT_EQ(testing::files_in(out()).size(), 2u);
        abandoned.abandon();
        EXPECT_EQ(testing::files_in(out()).size(), 1u);
    }
    EXPECT_TRUE(testing::files_in(out()).empty());
}

TEST_F(hand_off_test, the_failed_folder_never_replaces_an_earlier_file) {
    const std::string failed = in() + sep + "failed";
    std::string why;
    for (const std::string text : {"first", "second"}) {
        testing::write_file(input("x.csv"), text);
        const std::optional<std::string> went =
            move_into_failed(input("x.csv"), failed, "x.csv", why);
        ASSERT_TRUE(went) << why;
        EXPECT_EQ(testing::read_file(*went), text);
    }
    EXPECT_EQ(testing::read_file(failed + sep + "x.csv"), "first");
    EXPECT_EQ(testing::files_in(failed).size(), 2u);

    testing::write_file(input("y.csv"), "y");
    testing::write_file(in() + sep + "plain", "a file where the folder belongs");
    EXPECT_FALSE(move_into_failed(input("y.csv"), in() + sep + "plain", "y.csv", why));
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(testing::file_exists(input("y.csv")));
}

}  // namespace
}  // namespace kelvad
