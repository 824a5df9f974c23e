// Where the scanner window's sign of life to systemd comes from: the cycle's tick, and the
// alive timer only while no cycle runs.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "main_window/kelvad_Unit.h"
#include "support/sandbox.h"
#include "ui/headless/headless_toolkit.h"

namespace kelvad {
namespace {

class watchdog_test : public ::testing::Test {
  protected:
    void SetUp() override {
        config.write("orvel_path.ini", testing::crlf_lines({box.root()}));
        const std::string path = box.root() + "/notify";
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
    void TearDown() override {
        window.reset();
        ::unsetenv("NOTIFY_SOCKET");
        ::close(fd);
    }
    // What the service manager has received since the last look.
    std::vector<std::string> received() {
        std::vector<std::string> got;
        char buffer[64];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) >= 0;)
            got.emplace_back(buffer, static_cast<std::size_t>(n));
        return got;
    }

    testing::sandbox box;
    testing::program_folder config;
    ui::headless_toolkit tk;
    std::unique_ptr<Tkelvad_main> window;
    int fd = -1;
};

TEST_F(watchdog_test, the_cycle_tick_beats_and_the_alive_timer_only_while_scanning_is_stopped) {
    window = std::make_unique<Tkelvad_main>(tk);
    Tkelvad_main& w = *window;
    w.run_handler([&] { w.FormCreate(); });
    ASSERT_TRUE(w.Timer1.enabled());
    EXPECT_TRUE(received().empty());

    w.fire(w.Timer1);
    w.fire(w.Timer1);
    EXPECT_EQ(received(), (std::vector<std::string>{"WATCHDOG=1", "WATCHDOG=1"}));
    // While the cycle runs, only its tick tells: a hung tick must stop the beat.
    w.fire(w.alive_timer);
    EXPECT_TRUE(received().empty());

    w.active_buttonClick();  // "Stop scan"
    ASSERT_FALSE(w.Timer1.enabled());
    w.fire(w.alive_timer);
    EXPECT_EQ(received(), std::vector<std::string>{"WATCHDOG=1"});
}

}  // namespace
}  // namespace kelvad
