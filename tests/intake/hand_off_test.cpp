// The hand-off of a tick without a window: outputs reach their final names only in the commit,
// inputs go only after that, each file's lines stand together with its outcome in the order the
// files were taken, and what is not committed leaves nothing behind.

#include "intake/hand_off.h"
#include "intake/hand_off_journal.h"

#include <gtest/gtest.h>

#include "folders_fixture.h"
#include "foundation/durable_files.h"
#include "support/sandbox.h"

namespace kelvad {
namespace {

constexpr char sep = platform::path_separator;

class hand_off_test : public in_and_out_folders {
  protected:
    // A result file whose one output is placed at the commit; "Processed <name>" follows its
    // deletion.
    // A result file whose outputs (each of `more`, then `<name>.out` in out) are placed at the
    // commit; "Processed <name>" follows its deletion, "taken <name>" tells of a final name
    // that another file held.
    void convert(const std::string& name, const std::string& bytes, bool replace = true,
                 const std::vector<std::string>& more = {}) {
        testing::write_file(input(name), "input of " + name);
        tx.begin_file(name, input(name), *platform::stamp_of(input(name)));
        tx.say("converting " + name);
        for (const std::string& target : more) tx.stage(target, "more of " + name, false);
        tx.stage(output(name + ".out"), bytes, replace);
        tx.complete_with([this, name](const std::vector<placement>& placed)
                             -> std::optional<std::vector<std::string>> {
            for (const placement& p : placed)
                if (p.name_taken) tx.say("taken " + name);
            return std::vector<std::string>{"Processed " + name};
        });
        tx.end_file();
    }
    std::vector<std::string> commit() {
        hand_off::reports told;
        told.kept = [](const std::string& name, const std::string& why, const platform::file_stamp&,
                       std::vector<std::string>) {
            ADD_FAILURE() << name << " could not be deleted: " << why;
        };
        told.wait = [this](const std::string& name, const hand_off::output_fault& fault) {
            waited.push_back(name + " waits for " + fault.target);
            tx.say("waiting " + name);
        };
        return tx.commit(in() + sep, told);
    }
    // The files of a folder but the program's temporary ones.
    static std::vector<std::string> finals_in(const std::string& folder) {
        std::vector<std::string> names;
        for (const std::string& name : testing::files_in(folder))
            if (!owner_of_temp_name(name)) names.push_back(name);
        return names;
    }

    hand_off tx;
    std::vector<std::string> waited;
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

TEST_F(hand_off_test, a_final_name_taken_by_another_file_is_the_file_s_own_outcome) {
    testing::write_file(output("a.out"), "earlier");
    convert("a", "new bytes", false);  // an output that never replaces
    convert("b", "bytes of b");
    const std::vector<std::string> lines = commit();
    EXPECT_EQ(testing::read_file(output("a.out")), "earlier");
    EXPECT_FALSE(testing::file_exists(input("a")));
    EXPECT_FALSE(testing::file_exists(input("b")));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "converting a");
    EXPECT_EQ(lines[1], "taken a");
    EXPECT_EQ(testing::files_in(out()), (std::vector<std::string>{"a.out", "b.out"}));
    EXPECT_TRUE(waited.empty());
}

// A file's outputs go in place together or not at all; a fault of one file's output keeps that
// file's input and no other.
TEST_F(hand_off_test, a_file_whose_output_cannot_be_placed_keeps_its_input_and_places_nothing) {
    using step = platform::fault::step;
    const std::string archive = box.path({"archive"});
    testing::make_folders(archive);
    struct fault_case {
        const char* what;
        step fault;
        int nth;
        int times;
        bool archive_fails;  // else a's own output
    };
    // Flushes in order: the group, then each output by itself. Renames: the journal, then a's
    // archive copy and its output, then b's.
    const fault_case cases[] = {
        {"the group flush and a's archive copy's own flush", step::flush, 1, 2, true},
        {"the rename of a's archive copy", step::rename, 2, 1, true},
        {"the rename of a's output after its archive copy", step::rename, 3, 1, false},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.what);
        waited.clear();
        const std::string copy = archive + sep + "a.copy";
        convert("a", "bytes of a", true, {copy});
        convert("b", "bytes of b");
        platform::fault::inject(c.fault, c.nth, c.times);
        const std::vector<std::string> lines = commit();
        platform::fault::clear();
        const std::string failing = c.archive_fails ? copy : output("a.out");
        EXPECT_EQ(waited, std::vector<std::string>{"a waits for " + failing});
        EXPECT_EQ(testing::read_file(input("a")), "input of a");
        EXPECT_TRUE(finals_in(archive).empty()) << "the archive copy taken back";
        EXPECT_EQ(finals_in(out()), std::vector<std::string>{"b.out"});
        EXPECT_EQ(testing::files_in(in()), std::vector<std::string>{"a"}) << "and no journal";
        EXPECT_EQ(testing::files_in(archive).size() + testing::files_in(out()).size(), 1u)
            << "no temporary file left";
        EXPECT_EQ(lines, (std::vector<std::string>{"waiting a", "converting b", "Processed b",
                                                   "_________________", ""}));

        // Converted again once the fault is gone: everything in place, once.
        convert("a", "bytes of a", true, {copy});
        commit();
        EXPECT_EQ(testing::read_file(copy), "more of a");
        EXPECT_EQ(testing::read_file(output("a.out")), "bytes of a");
        EXPECT_TRUE(testing::files_in(in()).empty());
        testing::remove_tree(archive);
        testing::make_folders(archive);
        testing::remove_tree(out());
        testing::make_folders(out());
    }
}

TEST_F(hand_off_test, a_failed_group_flush_is_retried_file_by_file) {
    convert("a", "bytes of a");
    convert("b", "bytes of b");
    platform::fault::inject(platform::fault::step::flush, 1);
    commit();
    platform::fault::clear();
    EXPECT_EQ(testing::files_in(out()), (std::vector<std::string>{"a.out", "b.out"}));
    EXPECT_TRUE(testing::files_in(in()).empty());
    EXPECT_TRUE(waited.empty());
}

TEST_F(hand_off_test, a_journal_that_cannot_be_written_places_nothing) {
    convert("a", "bytes of a");
    convert("b", "bytes of b");
    // The journal is the first file written whole in the commit.
    platform::fault::inject(platform::fault::step::write, 1);
    commit();
    platform::fault::clear();
    const std::string journal = journal_path(in() + sep);
    EXPECT_EQ(waited,
              (std::vector<std::string>{"a waits for " + journal, "b waits for " + journal}));
    EXPECT_EQ(testing::files_in(in()), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(testing::files_in(out()).empty());
}

TEST_F(hand_off_test, what_is_not_committed_leaves_no_temporary_file) {
    {
        hand_off abandoned;
        abandoned.begin_file("a", input("a"), {});
        abandoned.stage(output("a.out"), "bytes", true);
        abandoned.end_file();
        abandoned.begin_file("b", input("b"), {});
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
