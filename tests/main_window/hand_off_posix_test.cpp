// The hand-off under real faults of a Linux machine: files that can never be taken, a writer
// of another account, and full disks (small tmpfs mounts; the tests run as root).

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "orvel_fixture.h"

namespace kelvad {
namespace {

constexpr uid_t nobody = 65534;

class hand_off_posix : public orvel_fixture {
  protected:
    int count_starting(const std::string& prefix) const {
        return static_cast<int>(
            std::count_if(messages().begin(), messages().end(),
                          [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }));
    }
    // The whole sandbox open to every account, for a writer or a scanner of another account.
    void open_sandbox_to_all() const {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(box.root()))
            ::chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666);
        ::chmod(box.root().c_str(), 0777);
    }
    // A small tmpfs over a folder, so that a disk is really full; false when it cannot be had.
    static bool mount_small_disk(const std::string& folder, const char* size) {
        const std::string options = std::string("size=") + size;
        return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    // A small tmpfs over a folder, filled up, so that nothing more can be written there.
    static bool mount_full_disk(const std::string& folder) {
        if (!mount_small_disk(folder, "16k")) return false;
        const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT, 0666);
        const std::string block(4096, 'f');
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0) ::close(fd);
        return true;
    }
    // The folder bound onto itself and that binding made read-only.
    static bool remount_read_only(const std::string& folder) {
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) ==
            0)
            return true;
        ::umount2(folder.c_str(), MNT_DETACH);
        return false;
    }
    // What a folder holds but a filler: final names and temporary files alike.
    static std::vector<std::string> outputs_in(const std::string& folder) {
        std::vector<std::string> names = testing::files_in(folder);
        std::erase(names, std::string("filler"));
        return names;
    }
    static bool set_immutable(const std::string& path, bool on) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
};

TEST_F(hand_off_posix, a_file_that_can_never_be_taken_does_not_hold_back_the_next) {
    struct stuck_case {
        const char* what;
        std::function<bool(const std::string&)> make;  // false: cannot be made here
        bool ends_in_failed;
        const char* reason;
    };
    const stuck_case cases[] = {
        {"named pipe", [](const std::string& p) { return ::mkfifo(p.c_str(), 0666) == 0; }, true,
         " cannot be read - "},
        {"dangling link",
         [](const std::string& p) { return ::symlink("/nonexistent/kelvad", p.c_str()) == 0; },
         true, " cannot be read - "},
        {"undeletable (immutable)",
         [this](const std::string& p) {
             testing::write_file(p, "x");
             testing::age_file(p, 60);  // an immutable file's time cannot be set
             return set_immutable(p, true);
         },
         false, " cannot be deleted - "},
    };
    for (const stuck_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string stuck = input + sep + "ONGQR_a.csv";
        if (!c.make(stuck)) {
            std::cout << "[ SKIPPED  ] " << c.what << ": cannot be made on this file system\n";
            ::unlink(stuck.c_str());
            continue;
        }
        // Old enough, also where the entry is a link or a pipe.
        timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
        ::utimensat(AT_FDCWD, stuck.c_str(), old, AT_SYMLINK_NOFOLLOW);
        const std::string good = drop("b.csv", "x");
        start();
        for (int i = 0; i < 4; ++i) {
            tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(testing::file_exists(good)) << "the file behind was taken";
        EXPECT_TRUE(has_message("Unknown file type: b.csv"));
        const std::string shown = input + sep + sep + "ONGQR_a.csv";
        EXPECT_EQ(count_starting("Error: " + shown + c.reason), 1) << "reported once";
        struct stat st {};
        EXPECT_EQ(::lstat((failed_folder() + sep + "ONGQR_a.csv").c_str(), &st) == 0,
                  c.ends_in_failed);
        set_immutable(stuck, false);
        ::unlink(stuck.c_str());
        testing::remove_tree(failed_folder());
    }
}

TEST_F(hand_off_posix, a_writer_of_another_account_is_waited_for) {
    // The scanner runs as a service account and the measurement system writes as another: the
    // system then cannot tell of a writer, and only a file that has stopped changing is taken.
    const std::string path = input + sep + "ONGQR_w.csv";
    const std::string text = traverse(2, 3, "TRV_W");
    testing::write_file(path, text.substr(0, 40));
    testing::age_file(path, 5);
    start();
    open_sandbox_to_all();
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t scanner = ::fork();
    ASSERT_GE(scanner, 0);
    if (scanner == 0) {
        ::close(go[1]);
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(10);
        // While the writer still writes between the looks, the file is never taken.
        for (int i = 0; i < 3; ++i) {
            tick();
            if (!testing::file_exists(path)) ::_exit(11);
            char c;
            if (::read(go[0], &c, 1) != 1) ::_exit(12);
        }
        // The writer has finished: two looks that see the same file, and it is taken.
        for (int i = 0; i < 4 && testing::file_exists(path); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            tick();
        }
        ::_exit(testing::file_exists(path) ? 13 : 0);
    }
    ::close(go[0]);
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        for (std::size_t at = 40, step = (text.size() - 40) / 3; at < text.size(); at += step) {
            const std::string part = text.substr(at, step);
            ASSERT_EQ(::write(fd, part.data(), part.size()), static_cast<ssize_t>(part.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_EQ(::write(go[1], "g", 1), 1);
        }
        ::close(fd);
    }
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(scanner, &status, 0), scanner);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot become user nobody here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "11: taken while written, 13: never taken";
    EXPECT_EQ(testing::read_file(measurement_folder("Production", "BE") + sep + "TRV_W.scn").size(),
              24u + 4 * 2 + 12 * 3 + 4 * 2 * 3 * 125);
}

// Faults of the environment as a Linux machine really shows them: a full disk (a small tmpfs
// filled up) and a folder remounted read-only, under each output. The input stays unchanged in
// the transfer folder, the wait is said once while the fault lasts, nothing half-written is
// left, and once the fault is gone the file is converted once, with nothing in failed.
TEST_F(hand_off_posix, a_full_or_read_only_output_folder_keeps_the_input_until_it_passes) {
    enum class fault { full, read_only };
    struct fault_case {
        const char* what;
        fault kind;
        bool traverse;
        std::string mounted;  // the folder that lies on the faulty file system
        std::string waiting;  // the folder the wait is said of
    };
    const std::string scans = measurement_folder("Production", "BE");
    const std::string xys = measurement_folder("Production", "3");
    testing::make_folders(xys);
    const fault_case cases[] = {
        {"scan folder full", fault::full, true, scans, scans},
        {"xy folder full", fault::full, false, xys, xys},
        {"archive full", fault::full, true, box.path({"orvel", "archive"}), archive_folder()},
        {"scan folder read-only", fault::read_only, true, scans, scans},
        {"xy folder read-only", fault::read_only, false, xys, xys},
        {"archive read-only", fault::read_only, true, box.path({"orvel", "archive"}),
         archive_folder()},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool mounted =
            c.kind == fault::full ? mount_full_disk(c.mounted) : remount_read_only(c.mounted);
        if (!mounted) GTEST_SKIP() << "cannot mount here";
        const std::string name = c.traverse ? "ONGQR_sample.csv" : "O3PR_sample.csv";
        const std::string text = sample(name);
        drop(name, text);
        start();
        for (int i = 0; i < 3; ++i) tick();  // the first try and the retry at the next tick
        EXPECT_EQ(testing::read_file(input + sep + name), text);
        EXPECT_EQ(count_starting("Waiting: " + c.waiting + " - "), 1);
        EXPECT_FALSE(testing::folder_exists(failed_folder()));
        EXPECT_FALSE(has_message_starting("Processed "));
        for (const std::string& out : {scans, xys, archive_folder()})
            EXPECT_EQ(outputs_in(out), std::vector<std::string>{}) << out;
        ::umount2(c.mounted.c_str(), MNT_DETACH);

        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        tick();
        EXPECT_TRUE(input_files().empty());
        if (c.traverse) {
            EXPECT_EQ(testing::read_file(scans + sep + "TRV_0001.scn"), sample("TRV_0001.scn"));
            EXPECT_EQ(testing::files_in(archive_folder()), std::vector<std::string>{name});
        } else {
            EXPECT_EQ(testing::read_file(xys + sep + "A123___T.xy"), sample("A123___T.xy"));
        }
        EXPECT_EQ(count_starting("Processed "), 1);
        EXPECT_EQ(count_starting("Resumed: " + c.waiting), 1);
        EXPECT_FALSE(testing::folder_exists(failed_folder()));
        for (const std::string& out : {scans, xys}) {
            testing::remove_tree(out);
            testing::make_folders(out);
        }
        testing::remove_tree(box.path({"orvel", "archive", "Production"}));
    }
}

// A transfer folder that cannot be listed for a while (here: no right to read it) is no empty
// folder: what the cycle knows of its files stays, and no wait said of them is resolved.
TEST_F(hand_off_posix, a_transfer_folder_that_cannot_be_listed_keeps_what_is_known) {
    write_scanner_ini("125", "30");
    const std::string path = drop("a.csv", "young");
    testing::age_file(path, 1);
    start();
    window->file_readiness().report_after_ms = 0;
    open_sandbox_to_all();
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t scanner = ::fork();
    ASSERT_GE(scanner, 0);
    if (scanner == 0) {
        ::close(go[1]);
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(10);
        char c;
        tick();  // a.csv is young: said
        if (::read(go[0], &c, 1) != 1) ::_exit(12);
        tick();  // the folder cannot be listed
        tick();
        if (::read(go[0], &c, 1) != 1) ::_exit(12);
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // the second retry
        tick();                                                        // listed again
        const std::string shown = input + sep + sep + "a.csv";
        const std::string cannot = "Waiting: " + input + " cannot be listed - ";
        if (count_starting("waiting: " + shown + " is not older") != 1) ::_exit(13);
        if (count_starting(cannot) != 1) ::_exit(14);
        if (count_starting("resolved: ") != 0) ::_exit(15);
        if (count_starting("Resumed: " + input + " can be listed again") != 1) ::_exit(16);
        ::_exit(testing::file_exists(path) ? 0 : 17);
    }
    ::close(go[0]);
    // The child ticks as another account; the folder is root's.
    const auto step = [&](mode_t mode) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::chmod(input.c_str(), mode);
        return ::write(go[1], "g", 1) == 1;
    };
    EXPECT_TRUE(step(0733));
    EXPECT_TRUE(step(0777));
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(scanner, &status, 0), scanner);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot become user nobody here";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "13: young file said again, 14: listing fault not said once, 15: resolved while "
           "unlisted, 16: no resumed line, 17: file gone";
}

}  // namespace
}  // namespace kelvad
