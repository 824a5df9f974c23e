// The platform layer on a real SMB share mounted through a FUSE SMB client, as a transfer
// folder or ORVEL's tree on a file server is: the hand-off's renames and flushes, what the
// layer knows of the file system, the writer test, a server that goes down, links.

#include "platform/platform.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "foundation/durable_files.h"
#include "support/smb_share_posix.h"

namespace kelvad::platform {
namespace {

using test::other_client_writer;
using test::smb_share;

std::string server_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One share for all cases: standing it up takes seconds.
class ShareTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { share_ = std::make_unique<smb_share>(); }
    static void TearDownTestSuite() { share_.reset(); }
    void SetUp() override {
        if (!share_->available()) GTEST_SKIP() << "no SMB share here: " << share_->reason();
        // Each case in a folder of its own on the share.
        folder_ = "case_" + std::to_string(++case_number_);
        ASSERT_EQ(::mkdir(server_case().c_str(), 0777), 0);
    }
    // A name in the case's folder, through the mount and on the server's disk.
    std::string client(const std::string& name) const { return client_case() + "/" + name; }
    std::string server(const std::string& name) const { return server_case() + "/" + name; }
    std::string client_case() const { return share_->client_folder() + "/" + folder_; }
    std::string server_case() const { return share_->server_folder() + "/" + folder_; }

    static std::unique_ptr<smb_share> share_;
    static int case_number_;
    std::string folder_;
};
std::unique_ptr<smb_share> ShareTest::share_;
int ShareTest::case_number_ = 0;

// The FUSE SMB client has neither a rename that never replaces nor hard links: the outputs of
// a tick must still reach their names, and a name that is taken must stay as it is.
TEST_F(ShareTest, HandOffStepsWorkAndATakenNameIsKept) {
    ASSERT_TRUE(write_new_file(client("~scan.tmp"), "scan")) << last_error().text;
    ASSERT_TRUE(write_new_file(client("~xy.tmp"), "xy")) << last_error().text;
    EXPECT_TRUE(flush_files({client("~scan.tmp"), client("~xy.tmp")})) << last_error().text;
    EXPECT_TRUE(rename_no_replace(client("~scan.tmp"), client("TRV_1.scn"))) << last_error().text;

    ASSERT_TRUE(write_new_file_durable(client("A1___T.xy"), "earlier")) << last_error().text;
    EXPECT_FALSE(rename_no_replace(client("~xy.tmp"), client("A1___T.xy")));
    EXPECT_TRUE(last_error().name_taken) << last_error().text;
    EXPECT_TRUE(flush_folder(client_case())) << last_error().text;

    EXPECT_EQ(server_bytes(server("TRV_1.scn")), "scan");
    EXPECT_EQ(server_bytes(server("A1___T.xy")), "earlier") << "the taken name kept its file";
    EXPECT_EQ(server_bytes(server("~xy.tmp")), "xy") << "the refused file stays where it was";
    EXPECT_EQ(server_bytes(server("~scan.tmp")), "<missing>");

    // The reason is the rename's own, not that of the hard link the client refused (EPERM).
    EXPECT_FALSE(rename_no_replace(client("gone.tmp"), client("gone.scn")));
    EXPECT_EQ(last_error().code, ENOENT) << last_error().text;
    EXPECT_TRUE(last_error().not_found);
}

TEST_F(ShareTest, TheMountIsANetworkFileSystem) {
    const file_system mounted = file_system_of(share_->client_folder());
    EXPECT_EQ(mounted.kind, file_system_kind::network);
    EXPECT_EQ(mounted.name, "fuse.smbnetfs");
    EXPECT_EQ(file_system_of(server_case()).kind, file_system_kind::local)
        << "the server's own disk: " << file_system_of(server_case()).name;
}

// A FUSE client grants a lease while another computer writes the file: its answer would be
// "nobody writes". On the server's disk the same file shows its writer (the server holds it
// open for the other client).
TEST_F(ShareTest, WriterTestCannotDecideOnTheMount) {
    other_client_writer writer(*share_, folder_ + "/ONGQR_1.csv", "partial result");
    ASSERT_TRUE(writer.ready()) << "the second client could not write into the share";
    EXPECT_EQ(writer_state(client("ONGQR_1.csv")), writer_check::unknown);
    EXPECT_EQ(writer_state(server("ONGQR_1.csv")), writer_check::writer);
    EXPECT_TRUE(writer.close());
    EXPECT_EQ(writer_state(client("ONGQR_1.csv")), writer_check::unknown)
        << "unknown without a writer too: the quiet period decides";

    const std::optional<file_stamp> stamp = stamp_of_open(client("ONGQR_1.csv"));
    ASSERT_TRUE(stamp.has_value()) << last_error().text;
    EXPECT_EQ(stamp->size, 14u);
}

// Samba keeps a link that leads out of the share closed to its clients; what it points to is
// neither read nor opened.
TEST_F(ShareTest, LinkOutOfTheShareIsNotRead) {
    const std::string target = share_->outside_folder() + "/ONGQR_secret.csv";
    std::ofstream(target) << "not for the share";
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(target.c_str(), server("ONGQR_x.csv").c_str()), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, target.c_str(), IN_OPEN | IN_ACCESS), 0);

    EXPECT_FALSE(read_result_file(client("ONGQR_x.csv"), 1 << 20).has_value());
    EXPECT_FALSE(stamp_of_open(client("ONGQR_x.csv")).has_value());

    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the target was opened";
    ::close(watch);
    EXPECT_EQ(server_bytes(target), "not for the share");
}

// A server that is down is no folder that was removed: nothing may be taken for gone.
TEST_F(ShareTest, StoppedServerIsNotReachableNotMissing) {
    ASSERT_TRUE(write_new_file_durable(client("ONGQR_1.csv"), "result")) << last_error().text;
    EXPECT_EQ(folder_state(share_->client_folder()).state, folder_presence::exists);
    const folder_status missing = folder_state(client("no_such_folder"));
    EXPECT_EQ(missing.state, folder_presence::missing) << missing.reason;

    ASSERT_TRUE(share_->stop_server());
    struct look {
        const char* what;
        folder_status status;
    };
    const look looks[] = {
        {"the share", folder_state(share_->client_folder())},
        {"a folder on it", folder_state(client_case())},
        {"a folder not there", folder_state(client("no_such_folder"))},
    };
    for (const look& l : looks) {
        SCOPED_TRACE(l.what);
        EXPECT_EQ(l.status.state, folder_presence::not_reachable) << l.status.reason;
        EXPECT_FALSE(l.status.reason.empty());
    }
    EXPECT_FALSE(stamp_of_open(client("ONGQR_1.csv")).has_value());
    EXPECT_TRUE(last_error().not_reachable) << last_error().text;
    EXPECT_FALSE(last_error().not_found) << last_error().text;
    EXPECT_FALSE(stamp_of(client("ONGQR_1.csv")).has_value());
    EXPECT_TRUE(last_error().not_reachable) << last_error().text;
    EXPECT_FALSE(rename_no_replace(client("ONGQR_1.csv"), client("ONGQR_1.tmp")));
    EXPECT_FALSE(last_error().not_found) << last_error().text;

    ASSERT_TRUE(share_->start_server());
    ASSERT_TRUE(share_->wait_for_client(30)) << "the mount did not come back";
    EXPECT_EQ(folder_state(client_case()).state, folder_presence::exists);
    EXPECT_EQ(server_bytes(server("ONGQR_1.csv")), "result");
}

// Another computer's leftovers in a share are judged by the share's own clock, and only when
// they are old by it.
TEST_F(ShareTest, AnotherComputersLeftoversGoOnlyWhenOldByTheSharesClock) {
    const std::string old_one = "~kelvad-otherpc-4242-1_2_3.tmp";
    const std::string young_one = "~kelvad-otherpc-4242-4_5_6.tmp";
    std::ofstream(server(old_one)) << "stranded";
    std::ofstream(server(young_one)) << "in flight";
    const auto two_hours_ago =
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    std::filesystem::last_write_time(server(old_one), two_hours_ago);

    EXPECT_EQ(remove_stranded_temp_files(client_case()), 1);
    EXPECT_EQ(server_bytes(server(old_one)), "<missing>");
    EXPECT_EQ(server_bytes(server(young_one)), "in flight");
    std::size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(server_case())) {
        (void)entry;
        ++left;
    }
    EXPECT_EQ(left, 1u) << "the probe of the share's clock left nothing behind";
}

}  // namespace
}  // namespace kelvad::platform
