#pragma once
// The plan of a tick's hand-off, kept in the transfer folder while its outputs are renamed into
// place: each input with its size and time, and each of its outputs' temporary and final names.
// It reaches the disk before the first rename and goes once the inputs are deleted, so that a
// crash in between is completed at the next start: the outputs still under their temporary
// names are put in place, and the inputs whose outputs are all there are deleted. ORVEL then
// receives each result once, whatever step the crash cut.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kelvad {

// Not a result file's name: the cycle never takes it for one.
inline constexpr char hand_off_journal_name[] = "Kelvad.journal";

struct journal_output {
    std::string temporary;
    std::string target;
    bool replace = false;  // replaces an earlier file of the final name
    bool operator==(const journal_output&) const = default;
};

struct journal_entry {
    std::string input;  // the result file's name in the transfer folder
    platform::file_stamp stamp;
    std::vector<journal_output> outputs;  // in the order they are renamed
    bool operator==(const journal_entry&) const = default;
};

std::string journal_text(const std::vector<journal_entry>& entries);
// Nothing when the text is no whole journal.
std::optional<std::vector<journal_entry>> parse_journal(std::string_view text);

// The journal of the transfer folder `folder`.
std::string journal_path(const std::string& folder);
// Writes the plan so that it is on the disk under its name when this returns true; false with
// the system's reason.
bool write_journal(const std::string& folder, const std::vector<journal_entry>& entries,
                   std::string& why);
// Removes the journal (also true when there is none); false with the system's reason.
bool remove_journal(const std::string& folder, std::string& why);

// What completing a journal left by an interrupted hand-off did.
struct journal_completion {
    bool found = false;   // there was a journal
    bool removed = true;  // there is none any more; else `why` tells why it stays
    std::string why;
    std::vector<std::string> lines;  // to say
    // Inputs whose outputs are all in place but that could not be deleted: they must not be
    // converted again, only deleted.
    struct undeleted {
        std::string name;
        platform::file_stamp stamp;
        std::string why;
    };
    std::vector<undeleted> not_deleted;
};

// Completes the hand-off that the journal of `folder` describes, if there is one: an output
// whose temporary file is still there is renamed into place (an output without one was placed
// before the crash; a final name taken by another file is left to it, as the hand-off itself
// does); an input whose outputs are all placed is deleted when its size and time are still those
// of the journal; then the journal is removed. An output that cannot be placed keeps its input
// in the transfer folder, to be converted again.
journal_completion complete_journal(const std::string& folder);

}  // namespace kelvad
