#pragma once
// The channels that plant monitoring reads beside the program's own log: the system's event log
// (Windows), and the service manager of a Linux service (systemd: the journal that receives
// standard output, and the notify socket that hears that the program is ready and alive).
// monitoring_win32.cpp and monitoring_posix.cpp implement them. None of them may ever make the
// program fail: a channel that is missing or refuses is passed over quietly.

#include <cstdint>
#include <string_view>

namespace kelvad::platform {

enum class event_type { error, warning, information };

// Adds the text to the Application event log under the source "Kelvad" (Windows; elsewhere
// nothing happens). The event id sorts the lines for the monitoring tools. Without a registered
// source the system still keeps the text, shown with a note.
void report_event(event_type type, std::uint16_t event_id, std::string_view text) noexcept;

// True when the process's standard output is the journal's stream: JOURNAL_STREAM names its
// device and inode, and a standard output redirected elsewhere (by a script in between) is not
// taken for the journal. Windows: false.
bool standard_output_is_journal() noexcept;

// Sends one state ("READY=1", "WATCHDOG=1") to the service manager's socket that NOTIFY_SOCKET
// names (a path, or an abstract name after '@'). False when there is none or the datagram was
// refused. Windows has no such service: false.
bool notify_service_manager(std::string_view state) noexcept;

}  // namespace kelvad::platform
