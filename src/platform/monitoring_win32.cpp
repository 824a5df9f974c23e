// The system's event log on Windows. There is no service manager for a window program of a
// logged-on user: the alive file stays its sign of life.

#include "platform/monitoring.h"

#include <windows.h>

#include <string>

#include "platform/win32_support.h"

namespace kelvad::platform {
namespace {

// The event source, opened at the first line and kept: the lines that go there are few, and a
// program that runs for months should not register anew for each.
HANDLE event_source() noexcept {
    static HANDLE source = nullptr;
    if (source == nullptr) source = RegisterEventSourceW(nullptr, L"Kelvad");
    return source;
}

WORD type_of(event_type type) {
    switch (type) {
        case event_type::error:
            return EVENTLOG_ERROR_TYPE;
        case event_type::warning:
            return EVENTLOG_WARNING_TYPE;
        case event_type::information:
            break;
    }
    return EVENTLOG_INFORMATION_TYPE;
}

// The longest text one event takes; a longer line is cut, its beginning says what it is about.
constexpr std::size_t longest_event_text = 31000;

}  // namespace

void report_event(event_type type, std::uint16_t event_id, std::string_view text) noexcept {
    try {
        const HANDLE source = event_source();
        if (source == nullptr) return;
        std::wstring wide = detail::widen(text);
        if (wide.size() > longest_event_text) wide.resize(longest_event_text);
        const wchar_t* strings[] = {wide.c_str()};
        ReportEventW(source, type_of(type), 0, event_id, nullptr, 1, 0, strings, nullptr);
    } catch (...) {
        // The log file has the line; the event log is an extra.
    }
}

bool standard_output_is_journal() noexcept {
    return false;
}

bool notify_service_manager(std::string_view) noexcept {
    return false;
}

}  // namespace kelvad::platform
