// Platform services whose behaviour is the same on every system.

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include "support/scratch_folder.h"

namespace kelvad::platform {

using test::scratch_folder;
namespace {

// Reduces a listing to its names, sorted by byte value, so a comparison does not depend on the
// order in which the system lists entries. In byte order upper-case letters come first, so "A.CSV"
// and "Product" sort before "a1.csv".
std::vector<std::string> sorted_names(const std::vector<directory_entry>& entries) {
    std::vector<std::string> names;
    for (const directory_entry& entry : entries) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
}

// A folder as the measurement system leaves it: result files in mixed case, one other file,
// and a sub-folder whose name matches the result mask.
class FindEntriesTest : public ::testing::Test {
  protected:
    // Each file's content is its own name. The five writes and the sub-folder give six names, and
    // with "." and ".." the "*" mask finds eight entries.
    void SetUp() override {
        for (const char* name : {"A.CSV", "b.csv", "a1.csv", "c.txt", "Product"}) {
            ASSERT_TRUE(write_file_bytes(folder_ / name, name));
        }
        // "sub.csv" matches "*.csv" by name, so the directory bit is the only thing that tells it
        // apart from the result files.
        ASSERT_TRUE(create_folder(folder_ / "sub.csv"));
    }
    scratch_folder folder_;
};

// Each row lists what find_entries must return for a mask, after sorting. "?" takes exactly one
// character, so "?.csv" takes "A.CSV" and "b.csv" but not "a1.csv". A bare "*" also returns "."
// and "..".
TEST_F(FindEntriesTest, MasksMatchWildcardsWithoutRegardToCase) {
    struct mask_case {
        std::string mask;
        std::vector<std::string> expected;  // in ascending byte order
    };
    const mask_case cases[] = {
        {"*.csv", {"A.CSV", "a1.csv", "b.csv", "sub.csv"}},
        {"*.CSV", {"A.CSV", "a1.csv", "b.csv", "sub.csv"}},
        {"?.csv", {"A.CSV", "b.csv"}},
        {"A?.Csv", {"a1.csv"}},
        {"a*", {"A.CSV", "a1.csv"}},
        {"*.txt", {"c.txt"}},
        {"*.xls", {}},
        {"*", {".", "..", "A.CSV", "Product", "a1.csv", "b.csv", "c.txt", "sub.csv"}},
        // A mask ending in ".*" also takes names without extension, as Windows does.
        {"*.*", {".", "..", "A.CSV", "Product", "a1.csv", "b.csv", "c.txt", "sub.csv"}},
        {"P*.*", {"Product"}},
    };
    // SCOPED_TRACE puts the mask into every failure reported in this loop body, so the failing row
    // is named.
    for (const mask_case& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(sorted_names(find_entries(folder_ / c.mask)), c.expected);
    }
}

TEST_F(FindEntriesTest, FoldersCarryTheDirectoryBitAndFilesDoNot) {
    const std::vector<directory_entry> entries = find_entries(folder_ / "*");
    // Eight entries: the five files, "sub.csv", "." and "..".
    ASSERT_EQ(entries.size(), 8u);
    for (const directory_entry& entry : entries) {
        SCOPED_TRACE(entry.name);
        // Only the two dot entries and the sub-folder are folders. Every other entry must lack the
        // bit.
        const bool is_folder = entry.name == "." || entry.name == ".." || entry.name == "sub.csv";
        EXPECT_EQ((entry.attributes & attribute::directory) != 0, is_folder);
    }
}

TEST_F(FindEntriesTest, MissingFolderGivesNoEntries) {
    // A mask in a folder that does not exist gives an empty list rather than a failure value, and
    // the light count agrees with zero.
    EXPECT_TRUE(find_entries(folder_ / "missing" + path_separator + "*.csv").empty());
    EXPECT_EQ(count_plain_files(folder_ / "missing" + path_separator + "*.csv").count, 0u);
}

// A listing tells a folder it could not read from one that holds no match.
TEST_F(FindEntriesTest, ListingSaysWhenItFailed) {
    // "*.xyz" matches nothing in a readable folder, so the listing is complete yet empty. The
    // missing folder below is incomplete, and that is how a caller tells "no match" from "could
    // not read".
    const file_listing none(folder_ / "*.xyz");
    EXPECT_TRUE(none.complete());
    EXPECT_EQ(none.size(), 0u);
    const file_listing found(folder_ / "*.csv");
    EXPECT_TRUE(found.complete());
    // Three, not four: "sub.csv" matches the mask but is a folder, so the listing counts plain
    // files only.
    EXPECT_EQ(found.size(), 3u);
    const file_listing missing(folder_ / "missing" + path_separator + "*.csv");
    EXPECT_FALSE(missing.complete());
    EXPECT_TRUE(missing.error().not_found) << missing.error().text;
    EXPECT_FALSE(missing.error().text.empty());
}

// The light count agrees with the full search: the entries that are no folders, and the first
// of them in the full search's order.
TEST_F(FindEntriesTest, PlainFileCountAgreesWithTheFullSearch) {
    // For each mask the expected count and first name are rebuilt from find_entries by skipping
    // folders. "sub*" matches only the folder and "*.xls" matches nothing, so both expect a count
    // of 0 and an empty first name.
    for (const char* mask : {"*.csv", "*", "*.*", "?.csv", "sub*", "*.xls"}) {
        SCOPED_TRACE(mask);
        std::size_t count = 0;
        std::string first;
        for (const directory_entry& entry : find_entries(folder_ / mask)) {
            if (entry.attributes & attribute::directory) continue;
            // The post-increment tests count while it is still 0. So first holds the earliest
            // plain file in find_entries' own order, not in sorted order.
            if (count++ == 0) first = entry.name;
        }
        const plain_file_count files = count_plain_files(folder_ / mask);
        EXPECT_EQ(files.count, count);
        EXPECT_EQ(files.first_name, first);
    }
    EXPECT_EQ(count_plain_files(folder_ / "*.csv").count, 3u) << "A.CSV, a1.csv, b.csv";
}

TEST_F(FindEntriesTest, PlainFileListHoldsTheFullSearchsFilesInItsOrder) {
    // list_plain_files must give the same names in the same order as find_entries with its folders
    // dropped. No sorting is applied on either side.
    for (const char* mask : {"*.csv", "*", "?.csv", "sub*", "*.xls"}) {
        SCOPED_TRACE(mask);
        std::vector<std::string> files;
        for (const directory_entry& entry : find_entries(folder_ / mask)) {
            if (!(entry.attributes & attribute::directory)) files.push_back(entry.name);
        }
        EXPECT_EQ(list_plain_files(folder_ / mask), files);
    }
    EXPECT_EQ(list_plain_files(folder_ / "*.csv").size(), 3u) << "A.CSV, a1.csv, b.csv";
    // A missing folder yields an empty vector; the return value carries no separate failure
    // signal.
    EXPECT_TRUE(list_plain_files(folder_ / "missing" + path_separator + "*").empty());
}

TEST(PlatformFiles, ExistsCreateAndDelete) {
    scratch_folder folder;
    // The scratch folder's "/" joins the folder and a name into a path string. Appending
    // path_separator and another name builds deeper paths, as the later cases do.
    const std::string file = folder / "f.csv";
    const std::string sub = folder / "sub";
    ASSERT_TRUE(write_file_bytes(file, "x"));
    EXPECT_TRUE(file_exists(file));
    // The two checks exclude each other: a plain file is no folder, and below, a folder is no
    // file.
    EXPECT_FALSE(folder_exists(file));

    EXPECT_TRUE(create_folder(sub));
    EXPECT_FALSE(create_folder(sub)) << "an existing folder is not created again";
    EXPECT_TRUE(folder_exists(sub));
    EXPECT_FALSE(file_exists(sub));
    // With "a" absent, "a/b" fails instead of creating both levels.
    EXPECT_FALSE(create_folder(folder / "a" + path_separator + "b")) << "one level only";

    EXPECT_TRUE(delete_file(file));
    EXPECT_FALSE(file_exists(file));
    EXPECT_FALSE(delete_file(file));
}

TEST(PlatformFiles, WrittenBytesReadBackUnchanged) {
    scratch_folder folder;
    // The bytes hold a CR LF pair, a NUL and two bytes above 0x7F. The explicit length 14 keeps
    // the NUL and everything after it, which construction from a C string would cut off.
    const std::string bytes("line\r\n\0\xFF\x80 end\n", 14);
    ASSERT_TRUE(write_file_bytes(folder / "data.bin", bytes));
    EXPECT_EQ(read_file_bytes(folder / "data.bin"), bytes);

    // Writing two bytes over the 14-byte file leaves exactly "ab", so no tail of the longer
    // version survives.
    ASSERT_TRUE(write_file_bytes(folder / "data.bin", "ab")) << "rewriting truncates";
    EXPECT_EQ(read_file_bytes(folder / "data.bin"), "ab");

    ASSERT_TRUE(write_file_bytes(folder / "empty.bin", ""));
    EXPECT_EQ(read_file_bytes(folder / "empty.bin"), "");

    // A missing file reads as nullopt, distinct from the empty string an empty file gives above.
    EXPECT_EQ(read_file_bytes(folder / "missing.bin"), std::nullopt);
    // The folder "no" does not exist, so the write fails rather than creating it.
    EXPECT_FALSE(write_file_bytes(folder / "no" + path_separator + "data.bin", bytes));
}

TEST(PlatformFiles, RenameNeverReplacesAnExistingFile) {
    scratch_folder folder;
    const std::string from = folder / "from.csv";
    const std::string to = folder / "to.csv";
    ASSERT_TRUE(write_file_bytes(from, "source"));
    ASSERT_TRUE(write_file_bytes(to, "target"));

    // Both names exist, so the rename is refused and each file keeps its own content.
    EXPECT_FALSE(rename_no_replace(from, to));
    EXPECT_EQ(read_file_bytes(from), "source");
    EXPECT_EQ(read_file_bytes(to), "target");

    const std::string free_name = folder / "free.csv";
    EXPECT_TRUE(rename_no_replace(from, free_name));
    EXPECT_FALSE(file_exists(from));
    EXPECT_EQ(read_file_bytes(free_name), "source");
    // After the successful move "from.csv" no longer exists, so a second rename from it fails.
    EXPECT_FALSE(rename_no_replace(from, folder / "other.csv")) << "the source is gone";
}

TEST(PlatformFiles, ReplaceFileRenamesOverTheTarget) {
    scratch_folder folder;
    ASSERT_TRUE(write_file_bytes(folder / "new.log", "new"));
    ASSERT_TRUE(write_file_bytes(folder / "old.log", "older and longer"));
    // Unlike rename_no_replace, replace_file moves the first file over the second. The longer old
    // content is gone entirely, and the source name disappears.
    EXPECT_TRUE(replace_file(folder / "new.log", folder / "old.log"));
    EXPECT_FALSE(file_exists(folder / "new.log"));
    EXPECT_EQ(read_file_bytes(folder / "old.log"), "new");
}

TEST(PlatformFiles, CopyReplacesTheWholeTarget) {
    scratch_folder folder;
    const std::string source = folder / "scan.tmp";
    const std::string target = folder / "scan.scn";
    // Six bytes ending in a NUL, so the copy must carry the full length. The longer earlier target
    // checks that the copy truncates instead of overlaying.
    ASSERT_TRUE(write_file_bytes(source, std::string("short\0", 6)));
    ASSERT_TRUE(write_file_bytes(target, "a much longer earlier version"));

    EXPECT_TRUE(copy_file_replace(source, target));
    EXPECT_EQ(read_file_bytes(target), std::string("short\0", 6));
    EXPECT_EQ(read_file_bytes(source), std::string("short\0", 6));

    // A missing source fails and leaves the target's earlier content in place.
    EXPECT_FALSE(copy_file_replace(folder / "missing.tmp", target));
    EXPECT_EQ(read_file_bytes(target), std::string("short\0", 6)) << "target untouched";
    EXPECT_FALSE(copy_file_replace(source, folder / "no" + path_separator + "scan.scn"));

    // The failed self-copy must also leave the six bytes as they were.
    EXPECT_FALSE(copy_file_replace(source, source)) << "a file is not copied onto itself";
    EXPECT_EQ(read_file_bytes(source), std::string("short\0", 6));
}

// Everything in a folder, name by name with the content of each plain file ("<folder>" for a
// folder), to show what a call left behind.
std::map<std::string, std::string> contents_of(const scratch_folder& folder) {
    // std::map keeps names sorted, so the comparison with an expected map ignores listing order. A
    // file that cannot be read shows as "?".
    std::map<std::string, std::string> contents;
    for (const std::string& name : folder.names()) {
        contents[name] = folder_exists(folder / name)
                             ? "<folder>"
                             : read_file_bytes(folder / name).value_or("?");
    }
    return contents;
}

// Disarms the fault seam at the end of a case, whatever the case left armed.
struct fault_guard {
    fault_guard() = default;
    fault_guard(const fault_guard&) = delete;
    fault_guard& operator=(const fault_guard&) = delete;
    // The destructor also runs when an ASSERT leaves the loop body early. So a fault armed by one
    // case cannot fire in a later case.
    ~fault_guard() { fault::clear(); }
};

// Each case starts from a folder holding "old.csv" ("old") and "source.csv" (a second file);
// the folder afterwards must hold exactly `after`: a failing call leaves nothing behind and
// changes nothing.
TEST(PlatformDurable, WritesSucceedWholeOrFailLeavingNothing) {
    // Fourteen bytes with CR LF, a NUL and a byte above 0x7F, so every durable write must pass all
    // bytes through unchanged.
    const std::string payload("ORVEL\r\n\0\xFF;1.5\n", 14);
    const std::map<std::string, std::string> untouched = {{"old.csv", "old"},
                                                          {"source.csv", payload}};
    // with() adds a case's new files to the two starting files, giving the whole expected folder
    // content.
    auto with = [&](std::map<std::string, std::string> extra) {
        extra.insert(untouched.begin(), untouched.end());
        return extra;
    };
    using fault::step;
    // One row per call: whether it must succeed, whether its failure must be flagged name_taken,
    // and the exact folder content afterwards.
    struct durable_case {
        const char* what;
        std::function<bool(const scratch_folder&)> call;
        bool succeeds;
        bool name_taken;  // when it fails
        std::map<std::string, std::string> after;
    };
    const durable_case cases[] = {
        {"new file",
         [&](const scratch_folder& f) { return write_new_file_durable(f / "new.csv", payload); },
         true, false, with({{"new.csv", payload}})},
        {"new empty file",
         [](const scratch_folder& f) { return write_new_file_durable(f / "new.csv", ""); }, true,
         false, with({{"new.csv", ""}})},
        {"overwrite in place",
         [](const scratch_folder& f) { return overwrite_file_durable(f / "old.csv", "ne"); },
         true,
         false,
         {{"old.csv", "ne"}, {"source.csv", payload}}},
        {"second write of an armed second call fails",
         [&](const scratch_folder& f) {
             // The count 2 lets the first write step through and fails the second. "a.csv" is
             // complete, and the && never reaches a third write. "b.csv" must not appear at all,
             // not even partly written.
             fault::inject(step::write, 2);
             return write_new_file_durable(f / "a.csv", "a") &&
                    write_new_file_durable(f / "b.csv", "b");
         },
         false, false, with({{"a.csv", "a"}})},
        {"new file over an existing one",
         [](const scratch_folder& f) { return write_new_file_durable(f / "old.csv", "new"); },
         false, true, untouched},
        {"overwrite of a missing file",
         [](const scratch_folder& f) { return overwrite_file_durable(f / "missing.csv", "x"); },
         false, false, untouched},
        {"write fault",
         [&](const scratch_folder& f) {
             // The expected content is the untouched folder, so a failed write may leave neither a
             // partial "new.csv" nor any temporary name behind.
             fault::inject(step::write);
             return write_new_file_durable(f / "new.csv", payload);
         },
         false, false, untouched},
        {"flush fault",
         [&](const scratch_folder& f) {
             // The bytes were written, but a failed flush still leaves no "new.csv". The write
             // only counts once it has been flushed.
             fault::inject(step::flush);
             return write_new_file_durable(f / "new.csv", payload);
         },
         false, false, untouched},
        {"write fault in an overwrite",
         [](const scratch_folder& f) {
             // "old.csv" must still read "old" after the failed overwrite. Its original content
             // stays until the new bytes are written.
             fault::inject(step::write);
             return overwrite_file_durable(f / "old.csv", "new");
         },
         false, false, untouched},
        {"flush fault of the folder",
         [](const scratch_folder& f) {
             // flush_folder passes the flush step's fault on as its own failure, with an error
             // code and text.
             fault::inject(step::flush);
             return flush_folder(f.folder());
         },
         false, false, untouched},
        {"folder flushed", [](const scratch_folder& f) { return flush_folder(f.folder()); }, true,
         false, untouched},
        {"rename fault",
         [](const scratch_folder& f) {
             // With the rename step failing, neither name changes and no "new.csv" appears.
             fault::inject(step::rename);
             return rename_no_replace(f / "old.csv", f / "new.csv");
         },
         false, false, untouched},
        {"replace fault",
         [](const scratch_folder& f) {
             // replace_file goes through the same rename step, so the fault stops it. "source.csv"
             // keeps the payload and "old.csv" stays.
             fault::inject(step::rename);
             return replace_file(f / "old.csv", f / "source.csv");
         },
         false, false, untouched},
        {"fault cleared before it came",
         [](const scratch_folder& f) {
             // Clearing after arming disarms the seam, so the write that follows succeeds.
             fault::inject(step::write);
             fault::clear();
             return write_new_file_durable(f / "new.csv", "x");
         },
         true, false, with({{"new.csv", "x"}})},
    };
    for (const durable_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per case, so one case's leftovers cannot affect the next case's expected
        // content.
        scratch_folder folder;
        ASSERT_TRUE(write_file_bytes(folder / "old.csv", "old"));
        ASSERT_TRUE(write_file_bytes(folder / "source.csv", payload));
        const fault_guard guard;
        const bool succeeded = c.call(folder);
        // The record is copied at once, because a later failing call replaces it. contents_of's
        // own reads could do that.
        const os_error error = last_error();
        EXPECT_EQ(succeeded, c.succeeds);
        // Error fields are checked only for an expected failure that happened. An unexpected
        // success is already reported by the line above.
        if (!c.succeeds && !succeeded) {
            EXPECT_NE(error.code, 0);
            EXPECT_FALSE(error.text.empty());
            EXPECT_EQ(error.name_taken, c.name_taken) << error.text;
        }
        EXPECT_EQ(contents_of(folder), c.after);
    }
}

TEST(PlatformErrors, FailuresTellTheSystemsReasonInOneLine) {
    scratch_folder folder;
    EXPECT_FALSE(delete_file(folder / "missing.csv"));
    const os_error missing = last_error();
    EXPECT_NE(missing.code, 0);
    EXPECT_FALSE(missing.name_taken);
    EXPECT_TRUE(missing.not_found);
    EXPECT_FALSE(stamp_of(folder / "missing" + path_separator + "x.csv"));
    // A missing folder on the way to the file counts as not found, just like a missing file.
    EXPECT_TRUE(last_error().not_found) << "a missing folder on the way is not found too";
    ASSERT_FALSE(missing.text.empty());
    // The system's text must come as one line, with no line break and no final full stop.
    EXPECT_EQ(missing.text.find_first_of("\r\n"), std::string::npos) << missing.text;
    EXPECT_NE(missing.text.back(), '.') << missing.text;

    ASSERT_TRUE(create_folder(folder / "sub"));
    EXPECT_FALSE(create_folder(folder / "sub"));
    // An existing folder is reported as a taken name, the same flag a refused rename sets below.
    EXPECT_TRUE(last_error().name_taken) << last_error().text;
    EXPECT_FALSE(last_error().not_found);
    ASSERT_TRUE(write_file_bytes(folder / "a.csv", "a"));
    ASSERT_TRUE(write_file_bytes(folder / "b.csv", "b"));
    EXPECT_FALSE(rename_no_replace(folder / "a.csv", folder / "b.csv"));
    EXPECT_TRUE(last_error().name_taken) << last_error().text;

    EXPECT_FALSE(read_file_bytes(folder / "missing.csv").has_value());
    // The read of a missing file replaces the record left by the refused rename, giving the
    // not-found code seen first again.
    EXPECT_EQ(last_error().code, missing.code) << "each failure replaces the record";
    EXPECT_TRUE(write_file_bytes(folder / "c.csv", "c"));
    // The successful write keeps that not-found code; only failures write the record.
    EXPECT_EQ(last_error().code, missing.code) << "a success leaves the record alone";

    const int main_thread_code = last_error().code;
    // A new thread starts with code 0, so the record is per thread. The main thread's code is
    // unchanged after the join.
    std::thread([] { EXPECT_EQ(last_error().code, 0) << "each thread has its own record"; }).join();
    EXPECT_EQ(last_error().code, main_thread_code);
}

TEST(PlatformFiles, StampTellsSizeAndWriteTime) {
    scratch_folder folder;
    const std::string path = folder / "r.csv";
    // before and after bracket the write in UTC nanoseconds; the stamp must fall inside, give or
    // take a second.
    const std::int64_t before = utc_now_ns();
    ASSERT_TRUE(write_file_bytes(path, "12345"));
    const std::optional<file_stamp> stamp = stamp_of(path);
    const std::int64_t after = utc_now_ns();
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->size, 5u);
    constexpr std::int64_t second = 1000000000;
    // File system clocks run coarser than the system clock.
    EXPECT_GE(stamp->modified_ns, before - second);
    EXPECT_LE(stamp->modified_ns, after + second);
    // Comparing the optionals compares the whole stamp, size and time, so an untouched file must
    // report both unchanged.
    EXPECT_EQ(stamp_of(path), stamp) << "unchanged file, unchanged stamp";

    ASSERT_TRUE(write_file_bytes(path, "123456"));
    // Six bytes instead of five change the size, so the stamp differs even if the clock has not
    // moved on.
    EXPECT_NE(stamp_of(path), stamp);
    EXPECT_EQ(stamp_of(folder / "missing.csv"), std::nullopt);
    // A folder has no stamp, so stamp_of gives nullopt for it.
    EXPECT_EQ(stamp_of(folder.folder()), std::nullopt) << "a folder is no file";
}

// Only "not found" may make a caller take a file for gone; these failures are of that kind.
TEST(PlatformErrors, MissingNamesAreNotFoundAndNothingElse) {
    scratch_folder folder;
    ASSERT_TRUE(write_file_bytes(folder / "file.csv", "x"));
    // A path that uses a plain file as a folder; the case below requires this to count as not
    // found too.
    const std::string through_file = folder / "file.csv" + path_separator + "a.csv";
    struct failure_case {
        const char* what;
        std::function<bool()> call;
    };
    const failure_case cases[] = {
        {"delete of a missing file", [&] { return delete_file(folder / "missing.csv"); }},
        {"stamp of a missing file", [&] { return stamp_of(folder / "missing.csv").has_value(); }},
        {"stamp through a handle",
         [&] { return stamp_of_open(folder / "missing.csv").has_value(); }},
        {"read of a missing file",
         [&] { return read_result_file(folder / "missing.csv", 100).has_value(); }},
        {"rename of a missing file",
         [&] { return rename_no_replace(folder / "missing.csv", folder / "to.csv"); }},
        {"a file in place of a folder", [&] { return stamp_of_open(through_file).has_value(); }},
        {"flush of a missing folder", [&] { return flush_folder(folder / "missing"); }},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each call must fail with not_found set and not_reachable clear. Only the first may lead
        // a caller to take the file for gone.
        EXPECT_FALSE(c.call());
        EXPECT_TRUE(last_error().not_found) << last_error().text;
        EXPECT_FALSE(last_error().not_reachable) << last_error().text;
    }
    ASSERT_TRUE(write_file_bytes(folder / "b.csv", "b"));
    // The rename fails because "b.csv" exists, and that failure must not be flagged not_found.
    EXPECT_FALSE(rename_no_replace(folder / "file.csv", folder / "b.csv"));
    EXPECT_FALSE(last_error().not_found) << "a taken name is no missing one";
}

TEST(PlatformFolders, FolderStateTellsThereFromMissing) {
    scratch_folder folder;
    ASSERT_TRUE(write_file_bytes(folder / "file.csv", "x"));
    ASSERT_TRUE(create_folder(folder / "sub"));
    struct state_case {
        std::string path;
        folder_presence expected;
    };
    // A trailing separator still finds the folder. A plain file, or a path through one, counts as
    // a missing folder.
    const state_case cases[] = {
        {folder.folder(), folder_presence::exists},
        {folder / "sub", folder_presence::exists},
        {folder / "sub" + path_separator, folder_presence::exists},
        {folder / "missing", folder_presence::missing},
        {folder / "missing" + path_separator + "deeper", folder_presence::missing},
        {folder / "file.csv", folder_presence::missing},
        {folder / "file.csv" + path_separator + "sub", folder_presence::missing},
    };
    for (const state_case& c : cases) {
        SCOPED_TRACE(c.path);
        const folder_status status = folder_state(c.path);
        EXPECT_EQ(status.state, c.expected) << status.reason;
        // The reason is empty exactly when the folder exists. Every missing case explains itself.
        EXPECT_EQ(status.reason.empty(), c.expected == folder_presence::exists) << status.reason;
    }
    EXPECT_EQ(folder_state(folder / "file.csv").reason, "is no folder");
}

TEST(PlatformFolders, LocalFolderIsOnALocalFileSystem) {
    scratch_folder folder;
    const file_system local = file_system_of(folder.folder());
    EXPECT_EQ(local.kind, file_system_kind::local) << local.name;
    EXPECT_FALSE(local.name.empty());
    ASSERT_TRUE(write_file_bytes(folder / "f.csv", "x"));
    // A file on the local disk reports the same file system name as its folder.
    EXPECT_EQ(file_system_of(folder / "f.csv").name, local.name)
        << "a file lies where its folder does";
}

// The readiness looks through a handle: the same size and time as the path's, and nothing but
// a plain file has them.
TEST(PlatformFiles, StampThroughAHandleAgreesAndTakesOnlyPlainFiles) {
    scratch_folder folder;
    const std::string path = folder / "ONGQR_1.csv";
    ASSERT_TRUE(write_file_bytes(path, "12345"));
    const std::optional<file_stamp> opened = stamp_of_open(path);
    ASSERT_TRUE(opened.has_value()) << last_error().text;
    // The stamp taken through an open handle equals the one taken by path, both before and after
    // the content grows to six bytes.
    EXPECT_EQ(opened, stamp_of(path));
    ASSERT_TRUE(write_file_bytes(path, "123456"));
    EXPECT_EQ(stamp_of_open(path), stamp_of(path));
    EXPECT_EQ(stamp_of_open(path)->size, 6u);

    EXPECT_FALSE(stamp_of_open(folder.folder()).has_value());
    // A folder is refused with its own reason and is not flagged not_found, so it is never taken
    // for a missing file.
    EXPECT_EQ(last_error().text, "is a folder");
    EXPECT_FALSE(last_error().not_found);
}

TEST(PlatformFiles, ResultFileIsReadWholeWithItsStamp) {
    scratch_folder folder;
    const std::string path = folder / "ONGQR_1.csv";
    const std::string bytes("Stamp;TRV_1\r\n\0\xFF;1.5\r\n", 22);
    ASSERT_TRUE(write_file_bytes(path, bytes));

    // The limit of 1000 is far above the file's size, so the whole content is read in binary, NUL
    // included.
    const std::optional<result_file> read = read_result_file(path, 1000);
    ASSERT_TRUE(read.has_value()) << last_error().text;
    EXPECT_EQ(read->bytes, bytes);
    EXPECT_FALSE(read->too_large);
    EXPECT_EQ(read->opened, stamp_of(path));
    // after equals opened: the file did not change between opening and the end of the read.
    EXPECT_EQ(read->after, read->opened);
    EXPECT_FALSE(read->changed_while_read());

    // A limit one byte below the size still gives a value, flagged too_large with empty bytes.
    // opened.size reports the real size. With the limit equal to the size the read succeeds, so
    // only a size above the limit is refused.
    const std::optional<result_file> limited = read_result_file(path, bytes.size() - 1);
    ASSERT_TRUE(limited.has_value());
    EXPECT_TRUE(limited->too_large);
    EXPECT_TRUE(limited->bytes.empty()) << "nothing is read beyond the limit";
    EXPECT_EQ(limited->opened.size, bytes.size());
    EXPECT_TRUE(read_result_file(path, bytes.size()).has_value()) << "the limit itself is fine";

    ASSERT_TRUE(write_file_bytes(folder / "empty.csv", ""));
    // An empty file read with limit 0 succeeds: zero bytes do not exceed a zero limit.
    EXPECT_EQ(read_result_file(folder / "empty.csv", 0)->bytes, "");
    // A folder gives no result, with the reason "is a folder".
    EXPECT_FALSE(read_result_file(folder.folder(), 1000).has_value());
    EXPECT_EQ(last_error().text, "is a folder");
}

TEST(PlatformSystem, ThisComputerHasAName) {
    EXPECT_FALSE(host_name().empty());
}

TEST(PlatformLock, OneHolderAtATimeAndTheFileStays) {
    scratch_folder folder;
    const std::string path = folder / "kelvad.lock";
    {
        folder_lock first = folder_lock::try_take(path);
        ASSERT_EQ(first.status(), folder_lock::state::held);
        EXPECT_EQ(first.path(), path);
        // A second take of the same path is refused as held_elsewhere while the first holder
        // lives, even within the same process.
        EXPECT_EQ(folder_lock::try_take(path).status(), folder_lock::state::held_elsewhere);

        // The move passes the hold on: first no longer holds, moved does.
        folder_lock moved = std::move(first);
        EXPECT_FALSE(first.held());
        EXPECT_TRUE(moved.held());
        first = folder_lock();  // the moved-from lock releases nothing
        EXPECT_EQ(folder_lock::try_take(path).status(), folder_lock::state::held_elsewhere);

        folder_lock other;
        // Move assignment into an empty lock takes the hold over. The path stays taken throughout.
        other = std::move(moved);
        EXPECT_TRUE(other.held());
        EXPECT_EQ(folder_lock::try_take(path).status(), folder_lock::state::held_elsewhere);
    }
    // Leaving the scope releases the lock held by other, yet the lock file itself remains on disk.
    EXPECT_TRUE(file_exists(path)) << "the lock file is never deleted";
    folder_lock again = folder_lock::try_take(path);
    EXPECT_TRUE(again.held()) << "free once its holder is gone";

    // again still holds the path, so this take is refused. Assigning the other file's lock to
    // second then succeeds.
    folder_lock second = folder_lock::try_take(path);
    second = folder_lock::try_take(folder / "other.lock");
    EXPECT_TRUE(second.held()) << "a lock of another folder is another lock";
    // A lock file in a missing folder gives failed, which differs from a lock that someone holds.
    EXPECT_EQ(folder_lock::try_take(folder / "missing" + path_separator + "kelvad.lock").status(),
              folder_lock::state::failed);
}

TEST(PlatformSystem, ThisProcessRuns) {
    EXPECT_TRUE(process_running(process_id()));
    // Process id 0 never counts as a running process here.
    EXPECT_FALSE(process_running(0));
}

TEST(PlatformFiles, NameFitsWithinTheSystemsLimits) {
    scratch_folder folder;
    struct name_case {
        std::string name;
        bool fits;
    };
    const name_case cases[] = {
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
        {"ONGQR_1.csv", true},
        {"", false},
        {"a" + std::string(1, path_separator) + "b", false},
    };
    for (const name_case& c : cases) {
        // The trace names the size rather than the name, since the 255-character names would swamp
        // the message.
        SCOPED_TRACE(c.name.size());
        EXPECT_EQ(name_fits(folder.folder(), c.name), c.fits);
    }
    const std::string deep_folder =
        folder.folder() + std::string(1, path_separator) + std::string(40000, 'd');
    EXPECT_FALSE(name_fits(deep_folder, "a.csv")) << "the whole path is too long";
}

TEST(PlatformTime, LocalNowDiffersFromUtcByWholeQuarterHours) {
    const auto utc_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const std::int64_t offset = local_now_ms() - utc_ms;
    constexpr std::int64_t quarter_hour = 15 * 60 * 1000;
    EXPECT_LE(std::abs(offset), 14 * 4 * quarter_hour);
    // Rounds the offset to the nearest quarter hour, half away from zero. Example: 3600900 ms plus
    // 450000 gives 4050900. Dividing by 900000 gives 4, and 4 × 900000 is 3600000, a difference of
    // 900 ms. Integer division truncates toward zero, so a negative offset rounds the same way.
    const std::int64_t nearest =
        (offset + (offset >= 0 ? 1 : -1) * quarter_hour / 2) / quarter_hour * quarter_hour;
    // The 2 s slack covers the time between reading the UTC clock and the local one.
    EXPECT_LE(std::abs(offset - nearest), 2000) << "offset " << offset << " ms";
}

TEST(PlatformTime, WriteTimeOfANewFileIsEvenSecondsNearNow) {
    scratch_folder folder;
    const std::int64_t before = local_now_ms();
    ASSERT_TRUE(write_file_bytes(folder / "new.csv", "x"));
    const std::optional<std::int64_t> written = file_write_time_local_ms(folder / "new.csv");
    const std::int64_t after = local_now_ms();
    ASSERT_TRUE(written.has_value());
    // The write time is a multiple of two seconds. A write at 12999 ms, for example, reads back as
    // 12000 ms.
    EXPECT_EQ(*written % 2000, 0);
    // Truncation to even seconds may put it up to 2 s before; file systems' clocks are coarse.
    EXPECT_GE(*written, before - 3000);
    EXPECT_LE(*written, after + 1000);

    EXPECT_EQ(file_write_time_local_ms(folder / "missing.csv"), std::nullopt);
}

TEST(PlatformSystem, TempFileIsNewEmptyAndNamedSco) {
    // Two calls must give two distinct files, each existing and empty.
    const std::string first = create_system_temp_file();
    const std::string second = create_system_temp_file();
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
    for (const std::string& path : {first, second}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(file_exists(path));
        EXPECT_EQ(read_file_bytes(path), "");
        const std::string name = path.substr(path.rfind(path_separator) + 1);
        // The file name must start with "sco".
        EXPECT_EQ(name.substr(0, 3), "sco");
        // Each file is deleted so the system's temp folder keeps nothing from the test.
        delete_file(path);
    }
}

TEST(PlatformSystem, ProgramFileIsThisTestProgram) {
    const std::string program = program_file();
    EXPECT_TRUE(file_exists(program)) << program;
    const std::string name = program.substr(program.rfind(path_separator) + 1);
    // rfind with position 0 tests for a prefix, so a suffix after "platform_test" is allowed.
    EXPECT_EQ(program_base_name_of(name).rfind("platform_test", 0), 0u) << name;
}

TEST(PlatformSystem, RandomSeedChangesOverTime) {
    const std::uint64_t first = random_seed();
    // Two milliseconds pass between the calls, so a seed taken later must differ.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_NE(random_seed(), first);
}

// Names from the measurement floor carry accented letters; the UTF-8 path must reach the file
// system unchanged through both the platform calls and the standard library's streams.
TEST(PlatformSystem, NonAsciiNamesWorkThroughEveryPath) {
    scratch_folder folder;
    const std::string name =
        "Pr\xC3\xBC"
        "fung_\xE2\x82\xAC.csv";  // "Prüfung_€.csv"
    const std::string path = folder / name;
    ASSERT_TRUE(write_file_bytes(path, "data"));

    // to_fs_path turns the UTF-8 path into one that std::filesystem and the streams accept. Both
    // must find the same file and the same four bytes.
    EXPECT_TRUE(std::filesystem::is_regular_file(to_fs_path(path)));
    {
        std::ifstream stream(to_fs_path(path), std::ios::binary);
        const std::string through_stream{std::istreambuf_iterator<char>(stream), {}};
        EXPECT_EQ(through_stream, "data");
    }

    const std::vector<directory_entry> entries = find_entries(folder / "*.csv");
    ASSERT_EQ(entries.size(), 1u);
    // The listing returns the name byte for byte as written.
    EXPECT_EQ(entries[0].name, name);
    // A rename to another non-ASCII name must keep the content.
    EXPECT_TRUE(rename_no_replace(path, folder / "\xC3\xA9.csv"));
    EXPECT_EQ(read_file_bytes(folder / "\xC3\xA9.csv"), "data");
}

TEST(PlatformText, AsciiPassesBothWaysUnchanged) {
    const std::string ascii = "Result;12.5;ONGQR_01 ~!";
    // ASCII text is unchanged in both directions, and an empty string stays empty.
    EXPECT_EQ(ansi_to_utf8(ascii), ascii);
    EXPECT_EQ(utf8_to_ansi(ascii), ascii);
    EXPECT_EQ(ansi_to_utf8(""), "");
    EXPECT_EQ(utf8_to_ansi(""), "");
}

}  // namespace
}  // namespace kelvad::platform
