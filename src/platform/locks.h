#pragma once
// Holds on files: whether another process holds a file open for writing, and the lock that
// keeps a transfer folder to one scanner. locks_win32.cpp and locks_posix.cpp implement them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors.h"
#include "platform/files.h"

namespace kelvad::platform {

// Whether some process holds the file open for writing, as far as the system can tell.
//   Windows: an open for reading that denies write sharing fails with a sharing violation
//            while any writer has it open, whatever sharing mode that writer chose. On a
//            network drive the file server checks the opens of every client, so the answer
//            holds for writers on other computers too.
//   POSIX:   a write lease (F_SETLEASE) is granted only while nobody else has the file open;
//            EAGAIN means a writer. It is asked on local disk file systems only: a FUSE
//            file system grants it seeing local openers only (another computer's writer on
//            the same share is invisible), CIFS and NFS refuse it without meaning a writer.
//            There, and where the lease cannot decide (EACCES for a file of another account
//            without CAP_LEASE), the answer is `unknown`. A link is not followed (`unknown`).
// With `unknown` the caller must fall back on the file's size and time staying unchanged.
// With `keep`, a `none` from a lease (POSIX) hands over the descriptor with the lease still
// held, for read_result_file: until it is closed, any other open of the file waits, so the
// file cannot change while it is read. Windows keeps nothing (`keep` stays empty).
enum class writer_check { none, writer, unknown };
writer_check writer_state(const std::string& path, opened_file* keep = nullptr);

// ---- One scanner per transfer folder.
// An exclusive OS lock on one byte of a lock file far past its content (POSIX: an
// open-file-description lock, F_OFD_SETLK, falling back to flock; Windows: LockFileEx), so
// that other scanners can still read what the holder writes into the file (its heartbeat). A
// file server carries byte-range locks to every client. The system releases the lock when the
// process ends, however it ends. The file is created when missing and never deleted.
class folder_lock {
  public:
    enum class state { held, held_elsewhere, failed };
    folder_lock() = default;
    static folder_lock try_take(const std::string& lock_file_path);
    // Opens the lock file for writing without its OS lock: for taking over a folder whose
    // holder's heartbeat has stood still (a PC that lost power while a file server, or a
    // client that locks locally only, still keeps its lock).
    static folder_lock take_over(const std::string& lock_file_path);
    folder_lock(folder_lock&& other) noexcept
        : file_(std::move(other.file_)),
          state_(std::exchange(other.state_, state::failed)),
          path_(std::move(other.path_)) {}
    folder_lock& operator=(folder_lock&& other) noexcept {
        if (this != &other) {
            file_ = std::move(other.file_);
            state_ = std::exchange(other.state_, state::failed);
            path_ = std::move(other.path_);
        }
        return *this;
    }
    folder_lock(const folder_lock&) = delete;
    folder_lock& operator=(const folder_lock&) = delete;
    // Closing the lock file releases the lock: the system holds it for the open file only.
    ~folder_lock() = default;

    state status() const { return state_; }
    bool held() const { return state_ == state::held; }
    const std::string& path() const { return path_; }
    // The lock file's content, read through the held handle.
    std::optional<std::string> read() const;
    // Replaces the lock file's content through the held handle; false with last_error() when
    // that fails (a share that dropped the session: the lock is lost).
    bool rewrite(std::string_view content);

  private:
    opened_file file_;
    state state_ = state::failed;
    std::string path_;
};

}  // namespace kelvad::platform
