#pragma once
// The running process and what surrounds it: its id and footprint, the allocator's keeping of
// freed memory, other processes, the program's own file, the user's data folder, a temporary
// file, a random seed and the clocks. process_win32.cpp and process_posix.cpp implement them.

#include <cstdint>
#include <optional>
#include <string>

namespace kelvad::platform {

std::uint32_t process_id();

// What the running process holds of the system, for watching a program that runs for months.
// Figures the system does not give stay absent.
struct footprint {
    std::optional<std::uint64_t> resident_bytes;  // working set / resident set
    std::optional<std::uint32_t> handles;         // kernel handles / open file descriptors
    std::optional<std::uint32_t> gdi_objects;     // Windows only
    std::optional<std::uint32_t> user_objects;    // Windows only
};
footprint process_footprint();
// The import claims and frees the same few megabytes every second (a tick's outputs are held
// until they are flushed together). Handing them back to the system at each tick costs a page
// fault per page when they are claimed again; this keeps up to 16 MB of freed memory for reuse.
// Where the allocator keeps freed memory anyway (Windows), nothing is changed.
void keep_freed_memory_for_reuse();
// True when a process of that id runs on this machine.
bool process_running(std::uint32_t pid);

// This computer's name as the network knows it (POSIX: gethostname; Windows: the DNS host
// name, else the NetBIOS name); empty when the system gives none.
std::string host_name();

std::string program_file();  // full path of the running program
// Program base name of a program file name (without folder): Windows drops the last four
// characters (".exe"); POSIX executables carry no extension, so the name stays whole.
std::string program_base_name_of(const std::string& file_name);
std::string roaming_app_data_folder();  // empty when the system has none for the user
// Creates a new empty file with the prefix "sco" in the system temporary folder; its full path,
// or empty when that fails.
std::string create_system_temp_file();
std::uint64_t random_seed();

// The present in nanoseconds since 1970-01-01 UTC, the time of a file_stamp (files.h).
std::int64_t utc_now_ns();
// Local wall-clock time, in milliseconds since 1970-01-01 00:00 local time.
std::int64_t local_now_ms();

}  // namespace kelvad::platform
