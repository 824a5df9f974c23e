#pragma once
// May this result file be taken now? A file is taken only when it is finished: nobody holds it
// open for writing and it is older than the minimum age; where the system cannot tell whether
// someone writes (a share, a file of another account), its size and time have stayed the same
// for a quiet period. Ages and quiet periods are measured on the program's own monotonic clock
// from when the scanner first saw the file as it is: the writer's clock may be hours off, so a
// file time in the future counts as "just changed". The cheap checks come first; the rename
// test and the writer test run only for a file that is otherwise ready. What was seen of
// each file from one tick to the next is kept here, together with the reasons said of it (each
// once) and the step a file still needs when it was converted but could not be deleted or moved.
// Nothing here knows of windows: the lines to say are handed back to the caller.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"

namespace kelvad {

enum class readiness_verdict {
    take,    // finished: it may be converted now
    wait,    // not yet (still written, held open, too young, changed since the last look)
    cannot,  // a fault that waiting alone will not end (no right to rename it): said once
    gone,    // no longer there
};

struct readiness_decision {
    readiness_verdict verdict = readiness_verdict::wait;
    bool busy = false;  // someone holds the file open (or it cannot be renamed)
};

// A step that a converted file still needs: it is not converted a second time.
enum class leftover_step { none, delete_input, move_to_failed };

class readiness {
  public:
    // How long a result file may wait (still written, held open) before that is said: a file
    // caught while the measurement system writes it is no news, one that stays is.
    std::int64_t report_after_ms = 10000;
    // How long size and time must stay the same where the writer test cannot decide; never
    // less than the minimum age.
    double quiet_period_s = 3.0;
    // Whether the writer test can tell a writer in this folder (a local disk); where it cannot
    // (a network share), the quiet period decides before any rename is tried.
    bool writer_test_decides = true;
    // The program's monotonic clock in nanoseconds (a test may set another).
    std::function<std::int64_t()> clock;

    readiness();

    // A tick starts by looking at `folder`'s listing (before any decide): what was known of files
    // no longer listed is forgotten, and a wait said of them resolved; all of another folder is
    // forgotten.
    void look_at(const std::string& folder, const std::vector<std::string>& names,
                 std::vector<std::string>& say);
    // Decides whether the file `name` (at `path`, as the cycle composes it) may be taken now.
    readiness_decision decide(const std::string& name, const std::string& path, float minimum_age_s,
                              std::vector<std::string>& say);
    // The file is taken now: a reason said of it is resolved.
    void taken(const std::string& name, const std::string& path, std::vector<std::string>& say);
    // Says a reason of the file once (again only when it changes); `delayed`: only once it has
    // lasted report_after_ms.
    void note(const std::string& name, const std::string& reason, bool delayed,
              std::vector<std::string>& say);
    // Size and time of the file at the last look, if it was looked at.
    std::optional<platform::file_stamp> last_stamp(const std::string& name) const;
    // The file that the last decide said to take, as its writer test opened it (POSIX: with
    // the lease still held, so that no writer can open it before it is read), for reading it
    // without a second open. Empty when none was kept or it is asked for another file; kept
    // at most until the next look or decide. Whoever is told to take a file takes this at once
    // and reads or closes it: while it is open, any other open of the file, a writer's or this
    // program's own, waits (up to the system's lease break time, 45 s by default).
    platform::opened_file take_opened(const std::string& name);
    // The file changed after the look that decided to take it (it grew while it was read): it
    // is not taken, and its quiet period starts again.
    void changed(const std::string& name, const std::string& path, std::vector<std::string>& say);
    // The longest time, in seconds, that one of these files has been waiting since the scanner
    // first saw it listed (a file it has not seen yet counts as just seen).
    std::int64_t oldest_waiting_s(const std::vector<std::string>& names) const;

    // A converted file that could not be deleted (or a file that could not be moved to the
    // failed folder) keeps that step for as long as it is the same file (size and time).
    void leave(const std::string& name, leftover_step step, const platform::file_stamp& stamp,
               std::vector<std::string> lines_after = {});
    // The step left for the file at `path`, or none (also when a new file took its name).
    leftover_step leftover_of(const std::string& name, const std::string& path);
    // The step was done: the lines to say after it.
    std::vector<std::string> leftover_done(const std::string& name);

    // A readiness test could not give a file its name back (it stays under its test name until
    // the next tick restores it). True once, then cleared.
    bool take_stranded_test();
    // Gives files left under their readiness-test name in `folder` (ending in a separator)
    // their names back: after a crash, and after a test that could not rename a file back.
    static void restore_stranded_tests(const std::string& folder, std::vector<std::string>& say);

  private:
    struct watch {
        std::optional<platform::file_stamp> last_stamp;  // at the last look
        std::int64_t stamp_seen_ns = 0;                  // when that stamp was first seen
        bool writer_unknown = false;  // the writer test could not decide for this file
        std::string reason;           // why it is not taken, as reported
        std::int64_t reason_since_ns = 0;
        bool reported = false;
        leftover_step leftover = leftover_step::none;
        platform::file_stamp leftover_stamp;
        std::vector<std::string> lines_after_leftover;
        bool seen = false;  // listed in this tick
    };
    watch& watch_of(const std::string& name) { return watches_[name]; }
    void note(watch& w, const std::string& reason, bool delayed, std::vector<std::string>& say);

    std::map<std::string, watch, std::less<>> watches_;  // by file name
    std::string folder_;                                 // the folder they belong to
    // When each file of the listing was first seen, for the age of the oldest.
    std::unordered_map<std::string, std::int64_t> first_seen_;
    bool stranded_ = false;
    platform::opened_file opened_;  // of the file last taken, see take_opened
    std::string opened_name_;
};

}  // namespace kelvad
