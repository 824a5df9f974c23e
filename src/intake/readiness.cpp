#include "intake/readiness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "foundation/durable_files.h"
#include "foundation/file_utils.h"

namespace kelvad {

readiness::readiness()
    : clock([] {
          return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count());
      }) {}

void readiness::look_at(const std::string& folder, const std::vector<std::string>& names,
                        std::vector<std::string>& say) {
    constexpr char sep = platform::path_separator;
    if (folder_ != folder) {
        for (const auto& [name, w] : watches_)
            if (w.reported) say.push_back("resolved: " + folder_ + sep + name);
        watches_.clear();
        first_seen_.clear();
        folder_ = folder;
    }
    opened_.reset();
    // Names only, no look at the files: a backlog costs no more than its listing.
    const std::int64_t now = clock();
    for (const std::string& name : names) first_seen_.try_emplace(name, now);
    // Every listed name is in the map now: anything more is a file that went.
    if (first_seen_.size() > names.size()) {
        std::unordered_map<std::string, std::int64_t> listed;
        listed.reserve(names.size());
        for (const std::string& name : names) listed.emplace(name, first_seen_[name]);
        first_seen_ = std::move(listed);
    }
    if (watches_.empty()) return;
    for (auto& [name, w] : watches_) w.seen = false;
    for (const std::string& name : names) {
        const auto found = watches_.find(name);
        if (found != watches_.end()) found->second.seen = true;
    }
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (it->second.seen) {
            ++it;
            continue;
        }
        // Gone from the folder: whatever was waiting is over.
        if (it->second.reported) say.push_back("resolved: " + folder_ + sep + it->first);
        it = watches_.erase(it);
    }
}

readiness_decision readiness::decide(const std::string& name, const std::string& path,
                                     float minimum_age_s, std::vector<std::string>& say) {
    watch& w = watch_of(name);
    readiness_decision decision;
    opened_.reset();
    // Where the quiet period decides, size and time come through a handle: a share's client
    // keeps a path's for a while. A link or a pipe is not opened; the name itself tells.
    std::optional<platform::file_stamp> stamp =
        writer_test_decides ? platform::stamp_of(path) : platform::stamp_of_open(path);
    if (!stamp && !writer_test_decides) stamp = platform::stamp_of(path);
    if (!stamp) {
        // Only a file that is not there is gone; one that cannot be looked at (a share that
        // does not answer) waits, and what was known of it stays.
        const platform::os_error error = platform::last_error();
        if (error.not_found) {
            decision.verdict = readiness_verdict::gone;
        } else {
            note(w, "waiting: " + path + " cannot be checked - " + error.text, false, say);
        }
        return decision;
    }
    // A link, a pipe or a device is no result file: it is taken at once, and its reading
    // refuses it with its reason.
    if (!stamp->plain) {
        decision.verdict = readiness_verdict::take;
        return decision;
    }
    const std::int64_t now = clock();
    if (!w.last_stamp || !(*w.last_stamp == *stamp)) w.stamp_seen_ns = now;
    w.last_stamp = stamp;
    // Since the file was first seen as it is now, on this program's clock.
    const double unchanged_s = static_cast<double>(now - w.stamp_seen_ns) / 1e9;
    const double quiet_s = std::max(quiet_period_s, static_cast<double>(minimum_age_s));
    const auto quiet = [&]() {
        if (unchanged_s >= quiet_s) return true;
        note(w,
             unchanged_s <= minimum_age_s
                 ? "waiting: " + path + " is not older than the minimum file age"
                 : "waiting: " + path + " is still being written",
             true, say);
        return false;
    };

    // The cheap checks first: no rename of a file that is not ready anyway.
    if (w.writer_unknown || !writer_test_decides) {
        if (!quiet()) return decision;
    } else {
        // The exact time of the last write: a time rounded to even seconds would make a file
        // look up to two seconds older than it is. A time in the future (a writer whose clock
        // is ahead) is no age: the file counts as changed when it was first seen so.
        const double own_age_s =
            static_cast<double>(platform::utc_now_ns() - stamp->modified_ns) / 1e9;
        const float age = static_cast<float>(std::trunc(own_age_s >= 0 ? own_age_s : unchanged_s));
        if (!(age > minimum_age_s)) {
            note(w, "waiting: " + path + " is not older than the minimum file age", true, say);
            return decision;
        }
    }

    free_test test = test_file_free(path);
    if (!test.renamed) {
        if (!test.stranded_as.empty()) {
            stranded_ = true;  // the next tick gives it its name back
            return decision;
        }
        decision.busy = true;
        // Windows refuses the rename of a file that a writer holds without delete sharing; a
        // refusal for any other reason (no right to change the folder) will not pass.
        if (test.rename_error.in_use || test.rename_error.code == 0) {
            note(w, "waiting: " + path + " is open in another program", true, say);
            return decision;
        }
        note(w, "Error: " + path + " cannot be deleted - " + test.rename_error.text, false, say);
        decision.verdict = readiness_verdict::cannot;
        return decision;
    }
    if (test.writer == platform::writer_check::writer) {
        decision.busy = true;
        note(w, "waiting: " + path + " is open in another program", true, say);
        return decision;
    }
    // Where the system cannot tell whether someone writes (a file of another account, a
    // network share), only a file whose size and time stood still for the quiet period is
    // taken.
    if (test.writer == platform::writer_check::unknown) {
        w.writer_unknown = true;
        if (!quiet()) return decision;
    }
    opened_ = std::move(test.opened);
    opened_name_ = name;
    decision.verdict = readiness_verdict::take;
    return decision;
}

platform::opened_file readiness::take_opened(const std::string& name) {
    if (name != opened_name_) return {};
    return std::move(opened_);
}

void readiness::changed(const std::string& name, const std::string& path,
                        std::vector<std::string>& say) {
    watch& w = watch_of(name);
    w.last_stamp.reset();
    w.writer_unknown = true;
    note(w, "waiting: " + path + " is still being written", true, say);
}

std::int64_t readiness::oldest_waiting_s(const std::vector<std::string>& names) const {
    const std::int64_t now = clock();
    std::int64_t oldest = 0;
    for (const std::string& name : names)
        if (const auto found = first_seen_.find(name); found != first_seen_.end())
            oldest = std::max(oldest, now - found->second);
    return oldest / 1'000'000'000;
}

void readiness::taken(const std::string& name, const std::string& path,
                      std::vector<std::string>& say) {
    watch& w = watch_of(name);
    if (w.reported) say.push_back("resolved: " + path);
    w.reason.clear();
    w.reported = false;
}

void readiness::note(const std::string& name, const std::string& reason, bool delayed,
                     std::vector<std::string>& say) {
    note(watch_of(name), reason, delayed, say);
}

void readiness::note(watch& w, const std::string& reason, bool delayed,
                     std::vector<std::string>& say) {
    const std::int64_t now = platform::utc_now_ns();
    if (w.reason != reason) {
        w.reason = reason;
        w.reason_since_ns = now;
        w.reported = false;
    }
    if (w.reported) return;
    if (delayed && now - w.reason_since_ns < report_after_ms * 1'000'000) return;
    say.push_back(reason);
    w.reported = true;
}

std::optional<platform::file_stamp> readiness::last_stamp(const std::string& name) const {
    const auto found = watches_.find(name);
    if (found == watches_.end()) return std::nullopt;
    return found->second.last_stamp;
}

void readiness::leave(const std::string& name, leftover_step step,
                      const platform::file_stamp& stamp, std::vector<std::string> lines_after) {
    watch& w = watch_of(name);
    w.leftover = step;
    w.leftover_stamp = stamp;
    w.lines_after_leftover = std::move(lines_after);
}

leftover_step readiness::leftover_of(const std::string& name, const std::string& path) {
    const auto found = watches_.find(name);
    if (found == watches_.end()) return leftover_step::none;
    watch& w = found->second;
    if (w.leftover == leftover_step::none) return w.leftover;
    const std::optional<platform::file_stamp> stamp = platform::stamp_of(path);
    // A file that cannot be looked at keeps its step: it is not known to be another.
    if (!stamp && !platform::last_error().not_found) return w.leftover;
    if (!stamp || !(*stamp == w.leftover_stamp)) {
        // A new file under the same name: it is taken as any other.
        w.leftover = leftover_step::none;
        w.lines_after_leftover.clear();
    }
    return w.leftover;
}

std::vector<std::string> readiness::leftover_done(const std::string& name) {
    watch& w = watch_of(name);
    w.leftover = leftover_step::none;
    return std::exchange(w.lines_after_leftover, {});
}

bool readiness::take_stranded_test() {
    return std::exchange(stranded_, false);
}

void readiness::restore_stranded_tests(const std::string& folder, std::vector<std::string>& say) {
    for (const std::string& name : platform::list_plain_files(folder + "*.kelvad-free")) {
        const std::optional<std::string> original = original_of_free_test_name(name);
        if (!original) continue;
        const std::string from = folder + name;
        const std::string to = folder + *original;
        if (move_durably(from, to)) say.push_back("Restored " + to + " after an interrupted test");
    }
}

}  // namespace kelvad
