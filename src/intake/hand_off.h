#pragma once
// The hand-off of one tick, shaped like a small transaction. While the tick converts its
// files, each file's outputs are staged under temporary names in their own folders and its
// lines are held. The commit then flushes the data of every output in one step (each by itself
// when that fails), checks that every output of a file is written whole, writes the tick's plan
// to the journal in the transfer folder, renames each file's outputs into place together or
// not at all, flushes each receiving folder once, deletes the inputs whose outputs are all in
// place, flushes the transfer folder, removes the journal, and only then gives the tick's lines,
// each file's together with its outcome, in the order the files were taken. A file whose
// outputs cannot all be put in place for a reason of its environment keeps its input, which is
// converted again later; what a crash cuts short the journal completes at the next start.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/durable_files.h"
#include "platform/platform.h"

namespace kelvad {

class hand_off {
  public:
    // The rest of a file's import once its outputs are in place: it gets how each was placed
    // (in the order staged; a placement fails only where the final name was taken by another
    // file) and gives the lines to say once the input is deleted, or nothing when the input
    // stays (kept in the failed folder).
    using completion =
        std::function<std::optional<std::vector<std::string>>(const std::vector<placement>&)>;
    // Told of an input whose outputs are in place but which could not be deleted: it must not
    // be converted again, only deleted. Its lines said so far stay open for the reason.
    using not_deleted = std::function<void(const std::string& name, const std::string& why,
                                           const platform::file_stamp& stamp,
                                           std::vector<std::string> lines_after)>;
    // An output that could not be put in place for a reason of the environment: the file's
    // input stays, its other outputs are taken back, and its lines so far are dropped (they are
    // said when it is converted again). What is said here stands for the file.
    struct output_fault {
        std::string target;  // the output's final name (the journal's for a journal that failed)
        std::string reason;  // the system's text
    };
    using waits = std::function<void(const std::string& name, const output_fault& fault)>;
    // Told of every output put in place (and of the journal once it is written): that folder
    // works.
    using placed_in = std::function<void(const std::string& target)>;
    struct reports {
        not_deleted kept;
        waits wait;
        placed_in placed;
    };

    hand_off() = default;
    hand_off(const hand_off&) = delete;
    hand_off& operator=(const hand_off&) = delete;
    ~hand_off();  // rolls back what was not committed

    // A line of the tick: it belongs to the file being converted or completed, else it keeps
    // its place between the files.
    void say(const std::string& line);

    // The file `name` (its input at `input_path`, of that size and time) is being converted:
    // what is staged and said until end_file belongs to it.
    void begin_file(const std::string& name, const std::string& input_path,
                    const platform::file_stamp& stamp);
    // Writes an output of the current file under its temporary name beside `target`; its
    // number in the placements. Outputs are renamed in the order staged: stage the one that
    // ORVEL reads last, so that no file it may have taken ever needs to be taken back.
    std::size_t stage(const std::string& target, std::string_view bytes, bool replace);
    // The first output of the current file that could not be written, or nothing.
    const staged_output* unwritten() const;
    void complete_with(completion rest);
    // Nothing is left to place: the input is deleted at the commit and then these are said.
    void succeed(std::vector<std::string> lines_after_delete);
    // The current file's outputs are dropped (its input went to the failed folder).
    void abandon();
    // The current file's outputs and lines are dropped: its input stays to be converted again.
    // Lines said after this stand for it.
    void wait();
    void end_file();
    // The current file is not taken after all (it changed while it was read): nothing of it is
    // kept but the lines said, and its input stays as it is.
    void forget_file();

    // Completes every file ended so far and gives the lines held, in order; the journal and the
    // inputs lie in `input_folder`.
    std::vector<std::string> commit(const std::string& input_folder, const reports& told);
    // The last commit could not remove its journal: it is completed before anything else.
    bool journal_left() const { return journal_left_; }
    // The lines said so far of the file being converted (for a box it raises: the operator
    // reads what came before it first).
    std::vector<std::string> take_current_lines();
    // Removes the temporary files of every output that was not put in place.
    void rollback();

  private:
    struct file {
        std::string name;  // empty: lines said between files, no file of their own
        std::string input;
        platform::file_stamp stamp;
        std::vector<std::string> lines;
        std::vector<staged_output> outputs;
        completion rest;
        std::optional<std::vector<std::string>> success;  // delete the input, then say these
        bool deleted = false;
        bool stays = false;  // the input stays for a fault of the environment
    };
    void fail_file(file& f, const output_fault& fault, const waits& on_wait);
    bool place_all(file& f, std::vector<placement>& placed, const waits& on_wait);
    void delete_input_of(file& f, const not_deleted& kept);
    static void rollback_files(std::vector<file>& files);

    std::vector<file> files_;      // ended, in the order taken
    std::optional<file> current_;  // being converted
    file* completing_ = nullptr;   // whose outcome is said now
    bool journal_left_ = false;
};

// Moves a result file, unchanged, into `failed_folder` (created when missing) under its own
// name, or with a numeric prefix when that is taken: an earlier file is never replaced. The
// path it went to; nothing with the system's reason when it cannot.
std::optional<std::string> move_into_failed(const std::string& source,
                                            const std::string& failed_folder,
                                            const std::string& name, std::string& why);

// Removes the program's temporary files that a crash left in these folders and that no running
// program owns.
void remove_leftover_temporaries(const std::vector<std::string>& folders);

}  // namespace kelvad
