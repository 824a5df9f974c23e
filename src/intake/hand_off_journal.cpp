/*
 * Writes, reads and replays the hand-off journal. The text is a fixed first line, then one "input"
 * line per entry followed by that entry's "output" lines, then "end", with tab-separated and
 * escaped fields. parse_journal accepts only text that runs whole through "end", so a cut-short
 * journal gives nothing. write_journal places the text with put_in_place and counts it as written
 * only when its folder was flushed too. At start complete_journal replays the plan: it renames
 * outputs still under temporary names, deletes inputs whose outputs are all placed, flushes each
 * receiving folder once, and then removes the journal.
 */
#include "intake/hand_off_journal.h"

#include <algorithm>
#include <charconv>

#include "foundation/durable_files.h"
#include "foundation/file_utils.h"

namespace kelvad {
namespace {

// parse_journal rejects a journal whose first line is anything else.
constexpr std::string_view first_line = "Kelvad hand-off 1";
constexpr std::string_view last_line = "end";

// Names may hold anything but a zero on some systems: the separators of the journal's lines
// and fields are written as %xx.
std::string escaped(std::string_view text) {
    // '%' is escaped as well, so every '%' in the text starts an escape and unescaped reads it
    // back exactly; "a\tb%" becomes "a%09b%25".
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '%':
                out += "%25";
                break;
            case '\t':
                out += "%09";
                break;
            case '\n':
                out += "%0A";
                break;
            case '\r':
                out += "%0D";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Gives nothing when a '%' lacks two hex digits after it. For "%4" the size is 2 and i + 2 >= 2
// holds, so the escape is rejected; "%41" gives 65, which is 'A', and i then skips the two digits.
std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        unsigned value = 0;
        if (i + 2 >= text.size()) return std::nullopt;
        const auto [end, error] =
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        if (error != std::errc() || end != text.data() + i + 3) return std::nullopt;
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

// There is always at least one field: an empty line gives {""}, so parse_journal may read
// fields[0] without a check, and "a\tb" gives {"a", "b"}.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

// The whole text must be a number, so "12x" fails because from_chars stops before the 'x'.
template <typename Number>
bool number_of(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

// One input with two outputs gives five lines: the first line, "input", two "output" lines and
// "end". Each line ends in '\n', which parse_journal requires.
std::string journal_text(const std::vector<journal_entry>& entries) {
    std::string text(first_line);
    text += '\n';
    for (const journal_entry& entry : entries) {
        text += "input\t" + escaped(entry.input) + '\t' + std::to_string(entry.stamp.size) + '\t' +
                std::to_string(entry.stamp.modified_ns) + '\n';
        for (const journal_output& output : entry.outputs)
            text += std::string("output\t") + (output.replace ? "replace" : "keep") + '\t' +
                    escaped(output.temporary) + '\t' + escaped(output.target) + '\n';
    }
    text += last_line;
    text += '\n';
    return text;
}

std::optional<std::vector<journal_entry>> parse_journal(std::string_view text) {
    std::vector<journal_entry> entries;
    bool started = false, ended = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // A last line without its '\n' means the write was interrupted.
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        // Any line after "end" makes the text no whole journal.
        if (ended) return std::nullopt;
        if (!started) {
            if (line != first_line) return std::nullopt;
            started = true;
            continue;
        }
        if (line == last_line) {
            ended = true;
            continue;
        }
        const std::vector<std::string_view> fields = fields_of(line);
        if (fields[0] == "input" && fields.size() == 4) {
            journal_entry entry;
            const std::optional<std::string> name = unescaped(fields[1]);
            if (!name || !number_of(fields[2], entry.stamp.size) ||
                !number_of(fields[3], entry.stamp.modified_ns))
                return std::nullopt;
            entry.input = *name;
            entries.push_back(std::move(entry));
        } else if (fields[0] == "output" && fields.size() == 4 && !entries.empty() &&
                   (fields[1] == "replace" || fields[1] == "keep")) {
            const std::optional<std::string> temporary = unescaped(fields[2]);
            const std::optional<std::string> target = unescaped(fields[3]);
            if (!temporary || !target) return std::nullopt;
            entries.back().outputs.push_back({*temporary, *target, fields[1] == "replace"});
        } else {
            return std::nullopt;
        }
    }
    if (!ended) return std::nullopt;
    return entries;
}

// Trailing separators are dropped but a lone root separator is kept, so "/data//" gives
// "/data/Kelvad.journal".
std::string journal_path(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == platform::path_separator) path.pop_back();
    return path + platform::path_separator + hand_off_journal_name;
}

bool write_journal(const std::string& folder, const std::vector<journal_entry>& entries,
                   std::string& why) {
    const placement placed = put_in_place(journal_path(folder), journal_text(entries), true);
    // A journal whose folder could not be flushed may vanish with a power loss; then the plan it
    // guards must not start either.
    if (placed && placed.failed_step == placement_step::none) return true;
    why = placed.reason;
    // When the rename worked but a later step failed, the journal lies under its name and is
    // removed. The caller gets false in both cases and must not start the plan.
    if (placed) {
        std::string ignored;
        remove_journal(folder, ignored);
    }
    return false;
}

bool remove_journal(const std::string& folder, std::string& why) {
    if (platform::delete_file(journal_path(folder))) return true;
    const platform::os_error error = platform::last_error();
    // A journal that is already missing counts as removed.
    if (error.not_found) return true;
    why = error.text;
    return false;
}

journal_completion complete_journal(const std::string& folder) {
    journal_completion done;
    const std::string path = journal_path(folder);
    const std::optional<std::string> text = platform::read_file_bytes(path);
    if (!text) {
        const platform::os_error error = platform::last_error();
        if (error.not_found) return done;
        // The journal cannot be read for a reason other than absence: it counts as found, it is
        // not removed, and the reason is handed back.
        done.found = true;
        done.removed = false;
        done.why = error.text;
        return done;
    }
    done.found = true;
    const std::optional<std::vector<journal_entry>> entries = parse_journal(*text);
    if (!entries) {
        // Written whole under a temporary name and renamed: a journal that is not whole was not
        // made by a hand-off, and no output was renamed after it.
        done.lines.push_back("Error: " + path + " is no whole hand-off journal - removed");
    }
    std::vector<std::string> flushed_folders;
    bool deleted_any = false;
    // A journal that fails to parse replays no entry, but it is still removed at the end.
    for (const journal_entry& entry : entries ? *entries : std::vector<journal_entry>{}) {
        bool complete = true;
        for (const journal_output& output : entry.outputs) {
            // The temporary file still exists, so this output was not yet renamed.
            const bool pending = platform::stamp_of(output.temporary).has_value();
            if (!pending) {
                // Renamed before the interruption (and maybe taken by ORVEL since); a file that
                // cannot even be looked at is not known to be placed.
                if (!platform::last_error().not_found) complete = false;
                continue;
            }
            // Once an earlier output of this entry is not known to be placed, the later
            // temporaries are deleted rather than renamed, and the input stays to be converted
            // again.
            if (!complete) {
                platform::delete_file(output.temporary);
                continue;
            }
            const bool renamed = output.replace
                                     ? platform::replace_file(output.temporary, output.target)
                                     : platform::rename_no_replace(output.temporary, output.target);
            if (renamed) {
                flushed_folders.push_back(folder_of_path(output.target));
                continue;
            }
            const platform::os_error error = platform::last_error();
            // The temporary file is deleted whether or not the failure stops the entry.
            platform::delete_file(output.temporary);
            // A final name taken by another file keeps that file, as the hand-off does.
            if (!output.replace && error.name_taken) continue;
            complete = false;
        }
        if (!complete) continue;
        const std::string input = join_path(folder, entry.input);
        const std::optional<platform::file_stamp> stamp = platform::stamp_of(input);
        // Only an input whose size and time equal those recorded in the journal is deleted.
        if (!stamp || !(*stamp == entry.stamp)) continue;  // gone, or another file by that name
        if (platform::delete_file(input)) {
            deleted_any = true;
            done.lines.push_back("Completed " + input + " after an interrupted hand-off");
        } else {
            // The input is handed back to be deleted later, not converted again.
            done.not_deleted.push_back({entry.input, *stamp, platform::last_error().text});
        }
    }
    // Sorting and removing duplicates flushes each folder once; three outputs in two folders give
    // two flushes.
    std::sort(flushed_folders.begin(), flushed_folders.end());
    flushed_folders.erase(std::unique(flushed_folders.begin(), flushed_folders.end()),
                          flushed_folders.end());
    for (const std::string& placed_in : flushed_folders) platform::flush_folder(placed_in);
    // The transfer folder is flushed only when an input was deleted from it, and this happens
    // before the journal goes.
    if (deleted_any) platform::flush_folder(folder_of_path(path));
    done.removed = remove_journal(folder, done.why);
    return done;
}

}  // namespace kelvad
