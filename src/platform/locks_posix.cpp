// Holds on files on POSIX (Linux): the write lease that tells a writer, and the transfer
// folder's lock.

#include "platform/locks.h"
#include "platform/posix_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

namespace kelvad::platform {

// unique_fd, open_fd, failed_errno and the other helpers of posix_support.h.
using namespace detail;

writer_check writer_state(const std::string& path, opened_file* keep) {
    // Only a local disk's lease sees every opener. Asked first, so that a file on a share is
    // not even opened (an open there reaches the server and the writer's computer).
    // Asked once per folder in a row: a tick looks at many files of one folder.
    static std::string asked_folder;
    static std::uint32_t type = 0;
    const std::string folder = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
    if (folder != asked_folder) {
        if (!file_system_type_at(path, type)) {
            failed_errno();
            return writer_check::unknown;
        }
        asked_folder = folder;
    }
    if (file_system_of_type(type).kind != file_system_kind::local) return writer_check::unknown;
    // Whoever opens a file while this process holds its lease makes the system send SIGIO to
    // this process, and SIGIO ends a process that does not handle it: a reader of the transfer
    // folder (a backup, a virus scanner, the file server) would end the scanner. The opener
    // only waits until the lease is given back, which the close does at once.
    static const bool sigio_ignored = [] { return ::signal(SIGIO, SIG_IGN) != SIG_ERR; }();
    (void)sigio_ignored;
    // Non-blocking, so that a lease held by someone else makes the open fail at once instead
    // of waiting for the lease to be broken; a link is not followed out of the folder.
    unique_fd fd = open_fd(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (!fd.valid()) {
        if (errno == EWOULDBLOCK) return writer_check::writer;
        failed_errno();
        return writer_check::unknown;
    }
    // A write lease is granted only while no other descriptor refers to the file.
    // Closing the descriptor gives the lease back.
    if (::fcntl(fd.get(), F_SETLEASE, F_WRLCK) == 0) {
        if (keep != nullptr) *keep = opened_file(fd.release());
        return writer_check::none;
    }
    if (errno == EAGAIN) return writer_check::writer;
    // EACCES (a file of another account), EINVAL (no leases on this file system), ENOSYS.
    failed_errno();
    return writer_check::unknown;
}

namespace {
// The locked byte lies far past the content, so that readers of the heartbeat are never
// refused by a server that enforces byte-range locks on reads.
constexpr off_t lock_offset = off_t{1} << 30;
}  // namespace

folder_lock folder_lock::try_take(const std::string& lock_file_path) {
    folder_lock lock;
    lock.path_ = lock_file_path;
    unique_fd fd = open_fd(lock_file_path, O_RDWR | O_CREAT, 0666);
    if (!fd.valid()) {
        failed_errno();
        return lock;
    }
    int result = -1;
#ifdef F_OFD_SETLK
    // A lock of the open file description, not of the process: two locks in one process
    // conflict, and closing some other descriptor of the file does not drop it.
    struct flock one_byte {};
    one_byte.l_type = F_WRLCK;
    one_byte.l_whence = SEEK_SET;
    one_byte.l_start = lock_offset;
    one_byte.l_len = 1;
    result = ::fcntl(fd.get(), F_OFD_SETLK, &one_byte);
    if (result != 0 && errno == EINVAL) result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
#else
    result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
#endif
    if (result != 0) {
        const int error = errno;
        failed_with(error);
        lock.state_ = (error == EAGAIN || error == EACCES || error == EWOULDBLOCK)
                          ? state::held_elsewhere
                          : state::failed;
        return lock;
    }
    lock.file_ = opened_file(fd.release());
    lock.state_ = state::held;
    return lock;
}

folder_lock folder_lock::take_over(const std::string& lock_file_path) {
    folder_lock lock;
    lock.path_ = lock_file_path;
    unique_fd fd = open_fd(lock_file_path, O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
    if (!fd.valid()) {
        failed_errno();
        return lock;
    }
    lock.file_ = opened_file(fd.release());
    lock.state_ = state::held;
    return lock;
}

std::optional<std::string> folder_lock::read() const {
    if (!file_.valid()) return std::nullopt;
    std::string content(4096, '\0');
    const ssize_t got = ::pread(static_cast<int>(file_.get()), content.data(), content.size(), 0);
    if (got < 0) {
        failed_errno();
        return std::nullopt;
    }
    content.resize(static_cast<std::size_t>(got));
    return content;
}

bool folder_lock::rewrite(std::string_view content) {
    if (!file_.valid()) return failed_with(EBADF);
    const int fd = static_cast<int>(file_.get());
    const ssize_t put = ::pwrite(fd, content.data(), content.size(), 0);
    if (put < 0) return failed_errno();
    if (static_cast<std::size_t>(put) != content.size()) return failed_with(ENOSPC);
    if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0) return failed_errno();
    return true;
}

}  // namespace kelvad::platform
