#pragma once
// What the Windows files of the platform layer share: handles that close themselves, UTF-8 to
// UTF-16 and back, FILETIME in this layer's units, GetLastError() recorded for last_error(),
// and the path every file call hands to the system (sys_path). Internal to src/platform.

#include "platform/layer_state.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace kelvad::platform::detail {

// Owns one kernel handle; `Close` is the function that releases it, `Invalid` the value that
// means "none".
template <typename Handle, BOOL(WINAPI* Close)(Handle), Handle Invalid() noexcept>
class unique_handle {
  public:
    unique_handle() noexcept = default;
    explicit unique_handle(Handle handle) noexcept : handle_(handle) {}
    unique_handle(const unique_handle&) = delete;
    unique_handle& operator=(const unique_handle&) = delete;
    unique_handle(unique_handle&& other) noexcept
        : handle_(std::exchange(other.handle_, Invalid())) {}
    unique_handle& operator=(unique_handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, Invalid());
        }
        return *this;
    }
    ~unique_handle() { reset(); }

    Handle get() const noexcept { return handle_; }
    bool valid() const noexcept { return handle_ != Invalid() && handle_ != nullptr; }
    void reset() noexcept {
        if (valid()) Close(handle_);
        handle_ = Invalid();
    }
    // Closes now and tells whether the close succeeded (buffered data is flushed here).
    bool close() noexcept {
        if (!valid()) return false;
        return Close(std::exchange(handle_, Invalid())) != 0;
    }

  private:
    Handle handle_ = Invalid();
};

inline HANDLE invalid_handle() noexcept {
    return INVALID_HANDLE_VALUE;
}
using unique_file = unique_handle<HANDLE, CloseHandle, invalid_handle>;
using unique_find = unique_handle<HANDLE, FindClose, invalid_handle>;

inline std::wstring widen(std::string_view text, UINT code_page = CP_UTF8) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), length);
    return wide;
}

inline std::string narrow(std::wstring_view wide, UINT code_page = CP_UTF8, DWORD flags = 0,
                          const char* default_char = nullptr) {
    if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int size = static_cast<int>(wide.size());
    const int length =
        WideCharToMultiByte(code_page, flags, wide.data(), size, nullptr, 0, default_char, nullptr);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(code_page, flags, wide.data(), size, text.data(), length, default_char,
                        nullptr);
    return text;
}

// FILETIME counts 100 ns since 1601-01-01.
inline constexpr std::int64_t filetime_ticks_1601_to_1970 = 116444736000000000;

inline std::int64_t ticks_of(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
}

inline std::int64_t utc_ns_of(const FILETIME& time) {
    return (ticks_of(time) - filetime_ticks_1601_to_1970) * 100;
}

inline bool failed_with(DWORD error) {
    wchar_t text[512] = {};
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, text, static_cast<DWORD>(std::size(text)), nullptr);
    return detail::failed(static_cast<int>(error), narrow(std::wstring_view(text, length)),
                          error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS,
                          error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION,
                          error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
}

// Records GetLastError() as it is now; call before anything else may change it.
inline bool failed_last() {
    return failed_with(GetLastError());
}

inline constexpr wchar_t long_prefix[] = L"\\\\?\\";
inline constexpr wchar_t long_unc_prefix[] = L"\\\\?\\UNC\\";
inline constexpr wchar_t device_prefix[] = L"\\\\.\\";

inline bool is_drive_letter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// "X:\..." or "\\server\share\...": a path that names its volume itself.
inline bool is_full_path(std::wstring_view path) {
    if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == L':' && path[2] == L'\\') {
        return true;
    }
    return path.size() > 2 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'\\';
}

// A "." or ".." component, or an empty one inside the path: the long form takes every
// component literally, so such a path must be resolved first.
inline bool needs_resolving(std::wstring_view path) {
    const std::size_t start = path.starts_with(L"\\\\") ? 2 : 0;
    for (std::size_t begin = start; begin <= path.size();) {
        std::size_t end = path.find(L'\\', begin);
        if (end == std::wstring_view::npos) end = path.size();
        const std::wstring_view component = path.substr(begin, end - begin);
        if (component == L"." || component == L"..") return true;
        if (component.empty() && end != path.size()) return true;
        begin = end + 1;
    }
    return false;
}

inline std::wstring full_path_of(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return path;
    full.resize(length);
    return full;
}

// The path that every file call of this layer hands to the system. From MAX_PATH characters
// on, the classic form fails, so such a path goes in its long form ("\\?\X:\...",
// "\\?\UNC\server\share\..."), which the system takes literally: it is made absolute and
// freed of "." and ".." first. Shorter paths stay as they are.
inline std::wstring sys_path(const std::string& path) {
    constexpr std::size_t long_from = MAX_PATH;
    std::wstring wide = widen(path);
    if (wide.size() < long_from) return wide;
    if (wide.starts_with(long_prefix) || wide.starts_with(device_prefix)) return wide;
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    if (!is_full_path(wide) || needs_resolving(wide)) {
        wide = full_path_of(wide);
        if (wide.size() < long_from || !is_full_path(wide) || needs_resolving(wide)) return wide;
    }
    if (wide[0] == L'\\') return long_unc_prefix + wide.substr(2);
    return long_prefix + wide;
}

}  // namespace kelvad::platform::detail
