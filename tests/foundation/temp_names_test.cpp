// The program's temporary names, and the clean-up of what a crash left behind in folders that
// other computers write into as well.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "foundation/durable_files.h"
#include "test_support.h"

namespace kelvad {
namespace {

TEST(TempNames, HostPartIsAFileNameWithoutDashes) {
    struct host_case {
        std::string name;
        std::string part;
    };
    // The part is lowercased, cut at the first dot, dashes become dots, and other bytes such as
    // '\', '/', ':', a space, non-ASCII bytes and "_" itself become "_" plus two hex digits:
    // "PC_7" gives "pc_5f7", a space gives "_20". An empty result, from "" or ".lab", becomes "_".
    const host_case cases[] = {
        {"LINE-PC-07", "line.pc.07"},
        {"line-pc-07.lab.example.com", "line.pc.07"},
        {"PC_7", "pc_5f7"},
        {"Pr\xC3\xBC"
         "f 1",
         "pr_c3_bcf_201"},
        {"a\\b/c:d", "a_5cb_2fc_3ad"},
        {"", "_"},
        {".lab", "_"},
    };
    for (const host_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(temp_name_host(c.name), c.part);
    }
}

// Two computers whose names differ must never take each other's files for their own.
TEST(TempNames, DifferentComputersGetDifferentParts) {
    // 80 characters pass the 63-character limit, so these names and the 63/64 pair check that
    // shortening still keeps apart names sharing a long prefix.
    const std::string long_name(80, 'a');
    const std::vector<std::string> names = {"pc-1",
                                            "pc_1",
                                            "pc1",
                                            "pc.1x",
                                            "pc-_1",
                                            "pc_2d1",
                                            long_name,
                                            long_name + "b",
                                            "x" + long_name,
                                            "_",
                                            std::string(63, 'a'),
                                            std::string(64, 'a')};
    // Every part goes into a set; a set as large as the list means no two names collided.
    std::set<std::string> parts;
    for (const std::string& name : names) {
        const std::string part = temp_name_host(name);
        SCOPED_TRACE(name);
        // A dash in the part would break reading the owner back, since a temporary name's fields
        // are split at dashes, as the rejected "~kelvad-a-b-4242" below shows.
        EXPECT_EQ(part.find('-'), std::string::npos);
        EXPECT_LE(part.size(), 63u);
        EXPECT_NE(part, "_") << "only a computer without a name has no part of its own";
        parts.insert(part);
    }
    EXPECT_EQ(parts.size(), names.size());
    EXPECT_EQ(temp_name_host("PC-1"), temp_name_host("pc-1")) << "names differ not by case";
}

TEST(TempNames, OwnerIsReadFromBothForms) {
    const std::string own = own_temp_name("folder");
    // own_temp_name gives a full path in the folder; the file name itself starts at '~'.
    const std::string own_name = own.substr(own.find('~'));
    const std::optional<temp_owner> owner = owner_of_temp_name(own_name);
    ASSERT_TRUE(owner.has_value()) << own_name;
    EXPECT_EQ(owner->host, temp_name_host(platform::host_name()));
    EXPECT_EQ(owner->pid, platform::process_id());

    struct name_case {
        std::string name;
        bool ours;
        std::string host;
        std::uint32_t pid;
    };
    // Accepted: "~kelvad-host-pid-rest.tmp", and the earlier "~kelvad-pid-rest.tmp" read with an
    // empty host. Refused: an empty host, a host with a dash, a pid that is not digits or exceeds
    // 32 bits (99999999999 > 4294967295), an empty or missing rest, no leading '~', another
    // extension, and a name of another program.
    const name_case cases[] = {
        {"~kelvad-line.pc.07-4242-1_2_3.tmp", true, "line.pc.07", 4242},
        {"~kelvad-4242-1_2_3.tmp", true, "", 4242},  // of an earlier version
        {"~kelvad-_-17-1_2_3.tmp", true, "_", 17},
        {"~kelvad--4242-1_2_3.tmp", false, "", 0},
        {"~kelvad-a-b-4242-1_2_3.tmp", false, "", 0},
        {"~kelvad-pc-x42-1_2_3.tmp", false, "", 0},
        {"~kelvad-pc-42-.tmp", false, "", 0},
        {"~kelvad-pc-99999999999-1_2_3.tmp", false, "", 0},
        {"~kelvad-4242.tmp", false, "", 0},
        {"kelvad-pc-4242-1_2_3.tmp", false, "", 0},
        {"~kelvad-pc-4242-1_2_3.csv", false, "", 0},
        {"48213_7_915004.tmp", false, "", 0},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<temp_owner> read = owner_of_temp_name(c.name);
        ASSERT_EQ(read.has_value(), c.ours);
        if (!read) continue;
        EXPECT_EQ(read->host, c.host);
        EXPECT_EQ(read->pid, c.pid);
    }
}

// Each case: one file in a folder of its own, aged, and whether the clean-up takes it. A
// process of this computer that no longer runs stands for a crash here; for another computer
// nothing can be asked, and only an hour's age on the folder's clock counts.
TEST(TempNames, StrandedFilesGoByTheirOwnerAndAge) {
    // The part this computer writes into its own names, computed the same way.
    const std::string here = temp_name_host(platform::host_name());
    const std::string this_process = std::to_string(platform::process_id());
    const std::string not_running = "4000000000";  // beyond any process id
    struct stranded_case {
        const char* what;
        std::string name;
        int age_s;
        bool removed;
    };
    // This computer's files go at 120 s when their process is gone or is this one, but not at 5 s;
    // another computer's or an earlier version's go at two hours, not at ten minutes; "_" and a
    // time ahead of the clock stay; foreign names are never touched.
    const stranded_case cases[] = {
        {"this computer, a process that ended",
         "~kelvad-" + here + "-" + not_running + "-1_2_3.tmp", 120, true},
        {"this process's own", "~kelvad-" + here + "-" + this_process + "-1_2_3.tmp", 120, true},
        {"this computer, a write in flight", "~kelvad-" + here + "-" + not_running + "-1_2_3.tmp",
         5, false},
        {"another computer, two hours old", "~kelvad-otherpc-" + this_process + "-1_2_3.tmp", 7200,
         true},
        {"another computer, ten minutes old", "~kelvad-otherpc-" + not_running + "-1_2_3.tmp", 600,
         false},
        {"an earlier version, two hours old", "~kelvad-" + this_process + "-1_2_3.tmp", 7200, true},
        {"an earlier version, ten minutes old", "~kelvad-" + not_running + "-1_2_3.tmp", 600,
         false},
        {"a computer without a name", "~kelvad-_-" + not_running + "-1_2_3.tmp", 600, false},
        {"a written time ahead of the clock", "~kelvad-otherpc-1-1_2_3.tmp", -7200, false},
        {"not one of ours", "48213_7_915004.tmp", 7200, false},
    };
    for (const stranded_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per case, so the count of 1 or 0 concerns that one file.
        test::scratch_folder folder;
        const std::string path = folder / c.name;
        test::write_file(path, "half a file");
        // Backdates the write time by age_s seconds; a negative age puts it two hours in the
        // future.
        std::filesystem::last_write_time(
            platform::to_fs_path(path),
            std::filesystem::file_time_type::clock::now() - std::chrono::seconds(c.age_s));
        // The return value is the number of files removed.
        EXPECT_EQ(remove_stranded_temp_files(folder.folder()), c.removed ? 1 : 0);
        const std::vector<std::string> left =
            c.removed ? std::vector<std::string>{} : std::vector<std::string>{c.name};
        // Comparing the whole listing also proves that the probe used to read the folder's clock
        // is removed again.
        EXPECT_EQ(folder.names(), left) << "the probe of the folder's clock stays behind";
    }
}

}  // namespace
}  // namespace kelvad
