#pragma once
// How much a line of the program concerns a person, judged from its text: the priority it gets
// in the journal and whether (and as what) it also goes to the system's event log. Both channels
// take it from here, so they always agree.

#include <cstdint>
#include <string_view>

namespace kelvad {

// The numbers are the journal's (syslog) priorities.
enum class line_level : int { error = 3, warning = 4, information = 6 };

// The event ids under which lines go to the event log, so that a monitoring tool can pick one
// kind of line without reading its text.
enum class line_event : std::uint16_t {
    none = 0,  // the line stays in the log and the journal
    started = 1,
    health = 2,
    resumed = 3,       // "Resumed: ...", and "this Kelvad now serves ..." after a wait
    waiting = 10,      // "Waiting: ..."
    lock_waits = 11,   // "another Kelvad ... serves ... - this one waits"
    message_box = 12,  // a box that waits for a person, or was answered for one
    error = 20,        // "Error ...", an error shown, a box that reports an error
    moved_to_failed = 21,
};

struct line_kind {
    line_level level = line_level::information;
    line_event event = line_event::none;
};

line_kind kind_of_line(std::string_view text);

}  // namespace kelvad
