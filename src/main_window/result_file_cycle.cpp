// The result file cycle: every tick takes the ready "*.csv" files of the transfer folder one at
// a time, and the traverse import turns each traverse result into a scan file.

#include <algorithm>
#include <cstdlib>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include <cmath>
#include <new>

#include "foundation/durable_files.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "main_window/kelvad_Unit.h"
#include "platform/platform.h"
#include "scan_record/scan_data.h"

namespace kelvad {
namespace {

constexpr char sep = platform::path_separator;
constexpr int most_passes_per_tick = 31;
// A traverse result of this size would describe a scan far past the largest scan file; it is
// refused before it is read.
constexpr std::uint64_t largest_result_file = 1ull << 30;

// Re-enables Timer1 when the tick ends, however it ends.
class timer_enabler {
  public:
    explicit timer_enabler(ui::timer& t) : timer_(t) {}
    ~timer_enabler() { timer_.set_enabled(true); }
    timer_enabler(const timer_enabler&) = delete;
    timer_enabler& operator=(const timer_enabler&) = delete;

  private:
    ui::timer& timer_;
};

}  // namespace

std::string Tkelvad_main::input_file_path() const {
    return input_path + sep + current_file_name;
}

void Tkelvad_main::timer_action() {
    Timer1.set_enabled(false);
    timer_enabler enable_at_end(Timer1);
    Timer1.set_interval(1000);
    file_mask = "*.csv";
    file_busy = false;
    scan_name.clear();
    archive_looked_at_.clear();

    try {
        compose_total_output_path();
        // An empty input edit composes to the bare root of the drive: never a transfer folder.
        if (input_path.size() == 1 && input_path[0] == sep) return complete_hand_offs();
        if (!folder_present(input_path) || !claim_transfer_folder()) return complete_hand_offs();
        if (readiness_.take_stranded_test()) {
            std::vector<std::string> say;
            readiness::restore_stranded_tests(input_path, say);
            report(say);
        }
        if (!folder_present(total_output_path)) return complete_hand_offs();
        end_folder_wait();
        waits_.begin_tick();
        if (journal_pending_) {
            if (!waits_.may_try(transfer_key()) || !finish_interrupted_hand_off())
                return complete_hand_offs();
        }
        if (!second_clean_up_done_ &&
            std::chrono::steady_clock::now() - started_ >= second_clean_up_after) {
            second_clean_up_done_ = true;
            clean_up_after_crash();
        }

        // One listing a tick, put in order only as far as files are taken: a backlog of many
        // thousand files costs the tick no more than listing them. A file that is not ready is
        // passed over, so that one stuck file never holds back the files behind it.
        readiness_.quiet_period_s = quiet_period;
        if (input_path != transfer_folder_looked_at_) {
            // On a share the writer test cannot see another PC's writer: the quiet period
            // decides, and sizes and times are read through a handle (a path's are cached).
            readiness_.writer_test_decides =
                platform::file_system_of(input_path).kind == platform::file_system_kind::local;
            transfer_folder_looked_at_ = input_path;
        }
        const std::string listing_key = "listing " + transfer_key();
        if (!waits_.may_try(listing_key)) return complete_hand_offs();
        platform::file_listing listing(input_path + file_mask);
        std::vector<std::string> say;
        if (!listing.complete()) {
            // What is known of the files stays: a folder that cannot be read is no empty one.
            waits_.failed(listing_key,
                          "Waiting: " + transfer_key() + " cannot be listed - " +
                              listing.error().text + " - result files stay in the transfer folder",
                          "Resumed: " + transfer_key() + " can be listed again", say);
            report(say);
            return complete_hand_offs();
        }
        waits_.worked(listing_key, say);
        readiness_.look_at(input_path, listing.names(), say);
        report(say);
        if (listing.size() == 0) {
            action_label.set_text("No files to process ...");
            return complete_hand_offs();
        }
        action_label.set_text("Number of files to process: " + std::to_string(listing.size()));
        Timer1.set_enabled(false);
        take_files(listing);
    } catch (...) {
        // What was converted before the fault is handed off all the same.
        complete_hand_offs();
        throw;
    }
    complete_hand_offs();
}

void Tkelvad_main::take_files(platform::file_listing& listing) {
    int taken = 0;
    std::string name;
    while (taken < most_passes_per_tick && listing.next(name)) {
        current_file_name = name;
        action_label.set_text(current_file_name);
        const std::string path = input_file_path();
        if (retry_leftover_step()) {
            process_pending_events();
            continue;
        }
        // Without a journal no file can be handed off: the tick takes no more.
        if (!waits_.may_try(transfer_key())) break;
        if (!may_take(current_file_name)) continue;
        if (file_is_ready(path)) {
            action_label.set_text("");
            std::vector<std::string> say;
            readiness_.taken(current_file_name, path, say);
            report(say);
            handle_result_file();
            ++taken;
        } else {
            action_label.set_text(path + " could not be copied - the file is open");
        }
        process_pending_events();
    }
}

bool Tkelvad_main::may_take(const std::string& name) {
    // A plate result's output is known once it was read; a traverse result's before.
    const std::string known = waits_.output_of(name);
    if (!known.empty() && !waits_.may_try(known)) return false;
    if (result_file_kind(name) != result_kind::ongq_traverse_result) return true;
    const std::string archive = archive_day_folder();
    return waits_.may_try(total_output_path) && (archive.empty() || waits_.may_try(archive));
}

bool Tkelvad_main::file_is_ready(const std::string& path) {
    std::vector<std::string> say;
    const readiness_decision decision =
        readiness_.decide(current_file_name, path, minimum_file_age, say);
    report(say);
    file_busy = decision.busy;
    return decision.verdict == readiness_verdict::take;
}

result_kind Tkelvad_main::result_file_kind(const std::string& file_name) {
    return kelvad::result_file_kind(file_name);
}

void Tkelvad_main::handle_result_file() {
    // Whatever goes wrong with one file ends that file's handling only: it is kept in failed
    // and the cycle goes on with the next.
    const std::string name = current_file_name;
    const auto give_up = [this, &name](const std::string& why) {
        hand_off_.abandon();
        move_to_failed(name, "Error: " + name + " could not be converted - " + why);
    };
    waits_.forget_file(name);
    const std::optional<platform::file_stamp> stamp = readiness_.last_stamp(name);
    hand_off_.begin_file(name, input_file_path(), stamp ? *stamp : platform::file_stamp{});
    try {
        switch (result_file_kind(current_file_name)) {
            case result_kind::unknown:
                discard_unknown_file();
                break;
            case result_kind::o3p_plate_result:
                import_o3p_result();
                break;
            case result_kind::ongq_traverse_result:
                import_ongq_result();
                break;
        }
    } catch (const std::bad_alloc&) {
        give_up("not enough memory");
    } catch (const std::exception& error) {
        give_up(error.what());
    }
    input_bytes_.clear();
    input_bytes_.shrink_to_fit();
    // A file that was not read (an unknown kind) is closed before its hand-off.
    readiness_.take_opened(name);
    hand_off_.end_file();
}

void Tkelvad_main::discard_unknown_file() {
    report("Unknown file type: " + current_file_name);
    report("File deleted: " + current_file_name);
    ++health.unknown;
    hand_off_.succeed({});
}

bool Tkelvad_main::load_input() {
    const std::string path = input_file_path();
    // What the readiness test saw of the file when it decided to take it.
    const std::optional<platform::file_stamp> looked = readiness_.last_stamp(current_file_name);
    // Only a plain file is read: a link placed in the transfer folder is never followed.
    // Read through what the writer test opened, where it kept the file open.
    std::optional<platform::result_file> file = platform::read_result_file(
        path, largest_result_file, readiness_.take_opened(current_file_name));
    if (!file) {
        move_to_failed(current_file_name,
                       "Error: " + path + " cannot be read - " + platform::last_error().text);
        return false;
    }
    if (file->too_large) {
        move_to_failed(current_file_name, "Error: " + current_file_name +
                                              " is too large to convert (" +
                                              std::to_string(file->opened.size) + " bytes)");
        return false;
    }
    if (file->changed_while_read() || (looked && file->opened != *looked)) {
        // It changed since the look or while it was read: a writer is still at it.
        hand_off_.forget_file();
        std::vector<std::string> say;
        readiness_.changed(current_file_name, path, say);
        report(say);
        return false;
    }
    input_bytes_ = std::move(file->bytes);
    *line_list = split_lines(input_bytes_);
    return true;
}

void Tkelvad_main::import_ongq_result() {
    if (!load_input()) return;
    const traverse_conversion converted =
        convert_traverse(current_file_name, *line_list, spectrum_points, *sc_data);
    scan_name = converted.scan_name;
    if (converted.positions_read) restore_base_product();
    // Values that do not parse keep what the cell held; each goes to the log, and one box per
    // file says so, so that a damaged file cannot hold the line with thousands.
    for (const std::string& line : converted.log_lines) log_line(line);
    if (converted.fault) return move_to_failed(current_file_name, converted.fault->text);
    if (converted.box) show_file_box(*converted.box);
    const bool write_scan = converted.write_scan;

    // The archive copy is put in place before the scan file: a scan file that ORVEL may have
    // taken is never taken back.
    const std::optional<std::size_t> archive = stage_archive_copy();
    std::string target;
    std::optional<std::size_t> scan;
    if (write_scan) {
        std::string name = scan_name;
        if (!name.empty() &&
            (!is_safe_file_name(name) || !platform::name_fits(total_output_path, name + ".scn"))) {
            report("Scan name \"" + name +
                   "\" is no plain file name - the scan file is named "
                   "after the input file");
            name.clear();
        }
        if (name.empty()) name = current_file_name.substr(0, current_file_name.size() - 4);
        target = total_output_path + sep + name + ".scn";
        // Replaces an earlier scan of the same name; a link there is replaced, not followed.
        scan = hand_off_.stage(target, sc_data->scan_file_bytes(), true);
    }
    if (const staged_output* unwritten = hand_off_.unwritten()) {
        const std::string folder = folder_of_path(unwritten->target), why = unwritten->reason;
        hand_off_.wait();
        return output_fault(folder, why);
    }
    complete_with([this, archive, archived = archive_path + sep + current_file_name,
                   name = current_file_name](const std::vector<placement>& placed)
                      -> std::optional<std::vector<std::string>> {
        // The same file archived earlier today: its data is there already.
        if (archive && placed[*archive].name_taken)
            action_label.set_text("Error renaming file " + placed[*archive].temporary + " to " +
                                  archived);
        boxed_.erase(name);
        ++health.traverse;
        return std::vector<std::string>{"Processed ONGQ result: " + name};
    });
}

}  // namespace kelvad
