#pragma once
// Holds on files: whether another process holds a file open for writing, and the lock that
// keeps a transfer folder to one scanner. locks_win32.cpp and locks_posix.cpp implement them.

#include <cstdint>
#include <string>

#include "platform/errors.h"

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
enum class writer_check { none, writer, unknown };
writer_check writer_state(const std::string& path);

// ---- One scanner per transfer folder.
// An exclusive OS lock on a lock file (POSIX: an open-file-description lock, F_OFD_SETLK,
// falling back to flock; Windows: the file opened without any sharing). The system releases
// it when the process ends, however it ends. The file is created when missing and never
// deleted.
class folder_lock {
  public:
    enum class state { held, held_elsewhere, failed };
    folder_lock() = default;
    static folder_lock try_take(const std::string& lock_file_path);
    folder_lock(folder_lock&& other) noexcept;
    folder_lock& operator=(folder_lock&& other) noexcept;
    folder_lock(const folder_lock&) = delete;
    folder_lock& operator=(const folder_lock&) = delete;
    ~folder_lock();  // releases the lock

    state status() const { return state_; }
    bool held() const { return state_ == state::held; }
    const std::string& path() const { return path_; }

  private:
    std::intptr_t handle_ = -1;  // file descriptor or HANDLE
    state state_ = state::failed;
    std::string path_;
};

}  // namespace kelvad::platform
