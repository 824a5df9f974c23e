#include "foundation/log.h"

#include <cstdio>
#include <fstream>
#include <iostream>

#include "foundation/calendar.h"
#include "foundation/file_utils.h"
#include "foundation/line_levels.h"
#include "platform/platform.h"

namespace kelvad {
namespace {

struct log_state {
    std::string path;
    std::ofstream file;
    std::uint64_t size = 0;
    std::uint64_t rotation_size = 10ull * 1024 * 1024;
    bool echo = false;
    log_monitoring monitoring;
    std::uint64_t lost = 0;  // lines that could not be written since the last that could
};

log_state& state() {
    static log_state s;
    return s;
}

void open_for_append(log_state& s) {
    s.file.clear();
    s.file.open(platform::to_fs_path(s.path), std::ios::binary | std::ios::app);
    s.file.seekp(0, std::ios::end);
    const auto end = s.file.tellp();
    s.size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

// "YYYY-MM-DD HH:MM:SS.mmm" of a local time in milliseconds since 1970.
std::string timestamp(std::int64_t ms) {
    const civil_time t = civil_time_of(ms);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.millisecond);
    return buffer;
}

void rotate_if_full(log_state& s) {
    if (s.size <= s.rotation_size || !s.file.is_open()) return;
    s.file.close();
    platform::replace_file(s.path, s.path + ".1");
    open_for_append(s);
}

// Appends the lines to the log file. A log that could not be written (a full disk, a folder
// gone for a while) is opened again at the next line; the lines lost in between are counted
// and said once it works again, so that a program left alone for months keeps its log.
void write_to_file(log_state& s, const std::string& stamp, const std::string& lines,
                   std::size_t count) {
    if (!s.file.is_open()) open_for_append(s);
    if (s.file.is_open()) {
        const std::string lost = s.lost == 0 ? std::string()
                                             : stamp + '\t' + std::to_string(s.lost) +
                                                   " lines could not be written to the log\n";
        s.file << lost << lines;
        s.file.flush();
        if (s.file.good()) {
            s.lost = 0;
            s.size += lost.size() + lines.size();
            rotate_if_full(s);
            return;
        }
        s.file.close();
    }
    s.lost += count;
}

// The journal reads a priority "<n>" at the start of each line it receives; a text of several
// lines carries it on each, so that none of them is taken for information.
std::string with_priority(const std::string& stamp, const std::string& text, line_level level) {
    const std::string prefix = "<" + std::to_string(static_cast<int>(level)) + ">";
    std::string line = prefix + stamp + '\t';
    for (const char c : text) {
        line += c;
        if (c == '\n') line += prefix;
    }
    return line + '\n';
}

platform::event_type event_type_of(line_level level) {
    switch (level) {
        case line_level::error:
            return platform::event_type::error;
        case line_level::warning:
            return platform::event_type::warning;
        case line_level::information:
            break;
    }
    return platform::event_type::information;
}

}  // namespace

std::string default_log_path() {
    return user_data_path(program_base_name() + ".log");
}

void open_log(const std::string& path, bool echo_to_stdout) {
    log_state& s = state();
    if (s.file.is_open()) s.file.close();
    s.path = path;
    s.echo = echo_to_stdout;
    s.lost = 0;
    open_for_append(s);
}

void close_log() {
    log_state& s = state();
    if (s.file.is_open()) s.file.close();
    s.path.clear();
}

void log_line(std::string_view text) {
    log_line_group({std::string(text)});
}

void log_line_group(const std::vector<std::string>& texts) {
    log_state& s = state();
    if (s.path.empty() && !s.echo) return;
    const std::string stamp = timestamp(platform::local_now_ms());
    std::string lines;
    for (const std::string& text : texts) {
        lines += stamp;
        lines += '\t';
        lines += text;
        lines += '\n';
    }
    if (!s.path.empty()) write_to_file(s, stamp, lines, texts.size());
    if (!s.echo && !s.monitoring.event_log) return;
    std::string echoed;
    for (const std::string& text : texts) {
        const line_kind kind = kind_of_line(text);
        if (s.monitoring.journal_levels) echoed += with_priority(stamp, text, kind.level);
        if (s.monitoring.event_log && kind.event != line_event::none)
            platform::report_event(event_type_of(kind.level),
                                   static_cast<std::uint16_t>(kind.event), text);
    }
    if (s.echo) {
        std::cout << (s.monitoring.journal_levels ? echoed : lines);
        std::cout.flush();
    }
}

void set_log_monitoring(log_monitoring monitoring) {
    state().monitoring = monitoring;
}

log_monitoring system_log_monitoring() {
    return {true, platform::standard_output_is_journal()};
}

void log_message_box(std::string_view text) {
    log_line("message box: " + std::string(text));
}

void log_error(std::string_view text) {
    log_line("error: " + std::string(text));
}

void set_log_rotation_size(std::uint64_t bytes) {
    state().rotation_size = bytes;
}

}  // namespace kelvad
