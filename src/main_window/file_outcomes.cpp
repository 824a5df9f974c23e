// What becomes of a result file besides its conversion: the lines of a tick said once its
// hand-off is complete, the archive copy, the failed folder for what could not be converted
// without loss, the step left for a file that could not be deleted or moved, the transfer
// folder's lock, and the clean-up of what a crash left behind.

#include "foundation/calendar.h"
#include "foundation/durable_files.h"
#include "foundation/file_utils.h"
#include "intake/hand_off_journal.h"
#include "main_window/kelvad_Unit.h"
#include "platform/platform.h"

namespace kelvad {
namespace {

constexpr char sep = platform::path_separator;

std::string without_trailing_separator(std::string folder) {
    while (folder.size() > 1 && folder.back() == sep) folder.pop_back();
    return folder;
}

}  // namespace

void Tkelvad_main::report(const std::string& line) {
    hand_off_.say(line);
}

void Tkelvad_main::report(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) report(line);
}

void Tkelvad_main::complete_hand_offs() {
    const std::string taken_name = current_file_name;
    hand_off::reports told;
    told.kept = [this](const std::string& name, const std::string& why,
                       const platform::file_stamp& stamp, std::vector<std::string> after) {
        const std::string path = input_path + sep + name;
        readiness_.leave(name, leftover_step::delete_input, stamp, std::move(after));
        std::vector<std::string> say;
        readiness_.note(name,
                        "Error: " + path + " cannot be deleted - " + why +
                            " - its data is converted; it is only deleted, not converted again",
                        false, say);
        report(say);
    };
    told.wait = [this](const std::string& name, const hand_off::output_fault& fault) {
        const std::string folder = folder_of_path(fault.target);
        waits_.file_waits(name, folder);
        output_fault(folder, fault.reason);
    };
    told.placed = [this](const std::string& target) {
        std::vector<std::string> say;
        waits_.worked(folder_of_path(target), say);
        report(say);
    };
    std::vector<std::string> lines = hand_off_.commit(input_path, told);
    if (hand_off_.journal_left()) journal_pending_ = true;
    // The lines of the whole group go to the list and the log in one step.
    Message_board.add_lines(std::move(lines));
    current_file_name = taken_name;
}

void Tkelvad_main::complete_with(hand_off::completion rest) {
    // Whatever goes wrong while a file's outcome is made ends that file only: it is kept in
    // failed.
    hand_off_.complete_with(
        [this, rest = std::move(rest), name = current_file_name](
            const std::vector<placement>& placed) -> std::optional<std::vector<std::string>> {
            try {
                return rest(placed);
            } catch (const std::exception& error) {
                move_to_failed(name,
                               "Error: " + name + " could not be converted - " + error.what());
                return std::nullopt;
            }
        });
}

std::string Tkelvad_main::transfer_key() const {
    return without_trailing_separator(input_path);
}

void Tkelvad_main::output_fault(const std::string& folder, const std::string& reason) {
    std::vector<std::string> say;
    waits_.failed(
        folder,
        "Waiting: " + folder + " - " + reason + " - result files stay in the transfer folder",
        "Resumed: " + folder + " takes files again", say);
    report(say);
}

void Tkelvad_main::output_folder_missing(const std::string& folder) {
    std::vector<std::string> say;
    waits_.failed(
        folder, "Waiting: " + folder + " does not exist - result files stay in the transfer folder",
        "Resumed: " + folder + " is back", say);
    report(say);
}

bool Tkelvad_main::finish_interrupted_hand_off() {
    const journal_completion done = complete_journal(input_path);
    report(done.lines);
    for (const journal_completion::undeleted& input : done.not_deleted) {
        readiness_.leave(input.name, leftover_step::delete_input, input.stamp);
        std::vector<std::string> say;
        readiness_.note(input.name,
                        "Error: " + input_path + sep + input.name + " cannot be deleted - " +
                            input.why +
                            " - its data is converted; it is only deleted, not converted again",
                        false, say);
        report(say);
    }
    std::vector<std::string> say;
    if (!done.removed) {
        waits_.failed(transfer_key(),
                      "Waiting: " + journal_path(input_path) + " - " + done.why +
                          " - result files stay in the transfer folder",
                      "Resumed: " + transfer_key() + " takes files again", say);
        report(say);
        return false;
    }
    waits_.worked(transfer_key(), say);
    report(say);
    return true;
}

bool Tkelvad_main::claim_transfer_folder() {
    const std::string folder = without_trailing_separator(input_path);
    const transfer_lock::outcome outcome = lock_.take(input_path);
    std::vector<std::string> say;
    const bool serve =
        lock_reports_.after_take(outcome, lock_, folder, another_scanner_serves, say);
    report(say);
    if (!serve) {
        action_label.set_text(lock_reports::waiting_text(lock_, folder));
        return false;
    }
    if (outcome == transfer_lock::outcome::newly_held) {
        // The folder is ours: a hand-off an earlier scanner of it left unfinished is completed
        // first, then what it left behind can go.
        journal_pending_ = !finish_interrupted_hand_off();
        clean_up_after_crash();
        say.clear();
        readiness::restore_stranded_tests(input_path, say);
        report(say);
    }
    return true;
}

bool Tkelvad_main::retry_leftover_step() {
    const std::string path = input_file_path();
    const leftover_step step = readiness_.leftover_of(current_file_name, path);
    if (step == leftover_step::none) return false;
    if (step == leftover_step::delete_input) {
        if (!delete_durably(path)) return true;
    } else {
        std::string why;
        if (!try_move_to_failed(current_file_name, why)) return true;
    }
    report(readiness_.leftover_done(current_file_name));
    std::vector<std::string> say;
    readiness_.taken(current_file_name, path, say);
    report(say);
    report("_________________");
    report("");
    return true;
}

std::optional<std::size_t> Tkelvad_main::stage_archive_copy() {
    if (archive_day_folder().empty()) return std::nullopt;
    const std::string archive_root = orvel_path + "archive";
    const auto descend = [this](const std::string& level) {
        archive_path += sep + level;
        if (!ensure_folder(archive_path))
            action_label.set_text(archive_path + " could not be created!");
    };
    const civil_time today = civil_time_of(platform::local_now_ms());
    const std::string levels[] = {current_product, std::to_string(today.year),
                                  std::to_string(today.month), std::to_string(today.day), be_name};
    archive_path = archive_root;
    for (const std::string& level : levels) archive_path += sep + level;
    // The day's folder is there after its first file: one look instead of one per level.
    if (archive_path != day_folder_present_ && !platform::folder_exists(archive_path)) {
        archive_path = archive_root;
        for (const std::string& level : levels) descend(level);
    }
    day_folder_present_ = archive_path;
    // The copy is made of the bytes that were converted, so the archive holds what the scan
    // file was made from.
    return hand_off_.stage(archive_path + sep + current_file_name, input_bytes_, false);
}

void Tkelvad_main::show_file_box(const std::string& text) {
    // A file converted again because its outputs waited has had its box: it is not held up
    // for a minute at every try.
    const std::optional<platform::file_stamp> stamp = readiness_.last_stamp(current_file_name);
    const auto shown = boxed_.find(current_file_name);
    if (stamp && shown != boxed_.end() && shown->second == *stamp) return;
    if (stamp) boxed_[current_file_name] = *stamp;
    // The files before this one are handed off, and its own lines said, before a box that
    // may stand for a minute.
    complete_hand_offs();
    Message_board.add_lines(hand_off_.take_current_lines());
    show_file_message(text);
}

bool Tkelvad_main::try_move_to_failed(const std::string& name, std::string& why) {
    const std::optional<std::string> target =
        move_into_failed(input_path + sep + name, input_path + "failed", name, why);
    if (!target) return false;
    report("Input file moved to " + *target);
    ++health.failed;
    return true;
}

void Tkelvad_main::move_to_failed(const std::string& name, const std::string& reason) {
    report(reason);
    const std::string source = input_path + sep + name;
    std::optional<platform::file_stamp> stamp = platform::stamp_of(source);
    // Gone already; a file that cannot be looked at is not gone, and is known as the readiness
    // saw it.
    if (!stamp && platform::last_error().not_found) return;
    if (!stamp) stamp = readiness_.last_stamp(name);
    std::string why;
    if (try_move_to_failed(name, why)) return;
    readiness_.leave(name, leftover_step::move_to_failed, stamp ? *stamp : platform::file_stamp{});
    std::vector<std::string> say;
    readiness_.note(name, "Error: " + source + " cannot be moved to failed - " + why, false, say);
    report(say);
}

std::string Tkelvad_main::archive_day_folder() {
    const std::string archive_root = orvel_path + "archive";
    // Looked at once a tick: on a share every look is a round trip.
    if (archive_root != archive_looked_at_) {
        archive_present_ = platform::folder_exists(archive_root);
        archive_looked_at_ = archive_root;
        day_folder_present_.clear();
    }
    if (!archive_present_) return {};
    const civil_time today = civil_time_of(platform::local_now_ms());
    return archive_root + sep + current_product + sep + std::to_string(today.year) + sep +
           std::to_string(today.month) + sep + std::to_string(today.day) + sep + be_name;
}

void Tkelvad_main::clean_up_after_crash() {
    // The temporary files of an unfinished hand-off are part of its journal's plan.
    if (journal_pending_) return;
    std::vector<std::string> folders;
    if (input_path.size() > 1 && platform::folder_exists(input_path)) {
        folders.push_back(input_path);
        folders.push_back(input_path + "failed");
    }
    // The folders the imports write into: every measurement of the current product, today's
    // archive folder, the alive signals and the configuration beside the program.
    const std::string measurements =
        orvel_path + "database" + sep + "products" + sep + current_product + sep + "measurements";
    for (const auto& entry : platform::find_entries(measurements + sep + "*")) {
        if (!(entry.attributes & platform::attribute::directory) || entry.name == "." ||
            entry.name == "..")
            continue;
        folders.push_back(measurements + sep + entry.name + sep + "new");
    }
    const civil_time today = civil_time_of(platform::local_now_ms());
    folders.push_back(orvel_path + "archive" + sep + current_product + sep +
                      std::to_string(today.year) + sep + std::to_string(today.month) + sep +
                      std::to_string(today.day) + sep + be_name);
    folders.push_back(orvel_path + "live_signals");
    folders.push_back(program_file_path(""));
    remove_leftover_temporaries(folders);
}

}  // namespace kelvad
