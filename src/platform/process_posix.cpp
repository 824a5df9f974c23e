// The running process, its surroundings and the clocks on POSIX (Linux).

#include "platform/posix_support.h"
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace kelvad::platform {

// unique_fd, open_fd, failed_errno and the other helpers of posix_support.h.
using namespace detail;

std::uint32_t process_id() {
    // Asked for every temporary name; the program never forks.
    static const auto pid = static_cast<std::uint32_t>(::getpid());
    return pid;
}

void keep_freed_memory_for_reuse() {
#ifdef M_TRIM_THRESHOLD
    // Also fixes the size from which a block gets its own mapping at the allocator's default
    // (128 KB), which the trim threshold would otherwise let grow with the blocks seen.
    ::mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

footprint process_footprint() {
    footprint result;
    // /proc/self/statm: total and resident size in pages, then further counts. Its size shows
    // as 0, so it is read until its end.
    if (const unique_fd fd = open_fd("/proc/self/statm", O_RDONLY); fd.valid()) {
        char text[256] = {};
        std::size_t filled = 0;
        while (filled + 1 < sizeof text) {
            const ssize_t got = ::read(fd.get(), text + filled, sizeof text - 1 - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            filled += static_cast<std::size_t>(got);
        }
        unsigned long long total = 0, resident = 0;
        const long page = ::sysconf(_SC_PAGESIZE);
        if (std::sscanf(text, "%llu %llu", &total, &resident) == 2 && page > 0)
            result.resident_bytes = resident * static_cast<std::uint64_t>(page);
    }
    // One entry per open descriptor, the listing's own one left out.
    if (unique_dir dir(::opendir("/proc/self/fd")); dir) {
        const int own = ::dirfd(dir.get());
        std::uint32_t count = 0;
        while (const dirent* entry = ::readdir(dir.get())) {
            if (entry->d_name[0] == '.') continue;
            if (std::atoi(entry->d_name) == own) continue;
            ++count;
        }
        result.handles = count;
    }
    return result;
}

bool process_running(std::uint32_t pid) {
    // 0 and values beyond pid_t would address process groups, not one process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
        return false;
    }
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string program_file() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string program_base_name_of(const std::string& file_name) {
    return file_name;
}

std::string roaming_app_data_folder() {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home != nullptr && data_home[0] != '\0') return data_home;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/share";
    return {};
}

std::string create_system_temp_file() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string path = (tmpdir != nullptr && tmpdir[0] != '\0') ? tmpdir : "/tmp";
    if (path.back() != '/') path += '/';
    path += "scoXXXXXX";
    const unique_fd fd(::mkstemp(path.data()));
    if (!fd.valid()) return {};
    return path;
}

std::uint64_t random_seed() {
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::int64_t utc_now_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds_of(now);
}

std::int64_t local_now_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t seconds_ms =
        local_ms_of(now.tv_sec).value_or(std::int64_t{now.tv_sec} * 1000);
    return seconds_ms + now.tv_nsec / 1000000;
}

}  // namespace kelvad::platform
