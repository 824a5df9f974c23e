// Files and folders on POSIX (Linux): search and listing, names, stamps, durable writes.

#include "platform/files.h"
#include "platform/posix_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvad::platform {

// unique_fd, open_fd, failed_errno and the other helpers of posix_support.h.
using namespace detail;

namespace {

// For a path that is there but is no plain file: what it is, in words.
bool failed_not_plain(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return failed_with(EISDIR, "is a folder");
    if (S_ISLNK(st.st_mode)) return failed_with(ELOOP, "is a link");
    return failed_with(EINVAL, "is no plain file");
}

// An open with O_NOFOLLOW fails with ELOOP for a link in the last place: said as such.
bool failed_open_nofollow(int error) {
    if (error == ELOOP) return failed_with(ELOOP, "is a link");
    // A lease of another process on the file: the open would have to wait for it to break.
    if (error == EWOULDBLOCK) {
        char buffer[256] = {};
        const char* text = error_text_of(::strerror_r(error, buffer, sizeof buffer), buffer);
        error_kind kind = kind_of(error);
        kind.in_use = true;
        return detail::failed(error, text, kind);
    }
    return failed_with(error);
}

// Reads from the descriptor's position until `bytes` is full or the file ends, and cuts
// `bytes` to what was read; false with the reason recorded when a read fails.
bool read_into(int fd, std::string& bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return failed_errno();
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return true;
}

// Looks at what a descriptor refers to, into `st`: true for a plain file; otherwise false with
// the reason recorded ("is a folder", "is no plain file").
bool plain_file_behind(int fd, struct stat& st) {
    if (::fstat(fd, &st) != 0) return failed_errno();
    if (!S_ISREG(st.st_mode)) return failed_not_plain(st);
    return true;
}

// A plain file opened for reading, its stat in `st`: the type is looked at before the open, so
// that nothing but a plain file is ever opened (a device may act on an open, a pipe would
// wait), and again through the descriptor, against a swap in between. Invalid with the reason
// recorded when it is no plain file or cannot be opened.
unique_fd open_plain_file(const std::string& path, struct stat& st) {
    // Looked at before it is opened: a pipe or a device is never opened at all.
    if (::lstat(path.c_str(), &st) != 0) {
        failed_errno();
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        failed_not_plain(st);
        return {};
    }
    const dev_t device = st.st_dev;
    const ino_t inode = st.st_ino;
    unique_fd fd = open_fd(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd.valid()) {
        failed_open_nofollow(errno);
        return {};
    }
    if (!plain_file_behind(fd.get(), st)) return {};
    if (st.st_dev != device || st.st_ino != inode) {
        // Replaced between the look and the open: what is there now was not looked at.
        failed_with(EAGAIN, "was replaced while it was opened");
        return {};
    }
    return fd;
}

file_stamp stamp_from(const struct stat& st) {
    return file_stamp{static_cast<std::uint64_t>(st.st_size), nanoseconds_of(st.st_mtim)};
}

// Reads a whole small file of the system (its size shows as 0, so it is read to its end).
std::string read_system_file(const char* path) {
    std::string text;
    const unique_fd fd = open_fd(path, O_RDONLY);
    if (!fd.valid()) return text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// The type /proc/self/mountinfo names for the file system of a device ("ext4",
// "fuse.smbnetfs"): its lines read "<id> <parent> <major>:<minor> <root> <mount point>
// <options> [<optional fields>...] - <type> <source> <super options>". The last mount of the
// device counts. Empty when the file cannot be read or names no such device.
std::string mounted_type_of(dev_t device) {
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    const std::string table = read_system_file("/proc/self/mountinfo");
    std::string type;
    std::size_t start = 0;
    while (start < table.size()) {
        std::size_t end = table.find('\n', start);
        if (end == std::string::npos) end = table.size();
        const std::string_view line(table.data() + start, end - start);
        start = end + 1;
        const std::size_t first = line.find(' ');
        const std::size_t second = line.find(' ', first == line.npos ? first : first + 1);
        if (second == line.npos) continue;
        const std::size_t third = line.find(' ', second + 1);
        if (third == line.npos || line.substr(second + 1, third - second - 1) != wanted) continue;
        const std::size_t separator = line.find(" - ", third);
        if (separator == line.npos) continue;
        const std::size_t type_start = separator + 3;
        const std::size_t type_end = line.find(' ', type_start);
        type.assign(
            line.substr(type_start, type_end == line.npos ? line.npos : type_end - type_start));
    }
    return type;
}

folder_status status_of_failure(int error) {
    failed_with(error);
    const os_error recorded = last_error();
    return {recorded.not_found ? folder_presence::missing : folder_presence::not_reachable,
            recorded.text};
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies everything from `from` to `to`; errno tells why when it fails.
bool copy_all(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        if (!write_all(to, buffer, static_cast<std::size_t>(got))) return false;
    }
}

// fsync; errno tells why when it fails.
bool fsync_fd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// fsync, or the fault seam's "disk full" in its place; errno tells why when it fails.
bool flush_fd(int fd) {
    if (detail::fault_due(fault::step::flush)) {
        errno = ENOSPC;
        return false;
    }
    return fsync_fd(fd);
}

// A file this call creates: it exists only under a name that nothing else had, and it is
// removed again unless finish() got its content safely to the disk.
class new_file {
  public:
    // Never follows a link and never takes an existing name (EEXIST, recorded).
    explicit new_file(const std::string& path)
        : path_(path), fd_(open_fd(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666)) {
        if (!fd_.valid()) {
            failed_errno();
            return;
        }
        pending_ = true;
    }
    new_file(const new_file&) = delete;
    new_file& operator=(const new_file&) = delete;
    ~new_file() { remove(); }

    bool created() const { return pending_; }
    int fd() const { return fd_.get(); }

    // Closes without a flush (the caller flushes later); on failure as finish().
    bool close() {
        if (!fd_.close()) return abandon(errno);
        pending_ = false;
        return true;
    }
    // Flushes and closes; on failure the file is removed and the cause recorded.
    bool finish() {
        if (!flush_fd(fd_.get())) return abandon(errno);
        if (!fd_.close()) return abandon(errno);
        pending_ = false;
        return true;
    }
    // Removes the file and records `error`; always false.
    bool abandon(int error) {
        remove();
        return failed_with(error);
    }

  private:
    bool identify() {
        if (identified_) return true;
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) return false;
        device_ = st.st_dev;
        inode_ = st.st_ino;
        identified_ = true;
        return true;
    }
    // Only while the name still refers to the file created here: if someone replaced it in
    // the meantime, their file stays.
    void remove() noexcept {
        if (pending_ && fd_.valid()) identify();
        fd_.reset();
        if (!pending_) return;
        pending_ = false;
        if (!identified_) return;
        struct stat st {};
        if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
            ::unlink(path_.c_str());
        }
    }

    std::string path_;
    unique_fd fd_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool identified_ = false;
    bool pending_ = false;
};

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// "*" matches any run of characters (none included), "?" exactly one; letters A-Z match
// their lower-case forms. Other bytes, UTF-8 sequences included, must be equal.
bool mask_matches(std::string_view mask, std::string_view name) {
    std::size_t m = 0, n = 0;
    std::size_t star = std::string_view::npos, star_name = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            star = m++;
            star_name = n;
        } else if (m < mask.size() &&
                   (mask[m] == '?' || ascii_lower(mask[m]) == ascii_lower(name[n]))) {
            ++m;
            ++n;
        } else if (star != std::string_view::npos) {
            m = star + 1;
            n = ++star_name;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

// As on Windows, a mask ending in ".*" also matches names without any extension, so "*.*"
// matches every name.
bool windows_mask_matches(std::string_view mask, std::string_view name) {
    if (mask_matches(mask, name)) return true;
    return mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
           name.find('.') == std::string_view::npos &&
           mask_matches(mask.substr(0, mask.size() - 2), name);
}

// The entry itself, or what a link points to; a dangling link is the link itself. False when
// neither can be read (the entry went away meanwhile).
bool stat_entry(int dir_fd, const char* name, struct stat& st) {
    return ::fstatat(dir_fd, name, &st, 0) == 0 ||
           ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::uint32_t attributes_of(int dir_fd, const char* name) {
    struct stat st {};
    if (!stat_entry(dir_fd, name, st)) return 0;
    std::uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= attribute::directory;
    if (S_ISREG(st.st_mode)) attributes |= attribute::archive;
    if ((st.st_mode & S_IWUSR) == 0) attributes |= attribute::read_only;
    const std::string_view n(name);
    if (n.size() > 0 && n[0] == '.' && n != "." && n != "..") attributes |= attribute::hidden;
    return attributes;
}

// Whether an entry is a folder, as attributes_of would tell, but without asking the file
// system where the directory already gives the entry's type.
bool is_folder_entry(int dir_fd, const dirent& entry) {
#ifdef _DIRENT_HAVE_D_TYPE
    switch (entry.d_type) {
        case DT_DIR:
            return true;
        case DT_LNK:      // a link counts as what it points to
        case DT_UNKNOWN:  // the file system does not tell
            break;
        default:
            return false;
    }
#endif
    struct stat st {};
    return stat_entry(dir_fd, entry.d_name, st) && S_ISDIR(st.st_mode);
}

// The folder and the mask of a search pattern; no folder part means the working folder.
struct search_pattern {
    std::string folder;
    std::string_view mask;
};

search_pattern split_pattern(const std::string& pattern) {
    const std::size_t slash = pattern.rfind('/');
    if (slash == std::string::npos) return {".", pattern};
    return {slash == 0 ? std::string("/") : pattern.substr(0, slash),
            std::string_view(pattern).substr(slash + 1)};
}

// Calls `visit` with the name of every entry that matches the pattern and is no folder, in the
// directory's order. False (recorded for last_error()) when the folder could not be read whole.
template <typename Visit>
bool for_each_plain_file(const std::string& pattern, Visit&& visit) {
    const auto [folder, mask] = split_pattern(pattern);
    if (mask.empty()) return true;

    unique_dir dir(::opendir(folder.c_str()));
    if (!dir) return failed_errno();
    const int dir_fd = ::dirfd(dir.get());
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) return errno == 0 || failed_errno();
        if (!windows_mask_matches(mask, entry->d_name)) continue;
        if (is_folder_entry(dir_fd, *entry)) continue;
        visit(std::string_view(entry->d_name));
    }
}

}  // namespace

std::vector<directory_entry> find_entries(const std::string& pattern) {
    std::vector<directory_entry> entries;
    const auto [folder, mask] = split_pattern(pattern);
    if (mask.empty()) return entries;

    unique_dir dir(::opendir(folder.c_str()));
    if (!dir) return entries;
    const int dir_fd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!windows_mask_matches(mask, entry->d_name)) continue;
        entries.push_back({entry->d_name, attributes_of(dir_fd, entry->d_name)});
    }
    std::sort(entries.begin(), entries.end(),
              [](const directory_entry& a, const directory_entry& b) { return a.name < b.name; });
    return entries;
}

plain_file_count count_plain_files(const std::string& pattern) {
    plain_file_count result;
    for_each_plain_file(pattern, [&](std::string_view name) {
        // The smallest name is the first in ascending byte order; no list needs sorting.
        if (result.count == 0 || name < result.first_name) result.first_name.assign(name);
        ++result.count;
    });
    return result;
}

std::vector<std::string> list_plain_files(const std::string& pattern) {
    std::vector<std::string> names;
    for_each_plain_file(pattern, [&](std::string_view name) { names.emplace_back(name); });
    std::sort(names.begin(), names.end());
    return names;
}

// The smallest name first: a heap of indices, made in linear time, gives each next name in a
// logarithmic step instead of sorting the whole folder.
file_listing::file_listing(const std::string& pattern) {
    complete_ =
        for_each_plain_file(pattern, [&](std::string_view name) { names_.emplace_back(name); });
    if (!complete_) error_ = last_error();
    pending_.resize(names_.size());
    for (std::uint32_t i = 0; i < pending_.size(); ++i) pending_[i] = i;
    std::make_heap(pending_.begin(), pending_.end(),
                   [this](std::uint32_t a, std::uint32_t b) { return names_[b] < names_[a]; });
}

bool file_listing::next(std::string& name) {
    if (pending_.empty()) return false;
    std::pop_heap(pending_.begin(), pending_.end(),
                  [this](std::uint32_t a, std::uint32_t b) { return names_[b] < names_[a]; });
    name = names_[pending_.back()];
    pending_.pop_back();
    return true;
}

bool folder_listable(const std::string& folder) {
    unique_dir dir(::opendir(folder.c_str()));
    if (!dir) return failed_errno();
    errno = 0;
    if (::readdir(dir.get()) == nullptr && errno != 0) return failed_errno();
    return true;
}

file_system file_system_of(const std::string& path) {
    std::uint32_t type = 0;
    if (!file_system_type_at(path, type)) {
        failed_errno();
        return {};
    }
    file_system result = file_system_of_type(type);
    // The mount table tells what the magic number cannot: ext2, ext3 or ext4, and a FUSE file
    // system's daemon ("fuse.smbnetfs", "fuse.sshfs").
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        std::string mounted = mounted_type_of(st.st_dev);
        if (!mounted.empty()) result.name = std::move(mounted);
    }
    return result;
}

folder_status folder_state(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return status_of_failure(errno);
    if (!S_ISDIR(st.st_mode)) {
        failed_with(ENOTDIR, "is no folder");
        return {folder_presence::missing, last_error().text};
    }
    // A share's client may answer for the folder itself from what it keeps (smbnetfs makes up
    // the folders of its hosts and shares), but a name looked up inside it must reach the
    // server. Not found there means the folder answered.
    constexpr const char* probe = "~kelvad-reach.probe";
    const std::string inside = path + (path.ends_with('/') ? "" : "/") + probe;
    if (::lstat(inside.c_str(), &st) == 0 || errno == ENOENT) return {folder_presence::exists, {}};
    const int error = errno;
    // A folder that went between the two looks is missing; anything else means it cannot be
    // reached.
    if (error == ENOTDIR) return status_of_failure(error);
    failed_with(error);
    return {folder_presence::not_reachable, last_error().text};
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool folder_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool create_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    return failed_errno();
}

bool rename_no_replace(const std::string& from, const std::string& to) {
    if (detail::fault_due(fault::step::rename)) return failed_with(ENOSPC);
#ifdef SYS_renameat2
    constexpr unsigned rename_noreplace = 1;  // RENAME_NOREPLACE
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), rename_noreplace) ==
        0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return failed_errno();
#endif
    // The file system cannot rename without replacing: a hard link fails on an existing
    // target, so link and unlink together give the same guarantee for plain files.
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) == 0) return true;
        const int error = errno;
        ::unlink(to.c_str());
        return failed_with(error);
    }
    // Only a file system that has no hard links goes on; any other reason (the target taken,
    // the source missing, no right to the folder) is what the rename would meet as well.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) {
        return failed_errno();
    }
    // Neither (a FUSE SMB client): a plain rename once the target is seen to be free. Nobody
    // else writes Kelvad's names while it holds the transfer folder's lock. From here on the
    // reasons are those of the look and the rename, not of the link that was refused.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return failed_with(EEXIST);
    if (errno != ENOENT) return failed_errno();
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    return failed_errno();
}

bool replace_file(const std::string& from, const std::string& to) {
    if (detail::fault_due(fault::step::rename)) return failed_with(ENOSPC);
    // rename() takes a link at the target as the name to replace; it never writes through it.
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    return failed_errno();
}

bool copy_file_replace(const std::string& from, const std::string& to) {
    const unique_fd source = open_fd(from, O_RDONLY | O_NONBLOCK);
    if (!source.valid()) return failed_errno();
    struct stat source_stat {};
    if (::fstat(source.get(), &source_stat) != 0) return failed_errno();
    if (!S_ISREG(source_stat.st_mode)) return failed_not_plain(source_stat);

    // Opened without truncation first: copying a file onto itself would otherwise empty it.
    unique_fd target = open_fd(to, O_WRONLY | O_CREAT, 0666);
    if (!target.valid()) return failed_errno();
    struct stat target_stat {};
    if (::fstat(target.get(), &target_stat) != 0) return failed_errno();
    if (target_stat.st_dev == source_stat.st_dev && target_stat.st_ino == source_stat.st_ino) {
        return failed_with(EINVAL);
    }
    if (::ftruncate(target.get(), 0) != 0) return failed_errno();
    if (!copy_all(source.get(), target.get())) return failed_errno();
    if (!target.close()) return failed_errno();
    return true;
}

bool delete_file(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return true;
    return failed_errno();
}

std::optional<file_stamp> stamp_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        failed_errno();
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        failed_with(EISDIR);
        return std::nullopt;
    }
    return file_stamp{static_cast<std::uint64_t>(st.st_size), nanoseconds_of(st.st_mtim),
                      S_ISREG(st.st_mode)};
}

std::optional<file_stamp> stamp_of_open(const std::string& path) {
    struct stat st {};
    const unique_fd fd = open_plain_file(path, st);
    if (!fd.valid()) return std::nullopt;
    return stamp_from(st);
}

std::optional<std::int64_t> file_write_time_local_ms(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    const std::optional<std::int64_t> local = local_ms_of(st.st_mtime);
    if (!local) return std::nullopt;
    // DOS time keeps even seconds only; the floor also holds before 1970.
    constexpr std::int64_t two_seconds = 2000;
    const std::int64_t remainder = ((*local % two_seconds) + two_seconds) % two_seconds;
    return *local - remainder;
}

namespace {
bool write_whole_new_file(const std::string& path, std::string_view bytes, bool flush) {
    new_file file(path);
    if (!file.created()) return false;
    if (detail::fault_due(fault::step::write)) return file.abandon(ENOSPC);
    // A write that returns its whole count has put every byte into the file: no look at its
    // size is needed (on a share it would be one more round trip per output). Whether the
    // bytes reach the disk is the flush's to tell.
    if (!write_all(file.fd(), bytes.data(), bytes.size())) return file.abandon(errno);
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
    if (detail::fault_due(fault::step::flush)) return failed_with(ENOSPC);
    // Files by the file system they lie on: a syncfs writes all of one file system's data in
    // one journal commit, where an fsync of each would commit once per file.
    // One look per folder, not per file: a tick's outputs lie in few folders.
    std::vector<std::pair<dev_t, std::vector<const std::string*>>> systems;
    std::vector<std::pair<std::string, dev_t>> folders;
    struct stat st {};
    for (const std::string& path : paths) {
        const std::string folder = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
        auto known = std::find_if(folders.begin(), folders.end(),
                                  [&](const auto& f) { return f.first == folder; });
        if (known == folders.end()) {
            if (::stat(folder.c_str(), &st) != 0) return failed_errno();
            known = folders.insert(folders.end(), {folder, st.st_dev});
        }
        st.st_dev = known->second;
        auto found = std::find_if(systems.begin(), systems.end(),
                                  [&](const auto& s) { return s.first == st.st_dev; });
        if (found == systems.end()) found = systems.insert(systems.end(), {st.st_dev, {}});
        found->second.push_back(&path);
    }
    for (const auto& [device, files] : systems) {
        const unique_fd fd = open_fd(*files.front(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
        if (!fd.valid()) return failed_errno();
        struct statfs info {};
        const bool local_disk = ::fstatfs(fd.get(), &info) == 0 &&
                                file_system_of_type(static_cast<std::uint32_t>(info.f_type)).kind ==
                                    file_system_kind::local;
        if (local_disk) {
            const int result = files.size() == 1 ? ::fsync(fd.get()) : ::syncfs(fd.get());
            if (result != 0) return failed_errno();
            continue;
        }
        // syncfs sends nothing to the server of an SMB share or a FUSE daemon; fsync does, from
        // a descriptor open for writing (the kernel's CIFS client sends no flush for one opened
        // only for reading once the writer's is closed).
        for (const std::string* file : files) {
            const unique_fd each = open_fd(*file, O_WRONLY | O_NONBLOCK | O_NOFOLLOW);
            if (!each.valid() || !fsync_fd(each.get())) return failed_errno();
        }
    }
    return true;
}

bool overwrite_file_durable(const std::string& path, std::string_view bytes) {
    // O_NOFOLLOW: a link put in the file's place must not redirect the write elsewhere.
    unique_fd fd = open_fd(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW);
    if (!fd.valid()) return failed_errno();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed_errno();
    if (!S_ISREG(st.st_mode)) return failed_not_plain(st);
    // Before the truncation, so that an injected fault leaves the old content in place.
    if (detail::fault_due(fault::step::write)) return failed_with(ENOSPC);
    if (::ftruncate(fd.get(), 0) != 0) return failed_errno();
    if (!write_all(fd.get(), bytes.data(), bytes.size())) return failed_errno();
    if (!flush_fd(fd.get())) return failed_errno();
    if (!fd.close()) return failed_errno();
    return true;
}

bool flush_folder(const std::string& folder) {
    const unique_fd fd = open_fd(folder, O_RDONLY | O_DIRECTORY);
    if (!fd.valid()) return failed_errno();
    if (flush_fd(fd.get())) return true;
    // Some file systems cannot flush a folder and say so with EINVAL; their entries are as
    // durable as they get.
    if (errno == EINVAL) return true;
    return failed_errno();
}

std::optional<std::string> read_file_bytes(const std::string& path) {
    const unique_fd fd = open_fd(path, O_RDONLY | O_NONBLOCK);
    if (!fd.valid()) {
        failed_errno();
        return std::nullopt;
    }
    struct stat st {};
    if (!plain_file_behind(fd.get(), st)) return std::nullopt;

    // The file may grow while it is read (its writer shares it); the size at opening is what
    // is taken.
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    if (!read_into(fd.get(), bytes)) return std::nullopt;
    return bytes;
}

void opened_file::reset() noexcept {
    if (valid()) ::close(static_cast<int>(release()));
}

std::optional<result_file> read_result_file(const std::string& path, std::uint64_t max_bytes,
                                            opened_file opened) {
    struct stat st {};
    unique_fd fd;
    if (opened.valid()) {
        // Opened by the writer test without following a link; what it opened is looked at
        // here, so that only a plain file is read.
        fd = unique_fd(static_cast<int>(opened.release()));
        if (!plain_file_behind(fd.get(), st)) return std::nullopt;
    } else {
        fd = open_plain_file(path, st);
        if (!fd.valid()) return std::nullopt;
    }
    result_file result;
    result.opened = stamp_from(st);
    result.after = result.opened;
    if (result.opened.size > max_bytes || result.opened.size > result.bytes.max_size()) {
        result.too_large = true;
        return result;
    }
    result.bytes.resize(static_cast<std::size_t>(result.opened.size));
    if (!read_into(fd.get(), result.bytes)) return std::nullopt;
    if (::fstat(fd.get(), &st) != 0) {
        failed_errno();
        return std::nullopt;
    }
    result.after = stamp_from(st);
    return result;
}

bool write_file_bytes(const std::string& path, std::string_view bytes) {
    unique_fd fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!fd.valid()) return failed_errno();
    if (!write_all(fd.get(), bytes.data(), bytes.size())) return failed_errno();
    if (!fd.close()) return failed_errno();
    return true;
}

bool name_fits(const std::string& folder, const std::string& name) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        return false;
    }
    constexpr std::size_t common_name_max = 255;
    constexpr std::size_t path_max = 4096;  // PATH_MAX, the terminating zero included
    // A name of this length fits every file system; the folder's own limit is asked once per
    // folder in a row (each ask is a round trip on a share).
    constexpr std::size_t fits_everywhere = 14;
    std::size_t name_max = common_name_max;
    if (name.size() > fits_everywhere) {
        static std::string asked_folder;
        static std::size_t asked_max = 0;
        if (folder != asked_folder) {
            const long answered = ::pathconf(folder.c_str(), _PC_NAME_MAX);
            asked_max = answered > 0 ? static_cast<std::size_t>(answered) : common_name_max;
            asked_folder = folder;
        }
        name_max = asked_max;
    }
    return name.size() <= name_max && folder.size() + 1 + name.size() < path_max;
}

std::filesystem::path to_fs_path(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

}  // namespace kelvad::platform
