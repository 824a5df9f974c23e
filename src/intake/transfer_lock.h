#pragma once
// One scanner per transfer folder: the lock file `Kelvad.lock` in the folder, held with an OS
// lock while this program serves the folder. A second scanner finds it held and waits; the
// system releases it when the holder ends, however it ends.

#include <string>
#include <vector>

#include "platform/platform.h"

namespace kelvad {

// The lock file that tells other scanners that this transfer folder is served.
inline constexpr char transfer_lock_file_name[] = "Kelvad.lock";

class transfer_lock {
  public:
    enum class outcome {
        held,            // this program serves the folder (it held the lock already)
        newly_held,      // taken just now: what an earlier scanner left behind can be put right
        held_elsewhere,  // another scanner serves the folder
        failed,          // no lock file can be made (a folder this account may only read)
    };

    // Takes the lock of the folder (`folder` ends in a separator), or keeps it when it is held
    // already for that folder and its file is still there. A lock of another folder is
    // released first.
    outcome take(const std::string& folder);
    // True while the lock is held and its file is still there: a lock on a file that is gone
    // (the folder was removed and made anew) guards nothing.
    bool still_held() const;
    void release();
    // Who holds the folder, as the operator is told.
    std::string holder() const { return "another Kelvad"; }
    const std::string& path() const { return lock_.path(); }
    // Why the lock file could not be made, after `failed`.
    const std::string& error() const { return error_; }

  private:
    platform::folder_lock lock_;
    std::string error_;
};

// What to tell the operator about the transfer folder's lock, each thing once: that another
// scanner serves the folder, that this one took it over, that the lock file cannot be made.
class lock_reports {
  public:
    // The outcome of a take of the folder's lock (`folder` without its final separator): the
    // lines to say and whether the cycle goes on. `waiting` is the scanner's state of waiting
    // for another one, updated here.
    bool after_take(transfer_lock::outcome outcome, const transfer_lock& lock,
                    const std::string& folder, bool& waiting, std::vector<std::string>& say);
    // The text of the waiting state, for the one-line status.
    static std::string waiting_text(const transfer_lock& lock, const std::string& folder);

  private:
    std::string waiting_for_;  // the folder another scanner serves, as reported
    std::string error_for_;    // the folder whose lock file could not be made, as reported
};

}  // namespace kelvad
