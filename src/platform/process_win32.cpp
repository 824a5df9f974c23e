// The running process, its surroundings and the clocks on Windows.

#include "platform/civil_days.h"
#include "platform/process.h"
#include "platform/win32_support.h"

#include <windows.h>
// After windows.h, which they need.
#include <psapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kelvad::platform {

// unique_file, sys_path, narrow, failed_last and the other helpers of win32_support.h.
using namespace detail;

std::uint32_t process_id() {
    return GetCurrentProcessId();
}

namespace {

// The handles of this process in the system's table of all handles. Costly (the table of every
// process), so only where the process's own count is not kept: Wine answers that one with 0.
std::optional<std::uint32_t> handles_in_system_table() {
    // Mirrors one entry of the extended handle table, so field sizes and order must match what the
    // system writes; only process_id is read.
    struct entry {  // SYSTEM_HANDLE_TABLE_ENTRY_INFO_EX
        void* object;
        ULONG_PTR process_id;
        ULONG_PTR handle_value;
        ULONG granted_access;
        USHORT creator_back_trace_index;
        USHORT object_type_index;
        ULONG handle_attributes;
        ULONG reserved;
    };
    struct table {  // SYSTEM_HANDLE_INFORMATION_EX
        ULONG_PTR count;
        ULONG_PTR reserved;
        entry entries[1];
    };
    using query_function = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
    // The information class that asks for the extended handle table.
    constexpr ULONG system_extended_handle_information = 64;
    constexpr LONG info_length_mismatch = static_cast<LONG>(0xC0000004);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return std::nullopt;
    const auto query = reinterpret_cast<query_function>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
    if (query == nullptr) return std::nullopt;
    // The buffer starts at 64 KB. On a length mismatch it grows to the larger of twice its size
    // and the reported need plus 4096 bytes: for example, 64 KB with a need of 200,000 bytes
    // becomes 204,096 bytes. After 8 attempts the function gives nullopt.
    std::vector<unsigned char> buffer(64 * 1024);
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        const LONG status = query(system_extended_handle_information, buffer.data(),
                                  static_cast<ULONG>(buffer.size()), &needed);
        if (status == info_length_mismatch) {
            buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
            continue;
        }
        // Any other negative status is a failure. Zero and positive statuses are read as success.
        if (status < 0) return std::nullopt;
        const auto* handles = reinterpret_cast<const table*>(buffer.data());
        // The number of entries the buffer can hold bounds the loop, so a count larger than what
        // fits is never read past the buffer's end.
        const std::size_t fit = (buffer.size() - offsetof(table, entries)) / sizeof(entry);
        const ULONG_PTR self = GetCurrentProcessId();
        std::uint32_t count = 0;
        for (std::size_t i = 0; i < std::min<std::size_t>(handles->count, fit); ++i)
            if (handles->entries[i].process_id == self) ++count;
        return count;
    }
    return std::nullopt;
}

}  // namespace

void keep_freed_memory_for_reuse() {}

footprint process_footprint() {
    footprint result;
    const HANDLE self = GetCurrentProcess();
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(self, &counters, sizeof counters))
        result.resident_bytes = counters.WorkingSetSize;
    DWORD handles = 0;
    if (GetProcessHandleCount(self, &handles)) result.handles = handles;
    // A running process always holds some handles: 0 means the count is not kept.
    if (handles == 0) result.handles = handles_in_system_table();
    // Windows stops a process's windows at 10,000 of either kind: a slow leak shows here first.
    result.gdi_objects = GetGuiResources(self, GR_GDIOBJECTS);
    result.user_objects = GetGuiResources(self, GR_USEROBJECTS);
    return result;
}

bool process_running(std::uint32_t pid) {
    const unique_file process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    // A process that denies even this much exists all the same.
    if (!process.valid()) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    // A failed call, or any exit code other than STILL_ACTIVE, gives false.
    return GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
}

std::string host_name() {
    // The DNS host name is tried first and the NetBIOS name second. If both fail or are empty, the
    // result is an empty string. size goes in as the capacity and comes back as the number of
    // characters written, without the terminator.
    for (const COMPUTER_NAME_FORMAT format : {ComputerNameDnsHostname, ComputerNameNetBIOS}) {
        wchar_t name[256] = {};
        DWORD size = static_cast<DWORD>(std::size(name));
        if (GetComputerNameExW(format, name, &size) && size > 0)
            return narrow(std::wstring_view(name, size));
    }
    return {};
}

std::string program_file() {
    // When the path was cut short, GetModuleFileNameW returns the buffer's full size, so the
    // buffer doubles until the path fits. A 300-character path fills 260, then fits in 520 and
    // comes back as 300 characters.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return narrow(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string program_base_name_of(const std::string& file_name) {
    // The last four characters are dropped, so "scan.exe" gives "scan". A name shorter than four
    // characters gives an empty string.
    return file_name.size() >= 4 ? file_name.substr(0, file_name.size() - 4) : std::string();
}

std::string roaming_app_data_folder() {
    wchar_t folder[MAX_PATH + 1] = {};
    // Any result other than S_OK, including other success codes, gives an empty string.
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) {
        return {};
    }
    return narrow(folder);
}

std::string create_system_temp_file() {
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    // When the buffer is too small, GetTempPathW returns the size it needs, so a length over
    // MAX_PATH means no path was written.
    if (length == 0 || length > MAX_PATH) return {};
    wchar_t file[MAX_PATH + 1] = {};
    // With 0 as the unique number, the system picks a number itself and creates the empty file
    // with the "sco" prefix, so the file exists on return.
    if (GetTempFileNameW(folder, L"sco", 0, file) == 0) return {};
    return narrow(file);
}

std::uint64_t random_seed() {
    LARGE_INTEGER counter{};
    // The counter's current tick count changes from one run to the next; the value is not random
    // in itself.
    QueryPerformanceCounter(&counter);
    return static_cast<std::uint64_t>(counter.QuadPart);
}

std::int64_t utc_now_ns() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // Converts 100 ns ticks since 1601 into nanoseconds since 1970.
    return utc_ns_of(now);
}

std::int64_t local_now_ms() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // The local date's day count is taken first, then hours, minutes and seconds are folded in one
    // at a time. For example, day 0 at 00:01:02.003 gives 62 s and so 62,003 ms. The result is
    // local wall-clock time, not UTC.
    const std::int64_t days = civil_days::days_from_civil(now.wYear, now.wMonth, now.wDay);
    return (((days * 24 + now.wHour) * 60 + now.wMinute) * 60 + now.wSecond) * 1000 +
           now.wMilliseconds;
}

}  // namespace kelvad::platform
