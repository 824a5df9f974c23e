#pragma once
// The hand-off of one tick, shaped like a small transaction. While the tick converts its
// files, each file's outputs are staged under temporary names in their own folders and its
// lines are held. The commit then flushes the data of every output in one step, renames each
// into place, flushes each receiving folder once, deletes the inputs whose outputs are all in
// place, flushes the transfer folder, and only then gives the tick's lines, each file's together
// with its outcome, in the order the files were taken. What cannot be completed is rolled back:
// its temporary files go and its input stays. A crash anywhere leaves the inputs in place.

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
    // The rest of a file's import once the data of its outputs is on the disk: it puts them in
    // place (place) and gives the lines to say once the input is deleted, or nothing when the
    // input stays (kept in the failed folder).
    using completion = std::function<std::optional<std::vector<std::string>>()>;
    // Told of an input whose outputs are in place but which could not be deleted: it must not
    // be converted again, only deleted. Its lines said so far stay open for the reason.
    using not_deleted = std::function<void(const std::string& name, const std::string& why,
                                           const platform::file_stamp& stamp,
                                           std::vector<std::string> lines_after)>;

    hand_off() = default;
    hand_off(const hand_off&) = delete;
    hand_off& operator=(const hand_off&) = delete;
    ~hand_off();  // rolls back what was not committed

    // A line of the tick: it belongs to the file being converted or completed, else it keeps
    // its place between the files.
    void say(const std::string& line);

    // The file `name` (its input at `input_path`) is being converted: what is staged and said
    // until end_file belongs to it.
    void begin_file(const std::string& name, const std::string& input_path);
    // Writes an output of the current file under its temporary name beside `target`; its
    // number for place.
    std::size_t stage(const std::string& target, std::string_view bytes, bool replace);
    void complete_with(completion rest);
    // Nothing is left to place: the input is deleted at the commit and then these are said.
    void succeed(std::vector<std::string> lines_after_delete);
    // The current file's outputs are dropped (its input went to the failed folder).
    void abandon();
    void end_file();
    // The current file is not taken after all (it changed while it was read): nothing of it is
    // kept but the lines said, and its input stays as it is.
    void forget_file();

    // Inside a completion: puts an output of the file being completed in place.
    placement place(std::size_t output);
    const std::string& target_of(std::size_t output) const;

    // Completes every file ended so far and gives the lines held, in order; the transfer
    // folder (`input_folder`) is flushed once after the inputs are deleted.
    std::vector<std::string> commit(const std::string& input_folder, const not_deleted& kept);
    // The lines said so far of the file being converted (for a box it raises: the operator
    // reads what came before it first).
    std::vector<std::string> take_current_lines();
    // Removes the temporary files of every output that was not put in place.
    void rollback();

  private:
    struct file {
        std::string name;  // empty: lines said between files, no file of their own
        std::string input;
        std::vector<std::string> lines;
        std::vector<staged_output> outputs;
        completion rest;
        std::optional<std::vector<std::string>> success;  // delete the input, then say these
        bool deleted = false;
    };
    void complete_one(file& f);
    void delete_input_of(file& f, const not_deleted& kept);

    std::vector<file> files_;      // ended, in the order taken
    std::optional<file> current_;  // being converted
    file* completing_ = nullptr;   // whose outputs are put in place now
    std::vector<std::string> placed_folders_;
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
