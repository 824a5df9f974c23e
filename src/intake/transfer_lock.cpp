#include "intake/transfer_lock.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <utility>

namespace kelvad {
namespace {

constexpr std::string_view content_head = "Kelvad lock\r\n";

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The value after "<key> " on its own line of the content.
std::optional<std::string_view> value_of(std::string_view content, std::string_view key) {
    std::size_t at = 0;
    while (at < content.size()) {
        const std::size_t end = content.find('\n', at);
        std::string_view line =
            content.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == ' ')
            return line.substr(key.size() + 1);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return std::nullopt;
}

template <typename Number>
bool parse_number(std::string_view text, Number& number) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string lock_content(const lock_holder& holder) {
    return std::string(content_head) + "host " + holder.host + "\r\nprocess " +
           std::to_string(holder.process) + "\r\nbeat " + std::to_string(holder.beat) + "\r\n";
}

std::optional<lock_holder> holder_in(std::string_view content) {
    if (content.substr(0, content_head.size()) != content_head) return std::nullopt;
    const auto host = value_of(content, "host");
    const auto process = value_of(content, "process");
    const auto beat = value_of(content, "beat");
    lock_holder holder;
    if (!host || host->empty() || !process || !beat || !parse_number(*process, holder.process) ||
        !parse_number(*beat, holder.beat))
        return std::nullopt;
    holder.host = std::string(*host);
    return holder;
}

transfer_lock::transfer_lock()
    : transfer_lock(platform::host_name().empty() ? "unknown-host" : platform::host_name(),
                    platform::process_id()) {}

transfer_lock::transfer_lock(std::string host, std::uint32_t process) : clock(steady_ns) {
    self_.host = std::move(host);
    self_.process = process;
}

transfer_lock::~transfer_lock() {
    release();
}

transfer_lock::outcome transfer_lock::take(const std::string& folder) {
    const std::string lock_path = folder + transfer_lock_file_name;
    if (lock_.held() && lock_.path() == lock_path && still_held()) return heartbeat();
    release();  // the folder changed: the old one is free again
    platform::folder_lock lock = platform::folder_lock::try_take(lock_path);
    switch (lock.status()) {
        case platform::folder_lock::state::held: {
            const std::string content = lock.read().value_or("");
            const std::optional<lock_holder> other = holder_in(content);
            // A file of no holder (released, never used), this program's own, or one of a
            // process of this PC that has ended: the OS lock says enough.
            if (!other ||
                (other->host == self_.host &&
                 (other->process == self_.process || !platform::process_running(other->process)))) {
                lock_ = std::move(lock);
                return serve(false);
            }
            // Another PC's holder that this client's lock cannot see (a client that locks
            // locally only): its heartbeat decides.
            other_ = other;
            if (stale(content)) {
                lock_ = std::move(lock);
                return serve(true);
            }
            lock_ = platform::folder_lock();  // with `lock` released on return
            return outcome::held_elsewhere;
        }
        case platform::folder_lock::state::held_elsewhere: {
            const std::optional<std::string> content = platform::read_file_bytes(lock_path);
            other_ = content ? holder_in(*content) : std::nullopt;
            if (!content || !other_ || !stale(*content)) return outcome::held_elsewhere;
            // The holder's heartbeat has stood still while its OS lock is kept (a PC that lost
            // power, a hung program): the folder is taken over.
            platform::folder_lock taken = platform::folder_lock::take_over(lock_path);
            if (!taken.held()) return outcome::held_elsewhere;
            lock_ = std::move(taken);
            return serve(true);
        }
        case platform::folder_lock::state::failed:
            break;
    }
    error_ = platform::last_error().text;
    lock_ = std::move(lock);  // keeps the path for the report; holds nothing
    return outcome::failed;
}

transfer_lock::outcome transfer_lock::serve(bool taken_over) {
    watching_ = false;
    self_.beat = 0;
    written_ = lock_content(self_);
    if (!lock_.rewrite(written_)) {
        error_ = platform::last_error().text;
        lock_ = platform::folder_lock();
        return outcome::lost;
    }
    if (!taken_over) other_.reset();
    return outcome::newly_held;
}

transfer_lock::outcome transfer_lock::heartbeat() {
    // Another scanner that took the folder over has written its own heartbeat: this one has
    // lost it (it was hung or cut off for longer than a waiter allows).
    const std::optional<std::string> content = lock_.read();
    if (!content) {
        error_ = platform::last_error().text;
    } else if (*content != written_) {
        other_ = holder_in(*content);
        error_ = other_ ? "taken over by " + holder() : "the lock file was changed";
    } else {
        ++self_.beat;
        written_ = lock_content(self_);
        if (lock_.rewrite(written_)) return outcome::held;
        error_ = platform::last_error().text;
    }
    lock_ = platform::folder_lock();
    return outcome::lost;
}

bool transfer_lock::stale(const std::string& content) {
    const std::int64_t now = clock();
    if (!watching_ || content != watched_content_) {
        watching_ = true;
        watched_content_ = content;
        watched_since_ns_ = now;
        return false;
    }
    return now - watched_since_ns_ >= stale_after_ns;
}

bool transfer_lock::still_held() const {
    return lock_.held() && platform::stamp_of(lock_.path()).has_value();
}

void transfer_lock::release() {
    // The next scanner need not wait for a heartbeat to stand still.
    if (lock_.held()) lock_.rewrite("");
    lock_ = platform::folder_lock();
    written_.clear();
}

std::string transfer_lock::holder() const {
    return other_ ? "another Kelvad on " + other_->host : "another Kelvad";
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
        case transfer_lock::outcome::lost:
            say.push_back("Error: the lock of " + folder + " is lost - " + lock.error() +
                          " - result files stay in the transfer folder until this Kelvad holds "
                          "it again");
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
