#include "foundation/line_levels.h"

namespace kelvad {
namespace {

bool begins(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

bool ends(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool tells_of_error(std::string_view text) {
    return begins(text, "Error") || begins(text, "error: ");
}

}  // namespace

line_kind kind_of_line(std::string_view text) {
    constexpr line_level error = line_level::error, warning = line_level::warning,
                         information = line_level::information;
    // Each value the import could not read is in the log; its box, which names the first and
    // counts the others, is the one line that concerns a person.
    if (begins(text, "Error reading spectral value: ")) return {information, line_event::none};
    if (tells_of_error(text)) return {error, line_event::error};
    if (begins(text, "Input file moved to ")) return {error, line_event::moved_to_failed};
    if (begins(text, "Waiting: ")) return {warning, line_event::waiting};
    if (begins(text, "another Kelvad") && ends(text, " - this one waits"))
        return {warning, line_event::lock_waits};
    if (begins(text, "Resumed: ") || begins(text, "this Kelvad now serves "))
        return {information, line_event::resumed};
    if (begins(text, "health: ")) return {information, line_event::health};
    if (begins(text, "Kelvad ") && text.find(" started: program ") != std::string_view::npos)
        return {information, line_event::started};
    constexpr std::string_view box = "message box: ";
    if (begins(text, box)) {
        // A box waits for someone to answer it; headless it is answered at once, and its text
        // is still something a person has to read.
        if (tells_of_error(text.substr(box.size()))) return {error, line_event::error};
        return {warning, line_event::message_box};
    }
    return {information, line_event::none};
}

}  // namespace kelvad
