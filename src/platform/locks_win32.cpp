// Holds on files on Windows: the sharing test that tells a writer, and the transfer folder's
// lock.

#include "platform/locks.h"
#include "platform/win32_support.h"

#include <windows.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvad::platform {

// unique_file, sys_path, narrow, failed_last and the other helpers of win32_support.h.
using namespace detail;

writer_check writer_state(const std::string& path, opened_file* /*keep*/) {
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

namespace {
// The locked byte lies far past the content, so that readers of the heartbeat are never
// refused by the byte-range lock.
constexpr DWORD lock_offset_high = 0;
constexpr DWORD lock_offset_low = DWORD{1} << 30;

HANDLE open_lock_file(const std::string& path) {
    // Shared, so that waiting scanners can read the heartbeat; the byte-range lock excludes.
    return CreateFileW(sys_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

folder_lock folder_lock::try_take(const std::string& lock_file_path) {
    folder_lock lock;
    lock.path_ = lock_file_path;
    const HANDLE file = open_lock_file(lock_file_path);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        failed_with(error);
        // An older scanner holds the file open without any sharing.
        lock.state_ = error == ERROR_SHARING_VIOLATION ? state::held_elsewhere : state::failed;
        return lock;
    }
    OVERLAPPED at{};
    at.Offset = lock_offset_low;
    at.OffsetHigh = lock_offset_high;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        failed_with(error);
        lock.state_ = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING
                          ? state::held_elsewhere
                          : state::failed;
        return lock;
    }
    lock.file_ = opened_file(reinterpret_cast<std::intptr_t>(file));
    lock.state_ = state::held;
    return lock;
}

folder_lock folder_lock::take_over(const std::string& lock_file_path) {
    folder_lock lock;
    lock.path_ = lock_file_path;
    const HANDLE file = open_lock_file(lock_file_path);
    if (file == INVALID_HANDLE_VALUE) {
        failed_last();
        return lock;
    }
    lock.file_ = opened_file(reinterpret_cast<std::intptr_t>(file));
    lock.state_ = state::held;
    return lock;
}

std::optional<std::string> folder_lock::read() const {
    if (!file_.valid()) return std::nullopt;
    const HANDLE file = reinterpret_cast<HANDLE>(file_.get());
    std::string content(4096, '\0');
    OVERLAPPED at{};
    DWORD got = 0;
    if (!ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &got, &at) &&
        GetLastError() != ERROR_HANDLE_EOF) {
        failed_last();
        return std::nullopt;
    }
    content.resize(got);
    return content;
}

bool folder_lock::rewrite(std::string_view content) {
    if (!file_.valid()) return failed_with(ERROR_INVALID_HANDLE);
    const HANDLE file = reinterpret_cast<HANDLE>(file_.get());
    OVERLAPPED at{};
    DWORD put = 0;
    if (!WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &put, &at))
        return failed_last();
    if (put != content.size()) return failed_with(ERROR_DISK_FULL);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(content.size());
    if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file))
        return failed_last();
    return true;
}

}  // namespace kelvad::platform
