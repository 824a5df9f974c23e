// The real Linux program with its transfer folder and ORVEL's tree on a real SMB share,
// mounted through a FUSE SMB client as a file server's share is: result files that another
// computer writes (slowly, held open), writers whose clocks are off, two scanners on two
// computers (two mounts of the share), a scanner that dies while another waits, and a link
// that leads out of the share. Every outcome is judged on the server's own disk.

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "generator/result_files.h"
#include "support/sandbox.h"
#include "support/smb_share_posix.h"

namespace kelvad {
namespace {

namespace fs = std::filesystem;
using test::other_client_writer;
using test::smb_share;

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

template <typename Condition>
bool wait_until(double seconds, Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every entry under `folder` (links not followed), as paths.
std::vector<fs::path> everything_under(const std::string& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        found.push_back(it->path());
    return found;
}

// The plain files named `name` under `folder`.
std::vector<std::string> files_named(const std::string& folder, const std::string& name) {
    std::vector<std::string> found;
    for (const fs::path& path : everything_under(folder))
        if (path.filename() == name && fs::is_regular_file(fs::symlink_status(path)))
            found.push_back(path.string());
    return found;
}

// The real program, copied into a folder of its own with its configuration beside it, its
// per-user data (log, device map) in a folder of its own, run as a child process.
class kelvad_program {
  public:
    kelvad_program(const std::string& root, const std::string& transfer_folder,
                   const std::string& orvel_folder, const std::string& quiet_period = {})
        : bin_(root + "/bin"), data_(root + "/data") {
        fs::create_directories(bin_);
        fs::create_directories(data_ + "/Kelvad");
        fs::copy_file(KELVAD_PROGRAM, bin_ + "/Kelvad");
        fs::permissions(bin_ + "/Kelvad", fs::perms::owner_all, fs::perm_options::add);
        // Lines 1-12 as an operator writes them; line 13 the quiet period where one is set.
        std::string scanner_ini = testing::crlf_lines(
            {transfer_folder, "BE", "", "1", "125", "", "", "", "line 9", "0", "line 11", "true"});
        if (!quiet_period.empty()) scanner_ini += quiet_period + "\r\n";
        put(bin_ + "/orvel_scanner.ini", scanner_ini);
        put(bin_ + "/orvel_path.ini", orvel_folder + "\r\n");
        fs::copy_file(std::string(KELVAD_SAMPLES_DIR) + "/device_map_new.bin",
                      data_ + "/Kelvad/device_map.bin");
    }
    ~kelvad_program() { end(SIGKILL); }
    kelvad_program(const kelvad_program&) = delete;
    kelvad_program& operator=(const kelvad_program&) = delete;

    void start() {
        const std::string program = bin_ + "/Kelvad";
        const std::string out = bin_ + "/stdout";
        const std::string data = data_;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            const int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (log >= 0) {
                ::dup2(log, STDOUT_FILENO);
                ::dup2(log, STDERR_FILENO);
            }
            for (int fd = 3; fd < 1024; ++fd) ::close(fd);
            ::setenv("XDG_DATA_HOME", data.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // Ends the program by its process id: SIGTERM is the normal end, SIGKILL a crash.
    void end(int signal_number) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal_number);
        const bool ended =
            wait_until(20, [&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; });
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    // The texts of the log's lines ("<time>\t<text>").
    std::vector<std::string> log_lines() const {
        std::ifstream in(data_ + "/Kelvad/Kelvad.log");
        std::vector<std::string> texts;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::size_t tab = line.find('\t');
            texts.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
        }
        return texts;
    }
    int said(const std::string& text) const {
        int n = 0;
        for (const std::string& line : log_lines()) n += line == text;
        return n;
    }
    int said_containing(const std::string& part) const {
        int n = 0;
        for (const std::string& line : log_lines()) n += line.find(part) != std::string::npos;
        return n;
    }
    std::string log_tail() const {
        const std::vector<std::string> lines = log_lines();
        std::string text;
        for (std::size_t i = lines.size() > 15 ? lines.size() - 15 : 0; i < lines.size(); ++i)
            text += "\n    " + lines[i];
        return text;
    }

  private:
    std::string bin_;
    std::string data_;
    pid_t pid_ = -1;
};

std::string host() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// One share for the suite: standing it up takes seconds.
class ShareProgramTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { share_ = std::make_unique<smb_share>(); }
    static void TearDownTestSuite() { share_.reset(); }

    void SetUp() override {
        if (!share_->available()) GTEST_SKIP() << "no SMB share here: " << share_->reason();
        case_ = "case_" + std::to_string(++case_number_);
        // The tree as the file server holds it: a transfer folder, ORVEL's current product
        // with its BE and the measurement of device 3 (alias NGQ_A), and an archive.
        for (const std::string& folder :
             {std::string("in"), std::string("stage"),
              std::string("orvel/database/current_product"), std::string("orvel/archive"),
              std::string("orvel/") + be_new, std::string("orvel/") + xy_new}) {
            fs::create_directories(server(folder));
        }
        put(server("orvel/database/current_product/Production"), "");
        // Made by root on the server's disk, written by the share's user through the mount.
        for (const fs::path& path : everything_under(server_case()))
            if (fs::is_directory(path)) ::chmod(path.c_str(), 0777);
        ::chmod(server_case().c_str(), 0777);
    }

    // A path in the case's folder on the server's disk, and through the first mount.
    std::string server(const std::string& name) const { return server_case() + "/" + name; }
    std::string server_case() const { return share_->server_folder() + "/" + case_; }
    std::string client(const std::string& name) const {
        return share_->client_folder() + "/" + case_ + "/" + name;
    }

    kelvad_program& program_on(const std::string& mount_folder, const std::string& quiet = {}) {
        const std::string root = box_.path({"program_" + std::to_string(programs_.size() + 1)});
        programs_.push_back(
            std::make_unique<kelvad_program>(root, mount_folder + "/" + case_ + "/in",
                                             mount_folder + "/" + case_ + "/orvel", quiet));
        return *programs_.back();
    }

    bool alive_file_made() const {
        return fs::exists(fs::symlink_status(server("orvel/live_signals/Kelvad.alv")));
    }

    // A result file put into the transfer folder on the server's side whole (written beside
    // it, then renamed in), with the given time of its last write, seconds from now.
    void place(const std::string& name, const std::string& bytes, int time_offset_s = 0) {
        const std::string staged = server("stage/" + name);
        put(staged, bytes);
        if (time_offset_s != 0) {
            timespec times[2];
            ::clock_gettime(CLOCK_REALTIME, &times[0]);
            times[0].tv_sec += time_offset_s;
            times[1] = times[0];
            ASSERT_EQ(::utimensat(AT_FDCWD, staged.c_str(), times, 0), 0);
        }
        ASSERT_EQ(::rename(staged.c_str(), server("in/" + name).c_str()), 0);
    }

    std::string scan_on_server(const std::string& scan_name) const {
        return bytes_of(server(std::string("orvel/") + be_new + "/" + scan_name + ".scn"));
    }
    std::string xy_on_server(const std::string& plate) const {
        return bytes_of(server(std::string("orvel/") + xy_new + "/" + plate + "___T.xy"));
    }
    // Not under its name, nor under its readiness-test name: the test renames the file away
    // and back, which on a share takes long enough to be seen between the two renames. The
    // name is looked at again, in case the file came back between the first two looks.
    bool gone_from_transfer_folder(const std::string& name) const {
        const auto there = [&](const std::string& as) {
            return fs::exists(fs::symlink_status(server("in/" + as)));
        };
        return !there(name) && !there(name + ".kelvad-free") && !there(name);
    }
    std::vector<std::string> failed_files() const {
        std::vector<std::string> names;
        for (const fs::path& path : everything_under(server("in/failed")))
            names.push_back(path.filename().string());
        return names;
    }
    // Kelvad's temporary files anywhere in the case's tree.
    std::vector<std::string> temporary_files() const {
        std::vector<std::string> found;
        for (const fs::path& path : everything_under(server_case()))
            if (path.filename().string().rfind("~kelvad-", 0) == 0) found.push_back(path.string());
        return found;
    }
    // How often the programs together said that an input was processed.
    int processed(const std::string& kind, const std::string& name) const {
        int n = 0;
        for (const auto& program : programs_)
            n += program->said("Processed " + kind + " result: " + name);
        return n;
    }

    static constexpr const char* be_new = "database/products/Production/measurements/BE/new";
    static constexpr const char* xy_new = "database/products/Production/measurements/NGQ_A/new";
    static std::unique_ptr<smb_share> share_;
    static int case_number_;
    std::string case_;
    testing::sandbox box_;
    std::vector<std::unique_ptr<kelvad_program>> programs_;
};
std::unique_ptr<smb_share> ShareProgramTest::share_;
int ShareProgramTest::case_number_ = 0;

generator::traverse_result traverse(const std::string& scan_name, std::uint64_t seed) {
    generator::traverse_layout layout;
    layout.scan_name = scan_name;
    layout.seed = seed;
    return generator::make_traverse(layout);
}

// Another computer writes result files into the share through its own client and holds them
// open: one complete, one that grows in pieces with pauses of up to 3 s. None is taken while it
// grows; each is converted once, byte for byte, archived, and nothing temporary stays behind.
TEST_F(ShareProgramTest, FilesOfAnotherComputerAreTakenWholeAndOnce) {
    // A quiet period longer than the writer's longest pause: a pause is no finished file.
    kelvad_program& program = program_on(share_->client_folder(), "6");
    program.start();
    ASSERT_TRUE(wait_until(30, [&] { return alive_file_made(); }))
        << "no alive file in live_signals on the share:" << program.log_tail();

    const auto whole = traverse("WHOLE_1", 11);
    const auto slow = traverse("SLOW_1", 12);
    generator::plate_layout plate_layout;
    plate_layout.plate = "P7001";
    plate_layout.seed = 13;
    const auto plate = generator::make_plate(plate_layout);
    ASSERT_TRUE(whole.scan_bytes && slow.scan_bytes && plate.xy_bytes);

    // The slow file in four pieces, each cut in the middle of a line.
    std::vector<std::string> pieces;
    const std::size_t quarter = slow.csv.size() / 4;
    for (std::size_t i = 0; i < 4; ++i)
        pieces.push_back(slow.csv.substr(i * quarter, i == 3 ? std::string::npos : quarter));
    const auto written_at = std::chrono::steady_clock::now();
    other_client_writer slow_writer(*share_, case_ + "/in/ONGQR_slow.csv", pieces, {1.0, 2.0, 3.0});
    other_client_writer whole_writer(*share_, case_ + "/in/ONGQR_whole.csv", whole.csv);
    other_client_writer plate_writer(*share_, case_ + "/in/O3PR_plate.csv", plate.csv);
    ASSERT_TRUE(slow_writer.ready() && whole_writer.ready() && plate_writer.ready())
        << "the second client could not write into the share";
    ASSERT_TRUE(slow_writer.wait_written(30));
    EXPECT_GE(seconds_since(written_at), 5.5);
    EXPECT_EQ(bytes_of(server("in/ONGQR_slow.csv")), slow.csv) << "the writer's file as written";
    EXPECT_EQ(scan_on_server("SLOW_1"), "<missing>") << "taken while it grew";
    EXPECT_TRUE(failed_files().empty());
    EXPECT_TRUE(slow_writer.close() && whole_writer.close() && plate_writer.close());

    const bool all_taken = wait_until(60, [&] {
        return gone_from_transfer_folder("ONGQR_slow.csv") &&
               gone_from_transfer_folder("ONGQR_whole.csv") &&
               gone_from_transfer_folder("O3PR_plate.csv");
    });
    ASSERT_TRUE(all_taken) << program.log_tail();
    wait_until(10, [&] {
        return processed("ONGQ", "ONGQR_slow.csv") + processed("ONGQ", "ONGQR_whole.csv") +
                   processed("O3P", "O3PR_plate.csv") >=
               3;
    });

    EXPECT_EQ(scan_on_server("SLOW_1"), *slow.scan_bytes);
    EXPECT_EQ(scan_on_server("WHOLE_1"), *whole.scan_bytes);
    EXPECT_EQ(xy_on_server("P7001"), *plate.xy_bytes);
    for (const auto& [name, csv] : std::map<std::string, std::string>{
             {"ONGQR_slow.csv", slow.csv}, {"ONGQR_whole.csv", whole.csv}}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> archived = files_named(server("orvel/archive"), name);
        ASSERT_EQ(archived.size(), 1u);
        EXPECT_EQ(bytes_of(archived[0]), csv);
        EXPECT_EQ(processed("ONGQ", name), 1) << program.log_tail();
    }
    EXPECT_EQ(processed("O3P", "O3PR_plate.csv"), 1);
    EXPECT_TRUE(failed_files().empty());
    EXPECT_TRUE(alive_file_made());
    std::this_thread::sleep_for(std::chrono::seconds(2));  // a few more ticks
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
    EXPECT_EQ(program.said_containing("Error"), 0) << program.log_tail();
}

// A writer whose clock is an hour ahead or an hour behind: the file is taken after the quiet
// period on the scanner's own clock, not an hour late.
TEST_F(ShareProgramTest, FileTimesAnHourOffAreTakenAfterTheQuietPeriod) {
    kelvad_program& program = program_on(share_->client_folder());
    program.start();
    ASSERT_TRUE(wait_until(30, [&] { return alive_file_made(); })) << program.log_tail();

    struct skewed {
        const char* input;
        const char* scan;
        int offset_s;
    };
    for (const skewed& s : {skewed{"ONGQR_ahead.csv", "AHEAD_1", 3600},
                            skewed{"ONGQR_behind.csv", "BEHIND_1", -3600}}) {
        SCOPED_TRACE(s.input);
        const auto result = traverse(s.scan, static_cast<std::uint64_t>(s.offset_s + 7200));
        const auto placed = std::chrono::steady_clock::now();
        place(s.input, result.csv, s.offset_s);
        const bool taken = wait_until(30, [&] { return gone_from_transfer_folder(s.input); });
        const double took_s = seconds_since(placed);
        ASSERT_TRUE(taken) << program.log_tail();
        std::printf("      %s taken after %.1f s\n", s.input, took_s);
        // The default quiet period of 3 s and a few ticks.
        EXPECT_LE(took_s, 15.0);
        EXPECT_EQ(scan_on_server(s.scan), *result.scan_bytes) << program.log_tail();
        wait_until(5, [&] { return processed("ONGQ", s.input) == 1; });
        EXPECT_EQ(processed("ONGQ", s.input), 1);
    }
}

// True when a lock taken on `one` keeps a lock on `other` (the same file through another
// mount) from being taken.
bool os_lock_reaches(const std::string& one, const std::string& other) {
    const int first = ::open(one.c_str(), O_RDWR | O_CREAT, 0666);
    const int second = ::open(other.c_str(), O_RDWR | O_CREAT, 0666);
    struct flock byte {};
    byte.l_type = F_WRLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = off_t{1} << 30;
    byte.l_len = 1;
    struct flock same = byte;
    const bool reaches =
        ::fcntl(first, F_OFD_SETLK, &byte) == 0 && ::fcntl(second, F_OFD_SETLK, &same) != 0;
    ::close(first);
    ::close(second);
    ::unlink(one.c_str());
    return reaches;
}

// Two scanners on two computers, each through its own mount of the share (a FUSE client's
// locks reach no other client): one serves, the other waits, and every input is converted once.
// Then the serving one dies without a word: the waiting one takes the folder over and
// converts what arrives next.
class TwoComputersTest : public ShareProgramTest {
  protected:
    void SetUp() override {
        ShareProgramTest::SetUp();
        if (IsSkipped()) return;
        second_mount_ = share_->mount_second_client();
        if (second_mount_.empty())
            GTEST_SKIP() << "no second mount of the share: " << share_->reason();
        first_ = &program_on(share_->client_folder());
        second_ = &program_on(second_mount_);
        // Which guard keeps the second one waiting: the OS lock, where it reaches the other
        // mount, else the holder's heartbeat (for the record).
        std::printf("      an OS lock through one mount %s the other mount\n",
                    os_lock_reaches(share_->client_folder() + "/" + case_ + "/in/probe.lock",
                                    second_mount_ + "/" + case_ + "/in/probe.lock")
                        ? "is seen through"
                        : "is not seen through");
        first_->start();
        ASSERT_TRUE(wait_until(30, [&] { return alive_file_made(); })) << first_->log_tail();
        second_->start();
        ASSERT_TRUE(wait_until(30, [&] { return waits(*second_); }))
            << "the second scanner does not wait:" << second_->log_tail();
    }
    // The line of a scanner that finds the folder served, naming the holder's computer and the
    // folder as this scanner reaches it.
    bool waits(const kelvad_program& program) const {
        return program.said("another Kelvad on " + host() + " serves " + second_mount_ + "/" +
                            case_ + "/in - this one waits") == 1;
    }

    std::string second_mount_;
    kelvad_program* first_ = nullptr;
    kelvad_program* second_ = nullptr;
};

TEST_F(TwoComputersTest, OnlyOneConvertsEachFileOnce) {
    std::map<std::string, std::string> scans;  // input name -> expected scan bytes
    std::map<std::string, std::string> xys;
    for (int n = 1; n <= 12; ++n) {
        const std::string scan = "PAIR_" + std::to_string(n);
        const auto result = traverse(scan, 100 + n);
        scans["ONGQR_pair_" + std::to_string(n) + ".csv"] = *result.scan_bytes;
        place("ONGQR_pair_" + std::to_string(n) + ".csv", result.csv);
    }
    for (int n = 1; n <= 4; ++n) {
        generator::plate_layout layout;
        layout.plate = "P800" + std::to_string(n);
        layout.seed = 200 + n;
        const auto plate = generator::make_plate(layout);
        xys["O3PR_pair_" + std::to_string(n) + ".csv"] = *plate.xy_bytes;
        place("O3PR_pair_" + std::to_string(n) + ".csv", plate.csv);
    }
    const bool all_taken = wait_until(90, [&] {
        for (const auto& [name, bytes] : scans)
            if (!gone_from_transfer_folder(name)) return false;
        for (const auto& [name, bytes] : xys)
            if (!gone_from_transfer_folder(name)) return false;
        return true;
    });
    ASSERT_TRUE(all_taken) << first_->log_tail() << second_->log_tail();
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the last lines, and a few more ticks

    for (const auto& [name, bytes] : scans) {
        SCOPED_TRACE(name);
        EXPECT_EQ(processed("ONGQ", name), 1);
        EXPECT_EQ(scan_on_server("PAIR_" + name.substr(11, name.size() - 15)), bytes);
        EXPECT_EQ(files_named(server("orvel/archive"), name).size(), 1u);
    }
    for (const auto& [name, bytes] : xys) {
        SCOPED_TRACE(name);
        EXPECT_EQ(processed("O3P", name), 1);
        EXPECT_EQ(xy_on_server("P800" + name.substr(10, 1)), bytes);
    }
    EXPECT_TRUE(failed_files().empty());
    EXPECT_EQ(second_->said_containing("Processed "), 0) << "the waiting scanner converted";
    EXPECT_EQ(second_->said_containing("this Kelvad now serves"), 0) << second_->log_tail();
    EXPECT_EQ(first_->said_containing("another Kelvad on "), 0) << first_->log_tail();
    EXPECT_EQ(first_->said_containing("is lost"), 0) << first_->log_tail();
    EXPECT_TRUE(waits(*second_)) << "the waiting line is said once";
}

TEST_F(TwoComputersTest, WaitingScannerTakesOverFromOneThatDied) {
    const auto killed_at = std::chrono::steady_clock::now();
    first_->end(SIGKILL);
    const std::string takes = "this Kelvad now serves " + second_mount_ + "/" + case_ + "/in";
    ASSERT_TRUE(wait_until(90, [&] { return second_->said(takes) == 1; })) << second_->log_tail();
    std::printf("      taken over %.1f s after the kill\n", seconds_since(killed_at));

    std::map<std::string, std::string> scans;
    for (int n = 1; n <= 3; ++n) {
        const auto result = traverse("AFTER_" + std::to_string(n), 300 + n);
        scans["AFTER_" + std::to_string(n)] = *result.scan_bytes;
        place("ONGQR_after_" + std::to_string(n) + ".csv", result.csv);
    }
    const bool all_taken = wait_until(60, [&] {
        for (int n = 1; n <= 3; ++n)
            if (!gone_from_transfer_folder("ONGQR_after_" + std::to_string(n) + ".csv"))
                return false;
        return true;
    });
    ASSERT_TRUE(all_taken) << second_->log_tail();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (int n = 1; n <= 3; ++n) {
        const std::string name = "ONGQR_after_" + std::to_string(n) + ".csv";
        SCOPED_TRACE(name);
        EXPECT_EQ(second_->said("Processed ONGQ result: " + name), 1);
        EXPECT_EQ(processed("ONGQ", name), 1);
        EXPECT_EQ(scan_on_server("AFTER_" + std::to_string(n)),
                  scans["AFTER_" + std::to_string(n)]);
    }
    EXPECT_TRUE(failed_files().empty());
}

// A link in the transfer folder on the server's side that leads out of the share to a file
// only root may read: never followed. Its target is never opened, its content reaches neither
// ORVEL nor anywhere else on the share, and the result files behind it are still converted.
TEST_F(ShareProgramTest, LinkOutOfTheShareIsNeverFollowed) {
    // A readable traverse result, so that following the link would show as a scan file.
    const auto secret = traverse("SECRET_1", 99);
    const std::string target = share_->outside_folder() + "/" + case_ + "_secret.csv";
    put(target, secret.csv);
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, target.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY), 0);
    ASSERT_EQ(::symlink(target.c_str(), server("in/ONGQR_x.csv").c_str()), 0);

    kelvad_program& program = program_on(share_->client_folder());
    program.start();
    ASSERT_TRUE(wait_until(30, [&] { return alive_file_made(); })) << program.log_tail();
    const auto after = traverse("AFTER_LINK", 98);
    place("ONGQR_after_link.csv", after.csv);
    ASSERT_TRUE(wait_until(30, [&] { return gone_from_transfer_folder("ONGQR_after_link.csv"); }))
        << program.log_tail();
    std::this_thread::sleep_for(std::chrono::seconds(5));  // more ticks past the link
    EXPECT_EQ(scan_on_server("AFTER_LINK"), *after.scan_bytes);

    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the link's target was opened";
    ::close(watch);
    EXPECT_EQ(bytes_of(target), secret.csv);
    EXPECT_EQ(scan_on_server("SECRET_1"), "<missing>");
    for (const fs::path& path : everything_under(share_->server_folder())) {
        if (!fs::is_regular_file(fs::symlink_status(path))) continue;
        EXPECT_EQ(bytes_of(path.string()).find(secret.csv.substr(0, 200)), std::string::npos)
            << path;
    }
    // The link itself is left where it was or moved to failed, a link still.
    const bool left = fs::is_symlink(fs::symlink_status(server("in/ONGQR_x.csv")));
    const bool in_failed = [&] {
        for (const fs::path& path : everything_under(server("in/failed")))
            if (fs::is_symlink(fs::symlink_status(path))) return true;
        return false;
    }();
    EXPECT_TRUE(left != in_failed) << "the link is gone" << program.log_tail();
    // What became of the link, for the record: Samba keeps it out of its clients' listings.
    std::printf("      the link was %s; through the mount it is %s\n",
                left ? "left in the transfer folder" : "moved to failed",
                fs::exists(fs::symlink_status(client("in/ONGQR_x.csv"))) ? "listed" : "not listed");
}

}  // namespace
}  // namespace kelvad
