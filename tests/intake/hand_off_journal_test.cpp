// The journal of a tick's hand-off and its completion after a crash: whatever step the crash
// cut, each output ends up in place once and an input goes only when its outputs are there.

#include "intake/hand_off_journal.h"

#include <gtest/gtest.h>

#include "folders_fixture.h"
#include "foundation/durable_files.h"
#include "support/sandbox.h"

namespace kelvad {
namespace {

constexpr char sep = platform::path_separator;

class hand_off_journal : public in_and_out_folders {
  protected:
    static std::vector<std::string> finals_in(const std::string& folder) {
        std::vector<std::string> names;
        for (const std::string& name : testing::files_in(folder))
            if (!owner_of_temp_name(name)) names.push_back(name);
        return names;
    }
};

TEST_F(hand_off_journal, text_and_back) {
    // Names with a tab, a percent sign and a newline, a zero and a negative stamp value, and an
    // entry with no outputs must all come back equal.
    const std::vector<journal_entry> entries = {
        {"ONGQR_1.csv", {1234, 1700000000123456789}, {{"/a/~t1.tmp", "/a/1.scn", true}}},
        {"odd\tname%\n.csv",
         {0, -5},
         {{"/b/~t2.tmp", "/b/x\ty.xy", false}, {"/c/t", "/c/f", true}}},
        {"no outputs.csv", {7, 8}, {}},
    };
    EXPECT_EQ(parse_journal(journal_text(entries)), entries);
    const std::string whole = journal_text(entries);
    // A journal cut at 0 bytes, at 10, or 4 bytes short of its end must not parse, so a
    // half-written journal is never taken as complete; text after the end is refused too.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{10}, whole.size() - 4})
        EXPECT_FALSE(parse_journal(whole.substr(0, cut))) << "cut at " << cut;
    EXPECT_FALSE(parse_journal(whole + "input\tx\t1\t2\n")) << "lines after the end";
}

// A crash at each step of a commit: the journal is on the disk, and some of the renames and
// deletions are done.
TEST_F(hand_off_journal, a_hand_off_cut_short_is_completed_once) {
    struct crash_case {
        const char* what;
        bool archive_renamed;  // the first output of the file
        bool scan_renamed;     // the second
        bool input_deleted;
        bool input_changed;    // a new file took the input's name since
        bool earlier_archive;  // another file held the archive copy's name before the commit
    };
    // The last field of an output decides replacement: the archive copy (false) is moved with
    // rename_no_replace and an earlier file keeps the name, while the scan (true) replaces.
    const crash_case cases[] = {
        {"before any rename", false, false, false, false, false},
        {"after the first rename", true, false, false, false, false},
        {"after all renames", true, true, false, false, false},
        {"after the input was deleted", true, true, true, false, false},
        {"a new file under the input's name", true, false, false, true, false},
        {"the archive copy's name taken before", false, false, false, false, true},
    };
    for (const crash_case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::write_file(input("ONGQR_1.csv"), "traverse");
        // The stamp taken now goes into the journal and is what later tells whether the input is
        // still the same file.
        const platform::file_stamp stamp = *platform::stamp_of(input("ONGQR_1.csv"));
        const std::string archive_temp = own_temp_name(out()), scan_temp = own_temp_name(out());
        testing::write_file(archive_temp, "archive copy");
        testing::write_file(scan_temp, "scan");
        const journal_entry entry{
            "ONGQR_1.csv",
            stamp,
            {{archive_temp, output("ONGQR_1.csv"), false}, {scan_temp, output("TRV_1.scn"), true}}};
        std::string why;
        // The journal is on disk before any rename, as in a real commit, so every crash point
        // below finds it.
        ASSERT_TRUE(write_journal(in(), {entry}, why)) << why;
        if (c.earlier_archive) testing::write_file(output("ONGQR_1.csv"), "earlier");
        if (c.archive_renamed) {
            ASSERT_TRUE(platform::rename_no_replace(archive_temp, output("ONGQR_1.csv")));
        }
        if (c.scan_renamed) {
            ASSERT_TRUE(platform::replace_file(scan_temp, output("TRV_1.scn")));
        }
        if (c.input_deleted) {
            ASSERT_TRUE(platform::delete_file(input("ONGQR_1.csv")));
        }
        if (c.input_changed) {
            ASSERT_TRUE(platform::delete_file(input("ONGQR_1.csv")));
            testing::write_file(input("ONGQR_1.csv"), "a newer traverse");
        }

        // Here the folder is given with a trailing separator, elsewhere without; both are
        // accepted.
        const journal_completion done = complete_journal(in() + sep);
        EXPECT_TRUE(done.found);
        EXPECT_TRUE(done.removed);
        // An earlier archive file keeps its name and content; the journaled copy is dropped
        // instead.
        EXPECT_EQ(testing::read_file(output("ONGQR_1.csv")),
                  c.earlier_archive ? "earlier" : "archive copy");
        EXPECT_EQ(testing::read_file(output("TRV_1.scn")), "scan");
        // Only final names are left, however many renames had happened before the crash.
        EXPECT_EQ(testing::files_in(out()), (std::vector<std::string>{"ONGQR_1.csv", "TRV_1.scn"}))
            << "no temporary file left";
        // A file that took the input's name has another stamp and stays, while the scan, never
        // renamed in that case, is still placed.
        if (c.input_changed) {
            EXPECT_EQ(testing::read_file(input("ONGQR_1.csv")), "a newer traverse");
        } else {
            EXPECT_TRUE(testing::files_in(in()).empty()) << "input and journal gone";
        }
        // One line is expected only where the input still matched the journal when completion ran.
        EXPECT_EQ(done.lines.size(), c.input_deleted || c.input_changed ? 0u : 1u);
        // A second run finds no journal, so nothing is done twice.
        EXPECT_FALSE(complete_journal(in() + sep).found) << "completed once";
        // Both folders start empty for the next case.
        testing::remove_tree(in());
        testing::make_folders(in());
        testing::remove_tree(out());
        testing::make_folders(out());
    }
}

TEST_F(hand_off_journal, an_output_that_cannot_be_placed_keeps_its_input) {
    testing::write_file(input("O3PR_1.csv"), "plate");
    testing::write_file(input("O3PR_2.csv"), "plate 2");
    const std::string blocked = own_temp_name(out()), fine = own_temp_name(out());
    testing::write_file(blocked, "xy 1");
    testing::write_file(fine, "xy 2");
    // A folder standing at the final path makes placing P1___T.xy fail.
    testing::make_folders(output("P1___T.xy") + sep + "sub");  // a folder where the file goes
    std::string why;
    ASSERT_TRUE(write_journal(in(),
                              {{"O3PR_1.csv",
                                *platform::stamp_of(input("O3PR_1.csv")),
                                {{blocked, output("P1___T.xy"), true}}},
                               {"O3PR_2.csv",
                                *platform::stamp_of(input("O3PR_2.csv")),
                                {{fine, output("P2___T.xy"), false}}}},
                              why));
    // Entries are handled each on its own: the first failing does not stop the second.
    const journal_completion done = complete_journal(in());
    EXPECT_TRUE(done.removed);
    // With its output not placed the input stays, yet the journal is still removed.
    EXPECT_EQ(testing::read_file(input("O3PR_1.csv")), "plate");
    EXPECT_FALSE(testing::file_exists(input("O3PR_2.csv")));
    EXPECT_EQ(testing::read_file(output("P2___T.xy")), "xy 2");
    EXPECT_TRUE(testing::folder_exists(output("P1___T.xy")));
    EXPECT_EQ(testing::files_in(out()), std::vector<std::string>{"P2___T.xy"})
        << "the temporary file that could not go is removed";
}

TEST_F(hand_off_journal, no_journal_is_nothing_to_do_and_a_broken_one_is_removed) {
    EXPECT_FALSE(complete_journal(in()).found);
    // A journal without its end is broken; it is removed and the input it names is left alone.
    testing::write_file(journal_path(in()), "Kelvad hand-off 1\ninput\tx.csv\t1");
    testing::write_file(input("x.csv"), "x");
    const journal_completion done = complete_journal(in());
    EXPECT_TRUE(done.found);
    EXPECT_TRUE(done.removed);
    EXPECT_EQ(testing::files_in(in()), std::vector<std::string>{"x.csv"});
}

}  // namespace
}  // namespace kelvad
