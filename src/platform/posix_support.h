#pragma once
// What the POSIX files of the platform layer share: descriptors and folder listings that close
// themselves, errno recorded for last_error(), and the system's times in this layer's units.
// Internal to src/platform.

#include "platform/civil_days.h"
#include "platform/layer_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kelvad::platform::detail {

// Owns one file descriptor; closes it when it goes out of scope.
class unique_fd {
  public:
    unique_fd() noexcept = default;
    explicit unique_fd(int fd) noexcept : fd_(fd) {}
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~unique_fd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes now and tells whether the close succeeded: on some file systems a failed write
    // shows only here.
    bool close() noexcept {
        if (fd_ < 0) return false;
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0;
    }

  private:
    int fd_ = -1;
};

struct dir_closer {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using unique_dir = std::unique_ptr<DIR, dir_closer>;

// strerror_r comes in two forms: glibc's gives the text, the XSI one fills the buffer.
[[maybe_unused]] inline const char* error_text_of(const char* text, const char*) {
    return text;
}
[[maybe_unused]] inline const char* error_text_of(int, const char* buffer) {
    return buffer;
}

inline bool failed_with(int error) {
    char buffer[256] = {};
    const char* text = error_text_of(::strerror_r(error, buffer, sizeof buffer), buffer);
    return detail::failed(error, text, error == EEXIST || error == ENOTEMPTY,
                          error == EBUSY || error == ETXTBSY, error == ENOENT || error == ENOTDIR);
}

// Records errno as it is now; call before anything else may change it.
inline bool failed_errno() {
    return failed_with(errno);
}

inline unique_fd open_fd(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return unique_fd(fd);
}

inline std::int64_t nanoseconds_of(const timespec& time) {
    return std::int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
}

// The local wall-clock reading of `seconds` since the epoch, as milliseconds since 1970-01-01
// 00:00 of that same wall clock.
inline std::optional<std::int64_t> local_ms_of(std::time_t seconds) {
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
    const std::int64_t days = civil_days::days_from_civil(std::int64_t{local.tm_year} + 1900,
                                                          static_cast<unsigned>(local.tm_mon + 1),
                                                          static_cast<unsigned>(local.tm_mday));
    return ((days * 24 + local.tm_hour) * 60 + local.tm_min) * 60000 +
           std::int64_t{local.tm_sec} * 1000;
}

}  // namespace kelvad::platform::detail
