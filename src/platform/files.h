#pragma once
// Files and folders: directory search and listing, existence, creation, renames, copies and
// deletes, stamps, durable writes and flushes, whole-file reads and writes, name limits.
// files_win32.cpp and files_posix.cpp implement them. A failing call tells why through
// last_error() (errors.h).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace kelvad::platform {

#ifdef _WIN32
inline constexpr char path_separator = '\\';
#else
inline constexpr char path_separator = '/';
#endif

// A file this program holds open (a file descriptor or a HANDLE), closed when it goes: what one
// step opened, handed to the next so that the file is not opened twice (each open is a round
// trip on a share).
class opened_file {
  public:
    opened_file() noexcept = default;
    explicit opened_file(std::intptr_t handle) noexcept : handle_(handle) {}
    opened_file(opened_file&& other) noexcept : handle_(std::exchange(other.handle_, none)) {}
    opened_file& operator=(opened_file&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, none);
        }
        return *this;
    }
    opened_file(const opened_file&) = delete;
    opened_file& operator=(const opened_file&) = delete;
    ~opened_file() { reset(); }

    bool valid() const noexcept { return handle_ != none; }
    std::intptr_t get() const noexcept { return handle_; }
    std::intptr_t release() noexcept { return std::exchange(handle_, none); }
    void reset() noexcept;  // closes the file

  private:
    static constexpr std::intptr_t none = -1;
    std::intptr_t handle_ = none;
};

// Attribute bits as the directory search reports them (the Windows values on both systems).
namespace attribute {
inline constexpr std::uint32_t read_only = 0x1;
inline constexpr std::uint32_t hidden = 0x2;
inline constexpr std::uint32_t system = 0x4;
inline constexpr std::uint32_t volume_id = 0x8;
inline constexpr std::uint32_t directory = 0x10;
inline constexpr std::uint32_t archive = 0x20;
}  // namespace attribute

struct directory_entry {
    std::string name;  // without folder part
    std::uint32_t attributes = 0;
};

// Directory search for `pattern` (a folder part followed by a mask with "*" and "?"), every
// attribute admitted. Windows: the file system's order. POSIX: the mask matched without regard
// to ASCII case, entries in ascending byte order of their names. As on Windows, "." and ".."
// are reported (as folders) when the mask matches them. A failing search (missing folder, no
// access) gives no entries.
std::vector<directory_entry> find_entries(const std::string& pattern);

// What the folder scans of the result cycle need from the same search, at a fraction of its
// cost in a crowded transfer folder: how many entries are not folders, and the name of the
// first of them in the order of find_entries (empty when there is none). No list is built and
// no attribute is read but "folder or not"; POSIX asks the file system about an entry only
// when the directory does not tell its type (links, file systems without entry types).
struct plain_file_count {
    std::size_t count = 0;
    std::string first_name;  // without folder part
};
plain_file_count count_plain_files(const std::string& pattern);

// The names of the entries that match `pattern` and are not folders, in the order of
// find_entries.
std::vector<std::string> list_plain_files(const std::string& pattern);

// The plain files of a folder that match a mask, listed once and handed out one at a time in
// the order of find_entries. Only what is handed out is put in order, so that taking the first
// few files of a backlog of a hundred thousand costs one listing and little more.
class file_listing {
  public:
    explicit file_listing(const std::string& pattern);
    // False when the folder could not be listed whole (gone, no access, a share that does not
    // answer): the names are then no picture of the folder. error() tells why.
    bool complete() const { return complete_; }
    const os_error& error() const { return error_; }
    std::size_t size() const { return names_.size(); }
    // Every name, in no particular order.
    const std::vector<std::string>& names() const { return names_; }
    // The next name in order; false when all have been handed out.
    bool next(std::string& name);

  private:
    std::vector<std::string> names_;
    std::vector<std::uint32_t> pending_;  // indices into names_ not handed out yet
    bool complete_ = true;
    os_error error_;
};

// True when the folder's entries can be listed (it exists and this account may read it);
// last_error() tells why not.
bool folder_listable(const std::string& folder);

// ---- Where a path lies, and whether a folder can be reached.

// Local disks keep no secrets from their own system; on a network file system (an SMB share,
// NFS, and FUSE file systems, whose daemon may pass everything on to a server) other computers
// open, write and cache files out of this system's sight.
enum class file_system_kind { local, network, unknown };
struct file_system {
    file_system_kind kind = file_system_kind::unknown;
    // The system's name for it: "ext4", "tmpfs", "cifs", "smb2", "nfs", "fuse.smbnetfs" (POSIX),
    // "NTFS", "FAT32" (Windows; for a share, what the server reports); empty when not known.
    std::string name;
};
// POSIX: the type statfs reports, the name from /proc/self/mountinfo. Windows: a UNC path or a
// drive that GetDriveTypeW calls remote is on the network; the name from GetVolumeInformationW.
// `unknown` (and last_error()) when the path cannot be looked at.
file_system file_system_of(const std::string& path);

// Whether a folder is there, is not there, or cannot be reached now. Only "not found" (a name
// on the way missing, or no folder) is `missing`; every other failure (a server that does not
// answer, a broken session, no permission to look) is `not_reachable`, so that a share that
// is down is never taken for a folder that was removed. A share's client may answer for a
// folder from what it keeps, so a name inside the folder is looked up as well, which must
// reach the server.
enum class folder_presence { exists, missing, not_reachable };
struct folder_status {
    folder_presence state = folder_presence::not_reachable;
    std::string reason;  // the system's text when it is not `exists`
};
folder_status folder_state(const std::string& path);

bool file_exists(const std::string& path);    // a plain file (not a folder)
bool folder_exists(const std::string& path);  // a folder
bool create_folder(const std::string& path);  // one level; false when it fails or exists
// Renames never follow a link at the target: a link there is the name that is taken or
// replaced. Windows writes both through (MOVEFILE_WRITE_THROUGH).
// rename_no_replace fails with `name_taken` when the target exists. POSIX: renameat2 with
// RENAME_NOREPLACE; where the file system has none, a hard link and the removal of the old
// name; where it has neither (a FUSE SMB client), a rename after the target was seen to be
// free. That last way could replace a file that someone else creates under the target name in
// between: it is safe for names that only one program writes, as the transfer folder's lock
// makes Kelvad the only writer of its names.
bool rename_no_replace(const std::string& from, const std::string& to);
bool replace_file(const std::string& from, const std::string& to);  // rename over an existing
bool copy_file_replace(const std::string& from, const std::string& to);
bool delete_file(const std::string& path);

// Size and exact last-write time of a plain file (not following a final link: a dangling link
// has a stamp too). Time in nanoseconds since 1970-01-01 UTC.
struct file_stamp {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    // False for a link, a pipe, a device or a reparse point: no result file, whatever its name.
    bool plain = true;
    bool operator==(const file_stamp&) const = default;
};
std::optional<file_stamp> stamp_of(const std::string& path);
// The same, read through a handle opened for the file (POSIX: fstat on a descriptor opened
// without following a link and without blocking; Windows: GetFileInformationByHandle on a
// handle opened for its attributes only, without following a reparse point). A share's client
// asks the server at an open, where a look at the path may be answered from its cache, so a
// writer's last bytes show here first. Only a plain file has a stamp: a link, a folder, a
// pipe or a device fails ("is a link", "is a folder", "is no plain file"), and what a link
// points to is never opened. POSIX opens the file for reading, so it needs the right to read
// it.
std::optional<file_stamp> stamp_of_open(const std::string& path);

// The last-write time of a file in local time, truncated to even seconds (DOS resolution).
std::optional<std::int64_t> file_write_time_local_ms(const std::string& path);

// ---- Durable writes: data on the disk before a name points at it.
// Each of these fails (false) and leaves nothing behind when any step fails; last_error()
// then tells why.

// Creates `path` anew (fails when anything is there, a link included: a link is never
// followed), writes every byte, flushes the file to the disk (fsync / FlushFileBuffers) and
// closes it.
bool write_new_file_durable(const std::string& path, std::string_view bytes);
// The same without the flush: for outputs flushed together with others by flush_files.
bool write_new_file(const std::string& path, std::string_view bytes);
// Flushes the data of several files to the disk in one step, so that the outputs of a whole
// tick cost one flush instead of one each. POSIX: one syncfs per local disk file system the
// files lie on (fsync where only one file lies there); on network and unknown file systems
// an fsync of each file, since syncfs sends nothing to the server of an SMB share or a FUSE
// file system. Windows: FlushFileBuffers on each (on a share the server writes it to disk).
bool flush_files(const std::vector<std::string>& paths);
// Rewrites an existing file in place (truncated, written, flushed): for a file whose folder
// admits no new file.
bool overwrite_file_durable(const std::string& path, std::string_view bytes);
// Flushes a folder's entries to the disk after a rename or a delete in it (POSIX: fsync of
// the folder; Windows: FlushFileBuffers on the folder opened with backup semantics). Where the
// system cannot flush a folder (a file system without it, a folder this account may not open
// for writing), the flush counts as done: this layer's renames are written through anyway.
bool flush_folder(const std::string& folder);

// Whole-file access in binary. Reading shares the file with other readers and writers.
std::optional<std::string> read_file_bytes(const std::string& path);
// A result file read whole, for a conversion. Only a plain file is read: a link (POSIX:
// O_NOFOLLOW; Windows: the reparse point itself is opened, then refused), a folder, a pipe or a
// device fails with "is a link", "is a folder" or "is no plain file", and what a link points to
// is never opened. A pipe never blocks the call.
struct result_file {
    std::string bytes;       // what was read: at most the size at opening
    file_stamp opened;       // size and last-write time through the handle, before reading
    file_stamp after;        // the same after reading
    bool too_large = false;  // larger than the limit at opening: nothing was read
    // The file changed while it was read, or holds other than what its size promised: its
    // writer is not done with it.
    bool changed_while_read() const { return after != opened || bytes.size() != opened.size; }
};
// `opened`, when given, is the file as the writer test opened it (POSIX: with its write lease
// still held, so that no writer can open it until it is read); it is read without a second
// open, looked at once more through the handle, and closed.
std::optional<result_file> read_result_file(const std::string& path, std::uint64_t max_bytes,
                                            opened_file opened = {});

// Creates or truncates the file; true only when every byte was written and the file closed.
bool write_file_bytes(const std::string& path, std::string_view bytes);

// True when a file `name` (one component) can exist in `folder` within the system's limits:
// a component of at most 255 units (POSIX: bytes, Windows: UTF-16 units) and a whole path
// within what the system admits (POSIX: PATH_MAX; Windows: 32,767 with long-path forms).
bool name_fits(const std::string& folder, const std::string& name);

// A path for the standard library's file streams (wide on Windows, so any name works).
// Windows: every call of this layer gives a path beyond 259 characters in its long form
// ("\\?\C:\...", "\\?\UNC\server\share\...").
std::filesystem::path to_fs_path(const std::string& path);

}  // namespace kelvad::platform
