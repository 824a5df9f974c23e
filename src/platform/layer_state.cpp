// The error record and the fault seam, the same on every system.

#include "platform/layer_state.h"

#include <atomic>
#include <utility>

namespace kelvad::platform {

namespace {

thread_local os_error current_error;

// Calls of each step still to pass before the chosen one fails; 0 = no fault pending. Shared
// by all threads, so that a test can arm a fault for work that a worker thread does.
std::atomic<int> fault_countdown[3];
// How many calls fail from the chosen one on.
std::atomic<int> fault_times[3];

std::atomic<int>& countdown_of(fault::step s) {
    return fault_countdown[static_cast<int>(s)];
}
std::atomic<int>& times_of(fault::step s) {
    return fault_times[static_cast<int>(s)];
}

}  // namespace

namespace detail {

bool failed(int code, std::string text, error_kind kind) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == '.' ||
                             text.back() == ' ')) {
        text.pop_back();
    }
    current_error = os_error{code,        std::move(text), kind.name_taken,
                             kind.in_use, kind.not_found,  kind.not_reachable};
    return false;
}

bool fault_due(fault::step s) {
    std::atomic<int>& countdown = countdown_of(s);
    int left = countdown.load();
    while (left > 0 && !countdown.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 1) return false;
    if (left == 1) return true;
    // The chosen call has failed; a fault that lasts fails the next ones too.
    std::atomic<int>& times = times_of(s);
    int more = times.load();
    while (more > 0 && !times.compare_exchange_weak(more, more - 1)) {
    }
    return more > 0;
}

}  // namespace detail

os_error last_error() {
    return current_error;
}

namespace fault {

void inject(step s, int nth, int times) {
    times_of(s).store(nth > 0 && times > 1 ? times - 1 : 0);
    countdown_of(s).store(nth > 0 ? nth : 0);
}

void clear() {
    for (std::atomic<int>& countdown : fault_countdown) countdown.store(0);
    for (std::atomic<int>& times : fault_times) times.store(0);
}

}  // namespace fault

}  // namespace kelvad::platform
