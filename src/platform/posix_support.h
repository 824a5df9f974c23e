#pragma once
// What the POSIX files of the platform layer share: descriptors and folder listings that close
// themselves, errno recorded for last_error(), and the system's times in this layer's units.
// Internal to src/platform.

#include "platform/civil_days.h"
#include "platform/files.h"
#include "platform/layer_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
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

// Codes by which a share (or a failing device) says that it cannot be reached now: nothing is
// known about the file then, least of all that it is gone.
inline bool is_unreachable_code(int error) {
    switch (error) {
        case EIO:
        case ENOTCONN:
        case ESTALE:
        case EREMOTEIO:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENETDOWN:
        case ENETUNREACH:
        case ENETRESET:
        case ETIMEDOUT:
        case ECONNREFUSED:
        case ECONNRESET:
        case ECONNABORTED:
        case ENOLINK:
        case ECOMM:
        case ESHUTDOWN:
            return true;
        default:
            return false;
    }
}

inline error_kind kind_of(int error) {
    error_kind kind;
    kind.name_taken = error == EEXIST || error == ENOTEMPTY;
    kind.in_use = error == EBUSY || error == ETXTBSY;
    kind.not_found = error == ENOENT || error == ENOTDIR;
    kind.not_reachable = is_unreachable_code(error);
    return kind;
}

// Records `error` with a text of this layer's own, where the system's text would not say what
// is wrong ("is a link" instead of "Too many levels of symbolic links").
inline bool failed_with(int error, std::string text) {
    return detail::failed(error, std::move(text), kind_of(error));
}

inline bool failed_with(int error) {
    char buffer[256] = {};
    const char* text = error_text_of(::strerror_r(error, buffer, sizeof buffer), buffer);
    return failed_with(error, std::string(text));
}

// Records errno as it is now; call before anything else may change it.
inline bool failed_errno() {
    return failed_with(errno);
}

// The file systems this layer knows by the type statfs reports (linux/magic.h and the file
// systems' own sources). Local: the disk is this computer's own, and its system sees every
// open. Network: a server or a daemon stands between (FUSE counts here, since its daemon may
// pass everything on to a server). Anything else (proc, sysfs, a type not listed) is unknown.
struct known_file_system {
    std::uint32_t type;
    const char* name;
    file_system_kind kind;
};
inline constexpr known_file_system known_file_systems[] = {
    {0xEF53, "ext4", file_system_kind::local},
    {0x58465342, "xfs", file_system_kind::local},
    {0x9123683E, "btrfs", file_system_kind::local},
    {0x01021994, "tmpfs", file_system_kind::local},
    {0x858458F6, "ramfs", file_system_kind::local},
    {0xF2F52010, "f2fs", file_system_kind::local},
    {0x3153464A, "jfs", file_system_kind::local},
    {0x52654973, "reiserfs", file_system_kind::local},
    {0x794C7630, "overlay", file_system_kind::local},
    {0x2FC12FC1, "zfs", file_system_kind::local},
    {0xCA451A4E, "bcachefs", file_system_kind::local},
    {0x4D44, "vfat", file_system_kind::local},
    {0x2011BAB0, "exfat", file_system_kind::local},
    {0x5346544E, "ntfs", file_system_kind::local},
    {0x482B, "hfsplus", file_system_kind::local},
    {0x3434, "nilfs2", file_system_kind::local},
    {0xE0F5E1E2, "erofs", file_system_kind::local},
    {0x73717368, "squashfs", file_system_kind::local},
    {0x9660, "iso9660", file_system_kind::local},
    {0x15013346, "udf", file_system_kind::local},
    {0xF15F, "ecryptfs", file_system_kind::local},
    {0xFF534D42, "cifs", file_system_kind::network},
    {0xFE534D42, "smb2", file_system_kind::network},
    {0x517B, "smbfs", file_system_kind::network},
    {0x6969, "nfs", file_system_kind::network},
    {0x65735546, "fuse", file_system_kind::network},
    {0x01021997, "9p", file_system_kind::network},
    {0x5346414F, "afs", file_system_kind::network},
    {0x6B414653, "afs", file_system_kind::network},
    {0x00C36400, "ceph", file_system_kind::network},
    {0x73757245, "coda", file_system_kind::network},
    {0x7461636F, "ocfs2", file_system_kind::network},
    {0x01161970, "gfs2", file_system_kind::network},
    {0x0BD00BD0, "lustre", file_system_kind::network},
    {0x47504653, "gpfs", file_system_kind::network},
    {0x19830326, "beegfs", file_system_kind::network},
    {0x20030528, "pvfs2", file_system_kind::network},
    {0x786F4256, "vboxsf", file_system_kind::network},
    {0x564C, "ncpfs", file_system_kind::network},
};

inline file_system file_system_of_type(std::uint32_t type) {
    for (const known_file_system& known : known_file_systems)
        if (known.type == type) return {known.kind, known.name};
    return {};
}

// What statfs says of the file system a path lies on; false with errno when it cannot.
inline bool file_system_type_at(const std::string& path, std::uint32_t& type) {
    struct statfs info {};
    int result;
    do {
        result = ::statfs(path.c_str(), &info);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return false;
    // The type is a 32-bit magic number in a wider signed field.
    type = static_cast<std::uint32_t>(info.f_type);
    return true;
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
