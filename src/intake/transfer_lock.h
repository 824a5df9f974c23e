#pragma once
// One scanner per transfer folder, also across PCs: the lock file `Kelvad.lock` in the folder,
// held with an OS lock while this program serves the folder, and carrying the holder's host,
// process and a heartbeat that the holder rewrites through its held handle at every tick. A
// second scanner finds the lock held and waits. Where the OS lock cannot be trusted to reach
// the other PC (a client that locks locally only, a server that dropped a lost session's
// locks, a holder that lost power while the server keeps its lock), the heartbeat decides: a
// heartbeat that has stood still for a minute on the waiter's own clock is stale, and the
// folder is taken over. A holder whose heartbeat cannot be rewritten, or finds another's in the
// file, has lost the lock and stops taking files until it holds it again.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kelvad {

// The lock file that tells other scanners that this transfer folder is served.
inline constexpr char transfer_lock_file_name[] = "Kelvad.lock";

// Who holds a transfer folder, as its lock file says.
struct lock_holder {
    std::string host;
    std::uint32_t process = 0;
    std::uint64_t beat = 0;
    bool operator==(const lock_holder&) const = default;
};
// The lock file's content for a holder, and the holder a content names (nothing for an empty
// file, a released lock or a file of an older scanner).
std::string lock_content(const lock_holder& holder);
std::optional<lock_holder> holder_in(std::string_view content);

class transfer_lock {
  public:
    enum class outcome {
        held,            // this program serves the folder (it held the lock already)
        newly_held,      // taken just now: what an earlier scanner left behind can be put right
        held_elsewhere,  // another scanner serves the folder
        lost,            // this program held it but no longer does (see error())
        failed,          // no lock file can be made (a folder this account may only read)
    };

    // How long another holder's heartbeat may stand still before it is stale, and the
    // program's monotonic clock in nanoseconds (a test may set others).
    std::int64_t stale_after_ns = 60'000'000'000;
    std::function<std::int64_t()> clock;

    transfer_lock();
    explicit transfer_lock(std::string host, std::uint32_t process);
    ~transfer_lock();  // releases the lock and says so in the file
    transfer_lock(const transfer_lock&) = delete;
    transfer_lock& operator=(const transfer_lock&) = delete;

    // Takes the lock of the folder (`folder` ends in a separator), or, when it is held already
    // for that folder, rewrites the heartbeat. A lock of another folder is released first.
    outcome take(const std::string& folder);
    // True while the lock is held and its file is still there: a lock on a file that is gone
    // (the folder was removed and made anew) guards nothing.
    bool still_held() const;
    void release();
    // Who holds the folder, as the operator is told: "another Kelvad" and, where the lock file
    // names it, " on <host>".
    std::string holder() const;
    const std::string& path() const { return lock_.path(); }
    // Why the lock file could not be made or the lock was lost.
    const std::string& error() const { return error_; }

  private:
    outcome serve(bool taken_over);
    outcome heartbeat();
    // Watches another holder's content: true when it has stood still for stale_after_ns.
    bool stale(const std::string& content);

    lock_holder self_;
    platform::folder_lock lock_;
    std::string written_;  // what this program last wrote into the lock file
    std::string error_;
    std::optional<lock_holder> other_;   // the other holder last read
    std::string watched_content_;        // another holder's content, as last seen
    std::int64_t watched_since_ns_ = 0;  // since when it stands as it is
    bool watching_ = false;
};

// What to tell the operator about the transfer folder's lock, each thing once: that another
// scanner serves the folder, that this one took it over, that the lock was lost, that the lock
// file cannot be made.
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
