#pragma once
// The program's window: device map, current product and output folders, the result file
// cycle, the traverse import into scan files and the plate import into xy files.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conversion/result_conversion.h"
#include "foundation/durable_files.h"
#include "foundation/sprachen.h"
#include "intake/hand_off.h"
#include "intake/output_waits.h"
#include "intake/readiness.h"
#include "intake/transfer_lock.h"
#include "platform/platform.h"
#include "scanner/fs_scanner_main_unit.h"

namespace kelvad {

// What the cycle has done since the start, for the health line.
struct health_counts {
    std::uint64_t traverse = 0;  // traverse results processed
    std::uint64_t plate = 0;     // plate results converted
    std::uint64_t unknown = 0;   // files of no known kind deleted
    std::uint64_t failed = 0;    // inputs moved to the failed folder
};

// One line of fixed form that monitoring reads from the log:
//   health: since start 123 traverse, 45 plate, 6 unknown, 2 failed; waiting 7, oldest 12 s;
//   memory 23.4 MB, handles 31, gdi 12, user 9
// (on one line). Figures the system does not give are left out with their key.
std::string health_line(const health_counts& counts, std::size_t waiting, std::int64_t oldest_s,
                        const platform::footprint& footprint);

inline constexpr std::uint32_t default_health_interval_s = 3600;

class Tkelvad_main : public TFS_scanner_main {
  public:
    explicit Tkelvad_main(ui::toolkit& tk);
    ~Tkelvad_main() override;

    void timer_action() override;
    void compose_total_output_path() override;
    void set_new_product() override;
    void initialize_sc_data() override;

    void FormCreate();
    // Logs the last health line, then the shutdown of the scanner window.
    void FormDestroy();
    void health_timerTimer();

    // Writes the health line to the log: the counts since start, the result files waiting now
    // (one listing of the transfer folder) and what the process holds of the system.
    void log_health();

    std::string output_path(const std::string& measurement_name);
    static std::string base_product_name(const std::string& product);
    void restore_base_product();

    bool file_is_ready(const std::string& path);
    static result_kind result_file_kind(const std::string& file_name);
    void handle_result_file();
    void discard_unknown_file();
    void import_ongq_result();
    void import_o3p_result();

    // Completes the hand-off of every file of this tick whose outputs are written (see
    // hand_off::commit) and says their lines. Runs at the end of every tick and before a box
    // holds the line.
    void complete_hand_offs();

    // Appends one line to the message list (whose lines also go to the log). Lines said during
    // a tick are held by its hand-off and said together with each file's outcome.
    void report(const std::string& line);

    // Removes the program's own temporary files that a crash left and no running import owns.
    // (Result files left under their readiness-test name are put back at every tick.) Runs when
    // the transfer folder is taken, again half a minute after the start (a crash's files are
    // young at an immediate restart) and with every health line.
    void clean_up_after_crash();
    // The time after the start at which the clean-up runs a second time.
    static constexpr std::chrono::seconds second_clean_up_after{30};

    // What the cycle knows of the result files from one tick to the next.
    readiness& file_readiness() { return readiness_; }
    // The outputs that wait for their environment.
    output_waits& waiting_outputs() { return waits_; }

    std::unique_ptr<sprachen> device_map;
    health_counts health;
    // State of one tick of the cycle.
    bool file_busy = false;
    std::string scan_name;

    ui::label Label2;
    ui::text_list Message_board;
    ui::text_list Memo1;
    // Ticks the health line; its interval is set before the start-up (one hour by default).
    ui::timer health_timer;

  private:
    std::string input_file_path() const;
    std::string current_product_folder() const;
    // True when a folder the tick needs is there. A missing one is said once in the message list
    // ("Waiting: ..."), and end_folder_wait says once that the tick goes on again.
    bool folder_present(const std::string& folder);
    void end_folder_wait();
    // Takes the transfer folder's lock; false when another scanner serves it.
    bool claim_transfer_folder();
    // Takes the ready files of the listing in order, at most 31.
    void take_files(platform::file_listing& listing);
    // False when the file is known to need an output that waits and may not be tried yet: it is
    // passed over without being read.
    bool may_take(const std::string& name);
    // Completes the hand-off a crash (or a journal that could not be removed) left in the
    // transfer folder; false while it cannot be completed.
    bool finish_interrupted_hand_off();
    // The transfer folder as a waiting output (its journal) and the key of its listing.
    std::string transfer_key() const;
    // An output folder failed for a reason of the environment: the wait is said once.
    void output_fault(const std::string& folder, const std::string& reason);
    // The folder that receives an output of a plate result is missing.
    void output_folder_missing(const std::string& folder);
    // The archive day folder of the current product and BE, or empty without an archive.
    std::string archive_day_folder();
    // A step left from an earlier tick (delete, move to failed) is tried again; true when the
    // file had one, so that it is not converted a second time.
    bool retry_leftover_step();
    // Reads the input whole into line_list; false (and the file sent to failed) when it is too
    // large or cannot be read.
    bool load_input();
    // Writes the archive copy of the input from the bytes that were converted (when ORVEL has
    // an archive); its number among the current file's outputs.
    std::optional<std::size_t> stage_archive_copy();
    // The rest of the current file's import once its outputs are in place; a fault in it sends
    // the input to failed.
    void complete_with(hand_off::completion rest);
    // A box that a result file raises: what came before it is said first.
    void show_file_box(const std::string& text);
    // Moves the input file `name`, unchanged, into the "failed" folder of the input folder and
    // says why and where it went.
    void move_to_failed(const std::string& name, const std::string& reason);
    bool try_move_to_failed(const std::string& name, std::string& why);
    // Says the lines a module handed back.
    void report(const std::vector<std::string>& lines);

    readiness readiness_;
    output_waits waits_;
    hand_off hand_off_;
    bool journal_pending_ = false;  // a journal in the transfer folder is still to be completed
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    bool second_clean_up_done_ = false;
    // Files whose box was shown (by size and time) and whose outputs have not gone through yet.
    std::map<std::string, platform::file_stamp, std::less<>> boxed_;
    transfer_lock lock_;
    lock_reports lock_reports_;
    std::string input_bytes_;
    std::string transfer_folder_looked_at_;  // whose file system the readiness knows
    // What this tick found of the archive (looked at once a tick).
    std::string archive_looked_at_;
    bool archive_present_ = false;
    std::string day_folder_present_;
    std::string missing_folder_;         // the missing folder the cycle waits for, as reported
    std::string missing_folder_reason_;  // and what was said of it
};

// The ORVEL database below its folder (`orvel_path` ends in a separator): the folder whose one
// file names the current product, that product (empty when the folder holds no file or is
// missing), and the folder of a product and a measurement that receives its files (without a
// separator at its end).
std::string current_product_folder_of(const std::string& orvel_path);
std::string current_product_in(const std::string& orvel_path);
std::string measurement_output_folder(const std::string& orvel_path, const std::string& product,
                                      const std::string& measurement);

}  // namespace kelvad
