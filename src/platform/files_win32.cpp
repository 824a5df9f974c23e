// Files and folders on Windows: search and listing, names, stamps, durable writes. Texts are
// UTF-8 up to the system call and become UTF-16 there.

#include "platform/files.h"
#include "platform/win32_support.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvad::platform {

// unique_file, sys_path, narrow, failed_last and the other helpers of win32_support.h.
using namespace detail;

namespace {

// Writes everything; GetLastError() tells why when it fails.
bool write_all(HANDLE file, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr)) return false;
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// FlushFileBuffers, or the fault seam's "disk full" in its place.
bool flush_file(HANDLE file) {
    if (detail::fault_due(fault::step::flush)) {
        SetLastError(ERROR_DISK_FULL);
        return false;
    }
    return FlushFileBuffers(file) != 0;
}

// A file this call creates under a name that nothing else had; it is deleted again unless
// finish() got its content safely to the disk. Others may read it meanwhile, but neither
// write nor rename it.
class new_file {
  public:
    explicit new_file(const std::string& path)
        : path_(sys_path(path)),
          file_(CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
        if (file_.valid()) {
            pending_ = true;
        } else {
            failed_last();
        }
    }
    new_file(const new_file&) = delete;
    new_file& operator=(const new_file&) = delete;
    ~new_file() { remove(); }

    bool created() const { return pending_; }
    HANDLE handle() const { return file_.get(); }

    // Closes without a flush (the caller flushes later).
    bool close() {
        if (!file_.close()) return abandon(GetLastError());
        pending_ = false;
        return true;
    }
    bool finish() {
        if (!flush_file(file_.get())) return abandon(GetLastError());
        if (!file_.close()) return abandon(GetLastError());
        pending_ = false;
        return true;
    }
    // Deletes the file and records `error`; always false.
    bool abandon(DWORD error) {
        remove();
        return failed_with(error);
    }

  private:
    void remove() noexcept {
        file_.reset();
        if (!pending_) return;
        pending_ = false;
        DeleteFileW(path_.c_str());
    }

    std::wstring path_;
    unique_file file_;
    bool pending_ = false;
};

// The root of the volume a path lies on, as GetDriveTypeW and GetVolumeInformationW take it:
// "C:\", "\\server\share\", or the folder a volume is mounted on. Empty when the path names
// none.
std::wstring volume_root_of(const std::string& path) {
    std::wstring full = full_path_of(sys_path(path));
    std::wstring root(full.size() + 2, L'\0');
    if (GetVolumePathNameW(full.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
        root.resize(wcslen(root.c_str()));
        if (!root.empty() && root.back() != L'\\') root += L'\\';
        return root;
    }
    // Taken apart by hand: the drive or the server and share.
    if (full.starts_with(long_unc_prefix)) {
        full = L"\\\\" + full.substr(std::size(long_unc_prefix) - 1);
    } else if (full.starts_with(long_prefix)) {
        full.erase(0, std::size(long_prefix) - 1);
    }
    if (full.size() >= 2 && is_drive_letter(full[0]) && full[1] == L':') {
        return std::wstring{full[0], L':', L'\\'};
    }
    if (full.starts_with(L"\\\\")) {
        const std::size_t server_end = full.find(L'\\', 2);
        if (server_end == std::wstring::npos) return {};
        const std::size_t share_end = full.find(L'\\', server_end + 1);
        return full.substr(0, share_end) + L"\\";
    }
    return {};
}

bool is_unc_root(const std::wstring& root) {
    if (root.starts_with(long_unc_prefix)) return true;
    return root.starts_with(L"\\\\") && !root.starts_with(long_prefix) &&
           !root.starts_with(device_prefix);
}

// For a handle whose file is no plain file: what it is, in words.
bool failed_not_plain(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return failed_with(ERROR_CANT_ACCESS_FILE, "is a link");
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return failed_with(ERROR_DIRECTORY, "is a folder");
    return failed_with(ERROR_BAD_FILE_TYPE, "is no plain file");
}

// A handle to a plain file: the reparse point itself is opened, never what it points to, and
// refused; so are a folder and anything that is no file on a disk. `access` 0 (attributes
// only) takes no part in sharing, so a writer's open never stands in the way. Invalid with the
// reason recorded otherwise.
unique_file open_plain_file(const std::string& path, DWORD access,
                            BY_HANDLE_FILE_INFORMATION& info) {
    // Backup semantics only so that a folder opens and can be told as such.
    unique_file file(CreateFileW(
        sys_path(path).c_str(), access | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN,
        nullptr));
    if (!file.valid()) {
        failed_last();
        return {};
    }
    if (!GetFileInformationByHandle(file.get(), &info)) {
        failed_last();
        return {};
    }
    constexpr DWORD not_plain = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
    if ((info.dwFileAttributes & not_plain) || GetFileType(file.get()) != FILE_TYPE_DISK) {
        failed_not_plain(info.dwFileAttributes);
        return {};
    }
    return file;
}

file_stamp stamp_from(const BY_HANDLE_FILE_INFORMATION& info) {
    const std::uint64_t size =
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return file_stamp{size, utc_ns_of(info.ftLastWriteTime)};
}

folder_status status_of_failure(DWORD error) {
    failed_with(error);
    const os_error recorded = last_error();
    return {recorded.not_found ? folder_presence::missing : folder_presence::not_reachable,
            recorded.text};
}

// Calls `visit` with every entry of the search that is no folder, in the file system's order.
// False (recorded for last_error()) when the folder could not be searched whole; no match at
// all is no failure.
template <typename Visit>
bool for_each_plain_file(const std::string& pattern, Visit&& visit) {
    WIN32_FIND_DATAW data{};
    // Large fetches cut the round trips to a transfer folder on a file server.
    unique_find find(FindFirstFileExW(sys_path(pattern).c_str(), FindExInfoBasic, &data,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find.valid()) return GetLastError() == ERROR_FILE_NOT_FOUND || failed_last();
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        visit(data.cFileName);
    } while (FindNextFileW(find.get(), &data));
    return GetLastError() == ERROR_NO_MORE_FILES || failed_last();
}

}  // namespace

std::vector<directory_entry> find_entries(const std::string& pattern) {
    std::vector<directory_entry> entries;
    WIN32_FIND_DATAW data{};
    unique_find find(FindFirstFileExW(sys_path(pattern).c_str(), FindExInfoBasic, &data,
                                      FindExSearchNameMatch, nullptr, 0));
    if (!find.valid()) return entries;
    do {
        entries.push_back({narrow(data.cFileName), data.dwFileAttributes});
    } while (FindNextFileW(find.get(), &data));
    return entries;
}

plain_file_count count_plain_files(const std::string& pattern) {
    plain_file_count result;
    for_each_plain_file(pattern, [&](const wchar_t* name) {
        if (result.count == 0) result.first_name = narrow(name);
        ++result.count;
    });
    return result;
}

std::vector<std::string> list_plain_files(const std::string& pattern) {
    std::vector<std::string> names;
    for_each_plain_file(pattern, [&](const wchar_t* name) { names.push_back(narrow(name)); });
    return names;
}

// The file system's own order is the listing order: nothing to sort.
file_listing::file_listing(const std::string& pattern) {
    complete_ =
        for_each_plain_file(pattern, [&](const wchar_t* name) { names_.push_back(narrow(name)); });
    if (!complete_) error_ = last_error();
    pending_.reserve(names_.size());
    for (std::uint32_t i = static_cast<std::uint32_t>(names_.size()); i > 0; --i)
        pending_.push_back(i - 1);
}

bool file_listing::next(std::string& name) {
    if (pending_.empty()) return false;
    name = names_[pending_.back()];
    pending_.pop_back();
    return true;
}

bool folder_listable(const std::string& folder) {
    std::string pattern = folder;
    if (!pattern.empty() && pattern.back() != path_separator) pattern += path_separator;
    pattern += '*';
    WIN32_FIND_DATAW data{};
    const unique_find find(FindFirstFileExW(sys_path(pattern).c_str(), FindExInfoBasic, &data,
                                            FindExSearchNameMatch, nullptr, 0));
    // An empty folder still lists "." (a drive's root may list nothing at all).
    if (!find.valid() && GetLastError() != ERROR_FILE_NOT_FOUND) return failed_last();
    return true;
}

file_system file_system_of(const std::string& path) {
    const std::wstring root = volume_root_of(path);
    if (root.empty()) {
        failed_with(ERROR_BAD_PATHNAME);
        return {};
    }
    file_system result;
    switch (GetDriveTypeW(root.c_str())) {
        case DRIVE_REMOTE:
            result.kind = file_system_kind::network;
            break;
        case DRIVE_FIXED:
        case DRIVE_REMOVABLE:
        case DRIVE_CDROM:
        case DRIVE_RAMDISK:
            result.kind = file_system_kind::local;
            break;
        default:
            break;
    }
    // A share named by its server is on the network whatever the drive type says.
    if (is_unc_root(root)) result.kind = file_system_kind::network;
    wchar_t name[MAX_PATH + 1] = {};
    if (GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name,
                              static_cast<DWORD>(std::size(name)))) {
        result.name = narrow(name);
    }
    return result;
}

folder_status folder_state(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(sys_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return status_of_failure(GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        failed_with(ERROR_DIRECTORY, "is no folder");
        return {folder_presence::missing, last_error().text};
    }
    // The redirector may answer for the folder itself from its cache; a name looked up inside
    // it must reach the server. Not found there means the folder answered.
    std::string inside = path;
    if (!inside.empty() && inside.back() != '\\' && inside.back() != '/') inside += '\\';
    inside += "~kelvad-reach.probe";
    if (GetFileAttributesW(sys_path(inside).c_str()) != INVALID_FILE_ATTRIBUTES) {
        return {folder_presence::exists, {}};
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return {folder_presence::exists, {}};
    if (error == ERROR_PATH_NOT_FOUND) return status_of_failure(error);
    failed_with(error);
    return {folder_presence::not_reachable, last_error().text};
}

bool file_exists(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(sys_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool folder_exists(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(sys_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool create_folder(const std::string& path) {
    if (CreateDirectoryW(sys_path(path).c_str(), nullptr)) return true;
    return failed_last();
}

bool rename_no_replace(const std::string& from, const std::string& to) {
    if (detail::fault_due(fault::step::rename)) return failed_with(ERROR_DISK_FULL);
    if (MoveFileExW(sys_path(from).c_str(), sys_path(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    return failed_last();
}

bool replace_file(const std::string& from, const std::string& to) {
    if (detail::fault_due(fault::step::rename)) return failed_with(ERROR_DISK_FULL);
    if (MoveFileExW(sys_path(from).c_str(), sys_path(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    return failed_last();
}

bool copy_file_replace(const std::string& from, const std::string& to) {
    if (CopyFileW(sys_path(from).c_str(), sys_path(to).c_str(), FALSE)) return true;
    return failed_last();
}

bool delete_file(const std::string& path) {
    if (DeleteFileW(sys_path(path).c_str())) return true;
    return failed_last();
}

std::optional<file_stamp> stamp_of(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(sys_path(path).c_str(), GetFileExInfoStandard, &data)) {
        failed_last();
        return std::nullopt;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        failed_with(ERROR_DIRECTORY);
        return std::nullopt;
    }
    const std::uint64_t size =
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return file_stamp{
        size, utc_ns_of(data.ftLastWriteTime),
        !(data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))};
}

std::optional<file_stamp> stamp_of_open(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    const unique_file file = open_plain_file(path, 0, info);
    if (!file.valid()) return std::nullopt;
    return stamp_from(info);
}

std::optional<std::int64_t> file_write_time_local_ms(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(sys_path(path).c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
    }
    FILETIME local{};
    if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local)) return std::nullopt;
    const std::int64_t ticks = ticks_of(local);
    // Ticks of 100 ns; DOS time keeps even seconds only (rounded down, also before 1970).
    constexpr std::int64_t two_seconds = 20000000;
    const std::int64_t since_1970 = ticks - filetime_ticks_1601_to_1970;
    const std::int64_t remainder = ((since_1970 % two_seconds) + two_seconds) % two_seconds;
    return (since_1970 - remainder) / 10000;
}

namespace {
bool write_whole_new_file(const std::string& path, std::string_view bytes, bool flush) {
    new_file file(path);
    if (!file.created()) return false;
    if (detail::fault_due(fault::step::write)) return file.abandon(ERROR_DISK_FULL);
    if (!write_all(file.handle(), bytes.data(), bytes.size())) return file.abandon(GetLastError());
    // Every byte is there, as the file system itself says through the handle.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.handle(), &size)) return file.abandon(GetLastError());
    if (static_cast<std::uint64_t>(size.QuadPart) != bytes.size()) {
        file.abandon(ERROR_WRITE_FAULT);
        return failed_with(ERROR_WRITE_FAULT, "the temporary file holds " +
                                                  std::to_string(size.QuadPart) + " of " +
                                                  std::to_string(bytes.size()) + " bytes");
    }
    return flush ? file.finish() : file.close();
}
}  // namespace

bool write_new_file_durable(const std::string& path, std::string_view bytes) {
    return write_whole_new_file(path, bytes, true);
}

bool write_new_file(const std::string& path, std::string_view bytes) {
    return write_whole_new_file(path, bytes, false);
}

bool flush_files(const std::vector<std::string>& paths) {
    if (detail::fault_due(fault::step::flush)) return failed_with(ERROR_DISK_FULL);
    // Windows has no flush of a whole volume for a program without administrator rights:
    // each file is flushed, the link followed never (the temporary names are our own files).
    for (const std::string& path : paths) {
        unique_file file(CreateFileW(
            sys_path(path).c_str(), GENERIC_WRITE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file.valid()) return failed_last();
        if (!FlushFileBuffers(file.get())) return failed_last();
    }
    return true;
}

bool overwrite_file_durable(const std::string& path, std::string_view bytes) {
    // The link itself is opened, not what it points to, and then refused: a link put in the
    // file's place must not redirect the write elsewhere.
    unique_file file(CreateFileW(sys_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return failed_last();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return failed_last();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return failed_with(ERROR_CANT_ACCESS_FILE);
    }
    // Before the truncation, so that an injected fault leaves the old content in place.
    if (detail::fault_due(fault::step::write)) return failed_with(ERROR_DISK_FULL);
    if (!SetEndOfFile(file.get())) return failed_last();  // the file pointer is at 0
    if (!write_all(file.get(), bytes.data(), bytes.size())) return failed_last();
    if (!flush_file(file.get())) return failed_last();
    if (!file.close()) return failed_last();
    return true;
}

bool flush_folder(const std::string& folder) {
    if (detail::fault_due(fault::step::flush)) return failed_with(ERROR_DISK_FULL);
    // A folder opens only with backup semantics; flushing it needs write access. On a share
    // the flush goes to the server, which carries the folder's entries to its disk.
    const unique_file handle(CreateFileW(sys_path(folder).c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                         nullptr));
    // Where the folder cannot be opened for it (no right to, or someone holds it without
    // sharing) or the file system cannot flush a folder, the renames of this layer, written
    // through, are as lasting as the system makes them.
    const auto cannot_flush_here = [](DWORD error) {
        return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ||
               error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER ||
               error == ERROR_SHARING_VIOLATION;
    };
    if (!handle.valid()) {
        const DWORD error = GetLastError();
        return cannot_flush_here(error) ? true : failed_with(error);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle.get(), &info) &&
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return failed_with(ERROR_DIRECTORY, "is no folder");
    }
    if (FlushFileBuffers(handle.get())) return true;
    const DWORD error = GetLastError();
    return cannot_flush_here(error) ? true : failed_with(error);
}

std::optional<std::string> read_file_bytes(const std::string& path) {
    const unique_file file(CreateFileW(sys_path(path).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        failed_last();
        return std::nullopt;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) {
        failed_last();
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(size.QuadPart) > std::string().max_size()) {
        failed_with(ERROR_NOT_ENOUGH_MEMORY);
        return std::nullopt;
    }

    // The writer may still append; the size at opening is what is taken.
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - filled, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file.get(), bytes.data() + filled, chunk, &got, nullptr)) {
            failed_last();
            return std::nullopt;
        }
        if (got == 0) break;
        filled += got;
    }
    bytes.resize(filled);
    return bytes;
}

void opened_file::reset() noexcept {
    if (valid()) CloseHandle(reinterpret_cast<HANDLE>(release()));
}

std::optional<result_file> read_result_file(const std::string& path, std::uint64_t max_bytes,
                                            opened_file /*opened*/) {
    // The writer test keeps no handle here: the file is opened as a plain file by name.
    BY_HANDLE_FILE_INFORMATION info{};
    const unique_file file = open_plain_file(path, GENERIC_READ, info);
    if (!file.valid()) return std::nullopt;
    result_file result;
    result.opened = stamp_from(info);
    result.after = result.opened;
    if (result.opened.size > max_bytes || result.opened.size > result.bytes.max_size()) {
        result.too_large = true;
        return result;
    }
    result.bytes.resize(static_cast<std::size_t>(result.opened.size));
    std::size_t filled = 0;
    while (filled < result.bytes.size()) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(result.bytes.size() - filled, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file.get(), result.bytes.data() + filled, chunk, &got, nullptr)) {
            failed_last();
            return std::nullopt;
        }
        if (got == 0) break;
        filled += got;
    }
    result.bytes.resize(filled);
    if (!GetFileInformationByHandle(file.get(), &info)) {
        failed_last();
        return std::nullopt;
    }
    result.after = stamp_from(info);
    return result;
}

bool write_file_bytes(const std::string& path, std::string_view bytes) {
    unique_file file(CreateFileW(sys_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return failed_last();
    if (!write_all(file.get(), bytes.data(), bytes.size())) return failed_last();
    if (!file.close()) return failed_last();
    return true;
}

bool name_fits(const std::string& folder, const std::string& name) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("\\/\0", 3)) != std::string::npos) {
        return false;
    }
    constexpr std::size_t name_max = 255;
    constexpr std::size_t path_max = 32767 - 4;  // the long form's "\\?\" included
    const std::size_t name_units = widen(name).size();
    return name_units <= name_max && widen(folder).size() + 1 + name_units <= path_max;
}

std::filesystem::path to_fs_path(const std::string& path) {
    return std::filesystem::path(sys_path(path));
}

}  // namespace kelvad::platform
