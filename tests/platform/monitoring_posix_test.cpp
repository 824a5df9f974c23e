// What a Linux service tells systemd: the notify socket's datagrams and the journal's stream.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "support/scratch_folder.h"

namespace kelvad::platform {
namespace {

// The service manager's end: a datagram socket bound to a path or, after '@', an abstract name.
class notify_listener {
  public:
    // Binds the socket and points NOTIFY_SOCKET at `name`, so the code under test finds this
    // listener; `name` must be non-empty and fit in sun_path. For an abstract name the leading '@'
    // becomes a zero byte.
    explicit notify_listener(const std::string& name) : name_(name) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        if (name[0] == '@') address.sun_path[0] = '\0';
        // A path's length counts its terminating zero; an abstract name's does not, since its
        // bytes are the whole name. For "@kelvad-test-42" that is the offset of sun_path plus 15.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                                   (name[0] == '@' ? 0 : 1));
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
        ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    }
    // Clears NOTIFY_SOCKET so later tests do not send to a closed socket.
    ~notify_listener() {
        ::unsetenv("NOTIFY_SOCKET");
        ::close(fd_);
    }
    bool bound() const { return bound_; }
    // The next datagram, waiting a second at most.
    std::optional<std::string> receive() {
        // With the one-second receive timeout, a datagram that never came yields nullopt instead
        // of blocking the test.
        timeval limit{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[256];
        // One recv takes exactly one datagram; a longer one would be cut to 256 bytes.
        const ssize_t size = ::recv(fd_, buffer, sizeof buffer, 0);
        if (size < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(size));
    }

  private:
    std::string name_;
    int fd_ = -1;
    bool bound_ = false;
};

TEST(service_manager, hears_each_state_on_a_path_and_on_an_abstract_socket) {
    test::scratch_folder folder;
    // The process id keeps abstract names of concurrent test runs apart; the scratch path needs
    // none.
    const std::string names[] = {folder / "notify", "@kelvad-test-" + std::to_string(::getpid())};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        notify_listener listener(name);
        ASSERT_TRUE(listener.bound());
        // Both states are sent before either is read: the datagrams queue and must arrive in
        // order.
        EXPECT_TRUE(notify_service_manager("READY=1"));
        EXPECT_TRUE(notify_service_manager("WATCHDOG=1"));
        EXPECT_EQ(listener.receive(), "READY=1");
        EXPECT_EQ(listener.receive(), "WATCHDOG=1");
    }
}

TEST(service_manager, without_a_usable_socket_nothing_is_sent_and_nothing_fails) {
    test::scratch_folder folder;
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(notify_service_manager("WATCHDOG=1"));
    // Nobody bound at the path, a relative path, a bare '@' and a path longer than sun_path: each
    // must make the call return false.
    for (const std::string& name : {folder / "nobody-listens", std::string("relative/notify"),
                                    std::string("@"), "/" + std::string(200, 'x')}) {
        SCOPED_TRACE(name);
        ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
        EXPECT_FALSE(notify_service_manager("WATCHDOG=1"));
    }
    ::unsetenv("NOTIFY_SOCKET");
}

// Runs `body` in a child whose standard output is the file at `path`; its result is the exit
// code (-1 when the child did not end normally).
int in_child_writing_to(const std::string& path, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 99 reports that the child could not redirect its standard output, so `body` never ran.
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    // A failed wait and a child ended by a signal both give -1.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(journal_stream, is_standard_output_only_when_device_and_inode_match) {
    test::scratch_folder folder;
    const std::string out = folder / "stdout";
    const std::string other = folder / "other";
    // An empty child creates `other`, giving it a device and inode of its own.
    ASSERT_EQ(in_child_writing_to(other, [] { return 0; }), 0);
    // Formats "device:inode" in decimal, as JOURNAL_STREAM carries it; a failed stat gives "0:0".
    const auto stream_of = [](const std::string& path) {
        struct stat s {};
        ::stat(path.c_str(), &s);
        return std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino);
    };
    // An empty string stands for the stream of standard output itself, computed inside the child
    // after its open created the file.
    const auto journal_with = [&](const std::optional<std::string>& stream) {
        return in_child_writing_to(out, [&] {
            if (stream) {
                // The file exists from the child's open on: its inode is known only then.
                ::setenv("JOURNAL_STREAM",
                         stream->empty() ? stream_of(out).c_str() : stream->c_str(), 1);
            } else {
                ::unsetenv("JOURNAL_STREAM");
            }
            return standard_output_is_journal() ? 1 : 0;
        });
    };
    EXPECT_EQ(journal_with(std::string()), 1) << "JOURNAL_STREAM naming standard output";
    EXPECT_EQ(journal_with(stream_of(other)), 0) << "another file's stream";
    EXPECT_EQ(journal_with(std::nullopt), 0) << "no JOURNAL_STREAM";
    // "12" has no colon and no inode part.
    EXPECT_EQ(journal_with(std::string("12")), 0) << "no inode";
    // A correct stream followed by extra text must still be rejected.
    EXPECT_EQ(journal_with(stream_of(out) + "x"), 0) << "trailing text";
}

}  // namespace
}  // namespace kelvad::platform
