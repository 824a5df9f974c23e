#include "intake/transfer_lock.h"

namespace kelvad {

transfer_lock::outcome transfer_lock::take(const std::string& folder) {
    const std::string lock_path = folder + transfer_lock_file_name;
    if (lock_.held() && lock_.path() == lock_path && still_held()) return outcome::held;
    release();  // the folder changed: the old one is free again
    platform::folder_lock lock = platform::folder_lock::try_take(lock_path);
    switch (lock.status()) {
        case platform::folder_lock::state::held:
            lock_ = std::move(lock);
            return outcome::newly_held;
        case platform::folder_lock::state::held_elsewhere:
            return outcome::held_elsewhere;
        case platform::folder_lock::state::failed:
            break;
    }
    error_ = platform::last_error().text;
    lock_ = std::move(lock);  // keeps the path for the report; holds nothing
    return outcome::failed;
}

bool transfer_lock::still_held() const {
    return lock_.held() && platform::stamp_of(lock_.path()).has_value();
}

void transfer_lock::release() {
    lock_ = platform::folder_lock();
}

bool lock_reports::after_take(transfer_lock::outcome outcome, const transfer_lock& lock,
                              const std::string& folder, bool& waiting,
                              std::vector<std::string>& say) {
    switch (outcome) {
        case transfer_lock::outcome::held:
            return true;
        case transfer_lock::outcome::newly_held:
            if (waiting) say.push_back("this Kelvad now serves " + folder);
            waiting = false;
            return true;
        case transfer_lock::outcome::held_elsewhere:
            if (!waiting || waiting_for_ != folder) say.push_back(waiting_text(lock, folder));
            waiting = true;
            waiting_for_ = folder;
            return false;
        case transfer_lock::outcome::failed:
            break;
    }
    // Scanning goes on, as it cannot harm, but the operator hears of it once.
    if (error_for_ != folder) {
        say.push_back("Error: lock file " + lock.path() + " cannot be created - " + lock.error());
        error_for_ = folder;
    }
    waiting = false;
    return true;
}

std::string lock_reports::waiting_text(const transfer_lock& lock, const std::string& folder) {
    return lock.holder() + " serves " + folder + " - this one waits";
}

}  // namespace kelvad
