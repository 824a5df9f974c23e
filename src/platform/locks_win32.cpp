// Holds on files on Windows: the sharing test that tells a writer, and the transfer folder's
// lock.

#include "platform/locks.h"
#include "platform/win32_support.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>

namespace kelvad::platform {

// unique_file, sys_path, narrow, failed_last and the other helpers of win32_support.h.
using namespace detail;

writer_check writer_state(const std::string& path) {
    // Denying write sharing conflicts with every open handle that may write, whatever
    // sharing its owner granted. On a share the server checks it against the opens of all
    // clients, so a writer on another computer counts as well.
    const unique_file file(CreateFileW(sys_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid()) return writer_check::none;
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
        return writer_check::writer;
    }
    failed_with(error);
    return writer_check::unknown;
}

folder_lock folder_lock::try_take(const std::string& lock_file_path) {
    folder_lock lock;
    lock.path_ = lock_file_path;
    // No sharing at all: any second open of the file, by whatever process, fails.
    const HANDLE file = CreateFileW(sys_path(lock_file_path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        failed_with(error);
        lock.state_ = error == ERROR_SHARING_VIOLATION ? state::held_elsewhere : state::failed;
        return lock;
    }
    lock.handle_ = reinterpret_cast<std::intptr_t>(file);
    lock.state_ = state::held;
    return lock;
}

namespace {
void close_lock(std::intptr_t handle) {
    if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
}
}  // namespace

folder_lock::folder_lock(folder_lock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      state_(std::exchange(other.state_, state::failed)),
      path_(std::move(other.path_)) {}

folder_lock& folder_lock::operator=(folder_lock&& other) noexcept {
    if (this != &other) {
        close_lock(handle_);
        handle_ = std::exchange(other.handle_, -1);
        state_ = std::exchange(other.state_, state::failed);
        path_ = std::move(other.path_);
    }
    return *this;
}

folder_lock::~folder_lock() {
    close_lock(handle_);
}

}  // namespace kelvad::platform
