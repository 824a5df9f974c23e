// The service manager of a Linux service: the journal behind standard output and the notify
// socket. The system's event log is Windows's; here the journal keeps those lines.

#include "platform/monitoring.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix_support.h"

namespace kelvad::platform {

void report_event(event_type, std::uint16_t, std::string_view) noexcept {}

bool standard_output_is_journal() noexcept {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    unsigned long long device = 0, inode = 0;
    char rest = 0;
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) != 0) return false;
    return static_cast<unsigned long long>(out.st_dev) == device &&
           static_cast<unsigned long long>(out.st_ino) == inode;
}

bool notify_service_manager(std::string_view state) noexcept {
    const char* socket_name = std::getenv("NOTIFY_SOCKET");
    if (socket_name == nullptr) return false;
    const std::size_t length = std::strlen(socket_name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // '@' stands for the leading zero byte of an abstract name, which has no file.
    const bool abstract = socket_name[0] == '@';
    if (length < 2 || (socket_name[0] != '/' && !abstract) ||
        length + (abstract ? 0 : 1) > sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, socket_name, length);
    if (abstract) address.sun_path[0] = '\0';
    const detail::unique_fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return false;
    // An abstract name counts by its length, a path by its end.
    const auto address_length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (abstract ? 0 : 1));
    // The manager may be busy: never wait for it, a missed beat is sent again at the next tick.
    const ssize_t sent = ::sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&address), address_length);
    return sent == static_cast<ssize_t>(state.size());
}

}  // namespace kelvad::platform
