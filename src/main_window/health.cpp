// The health line: what the program has done since its start, what waits now and what the
// process holds of the system, once an hour and at shutdown, so that a program left running for
// months can be watched from its log.

#include <algorithm>
#include <cstdio>

#include "foundation/log.h"
#include "main_window/kelvad_Unit.h"
#include "platform/platform.h"

namespace kelvad {

std::string health_line(const health_counts& counts, std::size_t waiting, std::int64_t oldest_s,
                        const platform::footprint& footprint) {
    std::string line = "health: since start " + std::to_string(counts.traverse) + " traverse, " +
                       std::to_string(counts.plate) + " plate, " + std::to_string(counts.unknown) +
                       " unknown, " + std::to_string(counts.failed) + " failed; waiting " +
                       std::to_string(waiting) + ", oldest " + std::to_string(oldest_s) + " s";
    std::string held;
    const auto add = [&held](const std::string& figure) {
        held += held.empty() ? "; " : ", ";
        held += figure;
    };
    if (footprint.resident_bytes) {
        char megabytes[32];
        std::snprintf(megabytes, sizeof megabytes, "%.1f",
                      static_cast<double>(*footprint.resident_bytes) / (1024.0 * 1024.0));
        add("memory " + std::string(megabytes) + " MB");
    }
    if (footprint.handles) add("handles " + std::to_string(*footprint.handles));
    if (footprint.gdi_objects) add("gdi " + std::to_string(*footprint.gdi_objects));
    if (footprint.user_objects) add("user " + std::to_string(*footprint.user_objects));
    return line + held;
}

void Tkelvad_main::log_health() {
    std::size_t waiting = 0;
    std::int64_t oldest_s = 0;
    // Once an hour a listing of its own: the cycle's listings stay as lean as they are.
    if (input_path.size() > 1 && platform::folder_exists(input_path)) {
        const platform::file_listing listing(input_path + "*.csv");
        waiting = listing.size();
        // How long since the scanner first saw them: a file's own time is the writer's clock.
        oldest_s = readiness_.oldest_waiting_s(listing.names());
    }
    log_line(health_line(health, waiting, oldest_s, platform::process_footprint()));
}

void Tkelvad_main::health_timerTimer() {
    if (!startup_complete()) return;
    log_health();
    // What a crash of another program left behind, found later than the start; only while this
    // one serves the transfer folder.
    if (!another_scanner_serves && lock_.still_held()) clean_up_after_crash();
}

void Tkelvad_main::FormDestroy() {
    log_health();
    TFS_scanner_main::FormDestroy();
}

}  // namespace kelvad
