// Files and folders on POSIX (Linux): search and listing, names, stamps, durable writes.

#include "platform/files.h"
#include "platform/posix_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// For a path that is there but is no plain file.
bool failed_not_plain(const struct stat& st) {
    return failed_with(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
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

// fsync, or the fault seam's "disk full" in its place; errno tells why when it fails.
bool flush_fd(int fd) {
    if (detail::fault_due(fault::step::flush)) {
        errno = ENOSPC;
        return false;
    }
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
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
        struct stat st {};
        if (::fstat(fd_.get(), &st) == 0) {
            device_ = st.st_dev;
            inode_ = st.st_ino;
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
    // Only while the name still refers to the file created here: if someone replaced it in
    // the meantime, their file stays.
    void remove() noexcept {
        fd_.reset();
        if (!pending_) return;
        pending_ = false;
        struct stat st {};
        if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
            ::unlink(path_.c_str());
        }
    }

    std::string path_;
    unique_fd fd_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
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
    if (::link(from.c_str(), to.c_str()) != 0) return failed_errno();
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        return failed_with(error);
    }
    return true;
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
    return file_stamp{static_cast<std::uint64_t>(st.st_size), nanoseconds_of(st.st_mtim)};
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
    std::vector<std::pair<dev_t, std::vector<const std::string*>>> systems;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return failed_errno();
        auto found = std::find_if(systems.begin(), systems.end(),
                                  [&](const auto& s) { return s.first == st.st_dev; });
        if (found == systems.end()) found = systems.insert(systems.end(), {st.st_dev, {}});
        found->second.push_back(&path);
    }
    for (const auto& [device, files] : systems) {
        const unique_fd fd = open_fd(*files.front(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
        if (!fd.valid()) return failed_errno();
        const int result = files.size() == 1 ? ::fsync(fd.get()) : ::syncfs(fd.get());
        if (result != 0) return failed_errno();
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
    if (::fstat(fd.get(), &st) != 0) {
        failed_errno();
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        failed_not_plain(st);
        return std::nullopt;
    }

    // The file may grow while it is read (its writer shares it); the size at opening is what
    // is taken.
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            failed_errno();
            return std::nullopt;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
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
    const long answered = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::size_t name_max =
        answered > 0 ? static_cast<std::size_t>(answered) : common_name_max;
    return name.size() <= name_max && folder.size() + 1 + name.size() < path_max;
}

std::filesystem::path to_fs_path(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

}  // namespace kelvad::platform
