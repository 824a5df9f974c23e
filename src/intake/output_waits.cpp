#include "intake/output_waits.h"

#include <algorithm>

namespace kelvad {

void output_waits::begin_tick() {
    for (auto& [key, w] : waits_) w.failed_this_tick = false;
}

bool output_waits::may_try(const std::string& key, clock::time_point now) const {
    const auto found = waits_.find(key);
    if (found == waits_.end()) return true;
    return !found->second.failed_this_tick && now >= found->second.next_try;
}

void output_waits::failed(const std::string& key, const std::string& waiting,
                          const std::string& resumed, std::vector<std::string>& say,
                          clock::time_point now) {
    auto [found, added] = waits_.try_emplace(key);
    wait& w = found->second;
    if (added) say.push_back(waiting);
    w.resumed = resumed;
    // The files of one tick that failed together are one try.
    if (w.failed_this_tick) return;
    w.failed_this_tick = true;
    ++w.failures;
    // The next tick first, then 2, 4, 8, 16 s and every half a minute from then on.
    std::chrono::seconds interval{0};
    if (w.failures > 1) interval = std::chrono::seconds(1LL << std::min(w.failures - 1, 5));
    w.next_try = now + std::min(interval, std::chrono::seconds(longest_interval));
}

void output_waits::worked(const std::string& key, std::vector<std::string>& say) {
    const auto found = waits_.find(key);
    if (found == waits_.end()) return;
    say.push_back(found->second.resumed);
    waits_.erase(found);
    // The files held back for it are taken as any other again.
    std::erase_if(files_, [&](const auto& entry) { return entry.second == key; });
}

void output_waits::file_waits(const std::string& name, const std::string& key) {
    files_[name] = key;
}

std::string output_waits::output_of(const std::string& name) const {
    const auto found = files_.find(name);
    return found == files_.end() ? std::string() : found->second;
}

}  // namespace kelvad
