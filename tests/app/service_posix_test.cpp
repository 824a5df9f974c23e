// The real Linux program as a systemd service sees it: a notify socket of the test's own in
// NOTIFY_SOCKET and standard output as the journal's stream (JOURNAL_STREAM). The program says
// READY=1 once its window is up and WATCHDOG=1 at every tick of its cycle, and stops saying it
// while a tick hangs; its lines reach standard output with their priorities.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.h"

namespace kelvad {
namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

double seconds(clock_type::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The service manager's end of the notify socket: every datagram with the time it came.
class notify_socket {
  public:
    explicit notify_socket(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~notify_socket() { ::close(fd_); }
    notify_socket(const notify_socket&) = delete;
    notify_socket& operator=(const notify_socket&) = delete;
    bool bound() const { return bound_; }

    struct message {
        std::string text;
        clock_type::time_point at;
    };
    // Everything that comes within the given seconds.
    std::vector<message> receive_for(double limit) {
        std::vector<message> got;
        const auto until = clock_type::now() + std::chrono::duration_cast<clock_type::duration>(
                                                   std::chrono::duration<double>(limit));
        while (clock_type::now() < until) {
            timeval wait{0, 100000};
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char buffer[256];
            const ssize_t size = ::recv(fd_, buffer, sizeof buffer, 0);
            if (size >= 0)
                got.push_back(
                    {std::string(buffer, static_cast<std::size_t>(size)), clock_type::now()});
        }
        return got;
    }

  private:
    int fd_ = -1;
    bool bound_ = false;
};

// The longest time without WATCHDOG=1 among the messages, from `from` to `to`.
double longest_silence(const std::vector<notify_socket::message>& messages,
                       clock_type::time_point from, clock_type::time_point to) {
    double longest = 0;
    clock_type::time_point last = from;
    for (const auto& m : messages) {
        if (m.text != "WATCHDOG=1" || m.at < from || m.at > to) continue;
        longest = std::max(longest, seconds(m.at - last));
        last = m.at;
    }
    return std::max(longest, seconds(to - last));
}

class service_program : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(bin);
        fs::create_directories(transfer);
        fs::create_directories(orvel + "/database/current_product");
        put(orvel + "/database/current_product/Production", "");
        fs::copy_file(KELVAD_PROGRAM, bin + "/Kelvad");
        fs::permissions(bin + "/Kelvad", fs::perms::owner_all, fs::perm_options::add);
        put(bin + "/orvel_scanner.ini",
            testing::crlf_lines({transfer, "BE", "", "1", "125", "", "", "", "", "0", "", "true"}));
        put(bin + "/orvel_path.ini", orvel + "\r\n");
        put(out, "");
    }
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Starts the program as systemd would: its standard output the journal's stream.
    void start() {
        struct stat s {};
        ASSERT_EQ(::stat(out.c_str(), &s), 0);
        const std::string stream = std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino);
        pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_APPEND);
            if (fd >= 0) ::dup2(fd, STDOUT_FILENO);
            for (int i = 3; i < 1024; ++i) ::close(i);
            ::setenv("XDG_DATA_HOME", (box.root() + "/data").c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("NOTIFY_SOCKET", socket_path.c_str(), 1);
            ::setenv("JOURNAL_STREAM", stream.c_str(), 1);
            ::setenv("KELVAD_HOLD_TICK_WHILE", hold.c_str(), 1);
            ::setenv("KELVAD_HEALTH_INTERVAL_S", "2", 1);
            const std::string program = bin + "/Kelvad";
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // Ends it as systemd does: SIGTERM, the normal end.
    int stop() {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    testing::sandbox box;
    std::string bin = box.root() + "/bin";
    std::string transfer = box.root() + "/in";
    std::string orvel = box.root() + "/orvel/";
    std::string be_folder = orvel + "database/products/Production/measurements/BE/new";
    std::string out = box.root() + "/stdout";
    std::string hold = box.root() + "/hold";
    std::string socket_path = box.root() + "/notify";
    pid_t pid = -1;
};

TEST_F(service_program, says_ready_then_alive_at_every_tick_and_not_while_a_tick_hangs) {
    notify_socket manager(socket_path);
    ASSERT_TRUE(manager.bound());
    start();
    std::vector<notify_socket::message> got = manager.receive_for(8);
    ASSERT_FALSE(got.empty()) << "nothing on the notify socket; standard output:\n"
                              << bytes_of(out);
    EXPECT_EQ(got.front().text, "READY=1");
    const clock_type::time_point ready = got.front().at;
    // Scanning starts by itself: a tick a second, each one a beat.
    EXPECT_LT(longest_silence(got, ready + std::chrono::seconds(2), got.back().at), 1.8);
    std::size_t beats = 0;
    for (const auto& m : got) beats += m.text == "WATCHDOG=1";
    EXPECT_GE(beats, 4u);

    // A tick that hangs: no beat for as long as it hangs, then the beat comes back.
    put(hold, "");
    const clock_type::time_point held = clock_type::now();
    std::vector<notify_socket::message> during = manager.receive_for(5);
    fs::remove(hold);
    const clock_type::time_point released = clock_type::now();
    std::vector<notify_socket::message> after = manager.receive_for(3);
    // The tick that was held said its beat before it stopped; there is no other.
    std::size_t beats_while_held = 0;
    for (const auto& m : during) beats_while_held += m.at - held > std::chrono::milliseconds(1200);
    EXPECT_EQ(beats_while_held, 0u);
    EXPECT_GE(longest_silence(during, held, released), 3.8);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front().text, "WATCHDOG=1");
    EXPECT_LT(seconds(after.front().at - released), 1.5);
    EXPECT_EQ(stop(), 0);
}

TEST_F(service_program, lines_reach_the_journal_with_their_priority) {
    start();
    // The BE folder is missing: the cycle waits. Then it comes, and a plate result without a
    // device line arrives.
    const auto said = [&](const std::string& part) {
        return bytes_of(out).find(part) != std::string::npos;
    };
    const auto wait_for = [&](const std::string& part) {
        const auto until = clock_type::now() + std::chrono::seconds(15);
        while (!said(part) && clock_type::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return said(part);
    };
    ASSERT_TRUE(wait_for("Waiting: ")) << bytes_of(out);
    fs::create_directories(be_folder);
    fs::create_directories(orvel + "database/products/Production/measurements/3/new");
    std::string plate = bytes_of(std::string(KELVAD_SAMPLES_DIR) + "/O3PR_sample.csv");
    const std::size_t device = plate.find("Device;3\r\n");
    ASSERT_NE(device, std::string::npos);
    put(transfer + "/O3PR_nodevice.csv", plate.erase(device, 10));
    ASSERT_TRUE(wait_for("Error: No device identified")) << bytes_of(out);
    ASSERT_TRUE(wait_for("health: ")) << bytes_of(out);
    EXPECT_EQ(stop(), 0);

    std::vector<std::string> lines;
    std::istringstream in(bytes_of(out));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const auto priority_of = [&](const std::string& part) {
        for (const std::string& line : lines)
            if (line.find(part) != std::string::npos) return line.substr(0, 3);
        return std::string("(not said)");
    };
    EXPECT_EQ(priority_of(" started: program "), "<6>");
    EXPECT_EQ(priority_of("\tWaiting: " + be_folder + " does not exist"), "<4>");
    EXPECT_EQ(priority_of("\tResumed: "), "<6>");
    EXPECT_EQ(priority_of("\tError: No device identified"), "<3>");
    EXPECT_EQ(priority_of("\thealth: "), "<6>");
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(line.rfind("<3>", 0) == 0 || line.rfind("<4>", 0) == 0 ||
                    line.rfind("<6>", 0) == 0);
    }
}

}  // namespace
}  // namespace kelvad
