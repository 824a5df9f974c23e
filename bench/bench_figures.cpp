// The figures of scripts/bench, made from what the script captured: the script starts the
// programs, reads their clocks and counts their files; the sums, ratios and tables are made
// here.
//
//   bench_figures cpu [--hz N] PID...
//       the CPU time of the processes together in ms: every thread's run time from
//       /proc/<pid>/task/*/schedstat (/proc/<pid>/stat counts whole ticks only, too coarse for
//       the floor of a few hundred files); without schedstat the ticks of /proc/<pid>/stat, N a
//       second
//   bench_figures side-by-side LINUX_OUTPUT WINDOWS_OUTPUT
//       kelvad_bench's lines of both programs as one table
//   bench_figures price --files N --rounds N [--linux FILE] [--windows FILE]
//       FILE: lines "<round> <what> <before> <after>"; round "idle" with cpu (ms) and wall (s),
//       numbered rounds with wall (s) and the CPU times (ms) program, program-server,
//       program-x, floor, floor-server, converting
//   bench_figures footprint --files N [--linux FILE] [--windows FILE]
//       FILE: lines "<label>|<VmRSS kB>|<VmHWM kB>"
//   bench_figures soak-progress TARGET ROWS
//       the newest row as a progress line
//   bench_figures soak [--linux PREFIX] [--windows PREFIX]
//       PREFIX.rows: lines "<files>|<VmRSS kB>|<fds>|<log bytes>|<rotations>|<temporary
//       files>|<newest health line>"; PREFIX.end: "<fed> <seconds> <still waiting> <temporary
//       files>"; PREFIX.health: the health line at shutdown; PREFIX.log: the log lines of the
//       run; PREFIX.scans, .xys, .archived, .failed: one line per output removed

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "generator/result_files.h"

namespace {

// Formats printf-style into a 1024-byte buffer and returns the text; vsnprintf cuts anything
// longer to 1023 characters, so patterns here are kept to single table lines.
std::string format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return buffer;
}

// Opened in binary mode and stripped of a trailing carriage return, so files written with CRLF
// line ends give the same lines as LF ones. A missing or unreadable file gives an empty vector.
// Callers rely on that: line_count then reads 0, and soak_summary reads an absent .end as a soak
// that did not end.
std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// getline alone would drop a final empty field, so a trailing separator adds one. For example
// "a|b|" gives "a", "b", "" and "a||b" gives "a", "", "b". Empty text gives no parts at all.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

// Words between runs of blanks; a blank at either end gives an empty word there.
std::vector<std::string> words_of(const std::string& text) {
    // Starts with one empty word, so the first non-blank character extends it and a leading blank
    // opens a new one. For example "  a  b" gives "", "a", "b".
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ' ') {
            words.back() += text[i];
        } else if (i == 0 || text[i - 1] != ' ') {
            words.emplace_back();
        }
    }
    return words;
}

// Joins words [from, to) with single blanks and clamps to the vector's size. Empty words that come
// before any text add nothing, so {"", "a"} joins to "a".
std::string joined(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t k = from; k < to && k < words.size(); ++k)
        text += (text.empty() ? "" : " ") + words[k];
    return text;
}

// stod reads the leading number and ignores what follows, so "12kB" gives 12. Empty or non-numeric
// text gives 0 instead of an exception, so every missing field in the captured files counts as
// zero.
double number(const std::string& text) {
    try {
        return std::stod(text);
    } catch (const std::exception&) {
        return 0;
    }
}

// Converts kB to MB with one decimal: 153600 kB gives "150.0 MB".
std::string mb(double kb) {
    return format("%.1f MB", kb / 1024);
}

// ---- cpu ----

double cpu_ms(const std::string& pid, double hz) {
    namespace fs = std::filesystem;
    // Sum of the first schedstat field of every thread, which is that thread's time on a CPU in
    // nanoseconds.
    double ns = 0;
    // Set once any thread's schedstat could be read; only then is the sum used, even when the sum
    // is zero.
    bool any = false;
    std::error_code error;
    // The error_code form ends the loop quietly when the process directory is gone or there is no
    // /proc, which leads to the stat fallback.
    for (fs::directory_iterator it(fs::path("/proc") / pid / "task", error), end;
         !error && it != end; it.increment(error)) {
        std::ifstream in(it->path() / "schedstat");
        double run_ns = 0;
        if (in >> run_ns) {
            ns += run_ns;
            any = true;
        }
    }
    // For example 2.5e9 ns of run time over all threads gives 2500 ms.
    if (any) return ns / 1e6;
    // Fields after the command's ")": state, then 10 more before utime and stime.
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The last ") " marks the end of the parenthesised command name, which may itself contain ")
    // ". No such mark, as for an absent process, counts as 0 ms.
    const auto close = stat.rfind(") ");
    if (close == std::string::npos) return 0;
    const std::vector<std::string> fields = split(stat.substr(close + 2), ' ');
    if (fields.size() < 13) return 0;
    // utime plus stime are whole ticks. For example 30 + 20 ticks at hz 100 gives 50 * 1000 / 100
    // = 500 ms.
    return (number(fields[11]) + number(fields[12])) * 1000 / hz;
}

// Arguments are read in order, so --hz applies only to the PIDs after it. "1 --hz 250 2" counts
// PID 1 at 100 ticks a second and PID 2 at 250.
int cpu(const std::vector<std::string>& args) {
    double hz = 100;
    double ms = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--hz" && i + 1 < args.size()) {
            hz = number(args[++i]);
        } else {
            ms += cpu_ms(args[i], hz);
        }
    }
    // One number, the sum over all PIDs, with six decimals so the script can read it back without
    // losing sub-millisecond schedstat precision.
    std::printf("%.6f\n", ms);
    return 0;
}

// ---- side by side ----

// Lines that differ only in their figures become one row: label, the Linux figure, the
// Windows figure, and what follows (the goal, in parentheses).
int side_by_side(const std::string& linux_path, const std::string& windows_path) {
    // Lines are paired by position, so when the counts differ no pairing is possible and both
    // outputs are printed whole, one after the other.
    const std::vector<std::string> l = lines_of(linux_path), w = lines_of(windows_path);
    if (l.size() != w.size()) {
        std::printf("Linux:\n");
        for (const auto& line : l) std::printf("%s\n", line.c_str());
        std::printf("Windows (Wine):\n");
        for (const auto& line : w) std::printf("%s\n", line.c_str());
        return 0;
    }
    for (std::size_t i = 0; i < l.size(); ++i) {
        // A line equal in both outputs, such as a heading or a blank line, is printed once. A
        // heading, meaning a non-empty line that starts with no blank, is followed by the column
        // titles.
        if (l[i] == w[i]) {
            std::printf("%s\n", l[i].c_str());
            if (!l[i].empty() && l[i][0] != ' ')
                std::printf("  %-34s %-18s %-18s\n", "", "Linux", "Windows (Wine)");
            continue;
        }
        const std::size_t body = l[i].find_first_not_of(' ');
        const std::string indent = l[i].substr(0, body);
        // The Windows line is cut at the Linux line's indent width, clamped so that a shorter
        // Windows line does not make substr throw.
        const std::vector<std::string> a = words_of(l[i].substr(indent.size()));
        const std::vector<std::string> b =
            words_of(w[i].substr(std::min(indent.size(), w[i].size())));
        // first == a.size() means no differing word has been found yet.
        std::size_t first = a.size(), last = 0;
        // Runs only when both lines have the same word count, and finds the span of differing
        // words. For example with a = files 12.3 ms (goal: x) and b = files 15.0 ms (goal: x),
        // first = last = 1.
        for (std::size_t k = 0; k < a.size() && a.size() == b.size(); ++k) {
            if (a[k] == b[k]) continue;
            first = std::min(first, k);
            last = k;
        }
        // When the word counts differ, or the lines differ only in their runs of blanks, no
        // columns can be made. The Linux line is printed, then the Windows line marked "(Windows)"
        // under the same indent.
        if (a.size() != b.size() || first == a.size()) {
            std::printf("%s\n%s(Windows) %s\n", l[i].c_str(), indent.c_str(),
                        w[i].substr(std::min(indent.size(), w[i].size())).c_str());
            continue;
        }
        while (last + 1 < a.size() && a[last + 1].rfind('(', 0) != 0) ++last;
        // The loop above widens the figure up to the first word that opens a parenthesis, so a
        // unit stays with its number. In the example the label is "files", the columns "12.3 ms"
        // and "15.0 ms", and the note "(goal: x)".
        std::printf("%s%-34s %-18s %-18s %s\n", indent.c_str(), joined(a, 0, first).c_str(),
                    joined(a, first, last + 1).c_str(), joined(b, first, last + 1).c_str(),
                    joined(a, last + 1, a.size()).c_str());
    }
    return 0;
}

// ---- options ----

struct options {
    // Each "--name" followed by another argument maps to that argument, even one starting with
    // "--"; a repeated option keeps its last value.
    std::map<std::string, std::string> values;
    // Every other argument in order, including a final "--name" that has no value after it.
    std::vector<std::string> words;

    options(const std::vector<std::string>& args) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i].rfind("--", 0) == 0 && i + 1 < args.size()) {
                values[args[i]] = args[i + 1];
                ++i;
            } else {
                words.push_back(args[i]);
            }
        }
    }
    // nullopt for an option not given, so callers can tell absence from an empty value and use
    // value_or for defaults.
    std::optional<std::string> get(const std::string& name) const {
        const auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
};

// Index 0 is Linux and 1 Windows, the same order as the run arrays of price, footprint and soak.
const char* const targets[] = {"linux", "windows"};

// ---- price ----

// The figures of one round, per file.
struct price_round {
    // Milliseconds of CPU per file; only program has the idle share taken off.
    double program = 0, floor = 0, converting = 0;
    double program_server = 0, floor_server = 0, program_x = 0;
};

// rounds keeps the numbered rounds in file order; idle_ms_per_s is the program's CPU milliseconds
// per wall second while it had no files.
struct price_run {
    std::vector<price_round> rounds;
    double idle_ms_per_s = 0;
};

// No path or no file gives nullopt, which shows as "-" in that target's column.
std::optional<price_run> price_run_of(const std::optional<std::string>& path, int files) {
    if (!path || !std::filesystem::exists(*path)) return std::nullopt;
    // Spans: round -> what -> after - before, rounds in their order.
    std::vector<std::string> order;
    std::map<std::string, std::map<std::string, double>> spans;
    for (const std::string& line : lines_of(*path)) {
        const std::vector<std::string> f = split(line, ' ');
        // Lines without exactly four words are skipped.
        if (f.size() != 4) continue;
        // A round name goes into order the first time it is seen; "idle" is kept out because it is
        // no round.
        if (f[0] != "idle" && !spans.count(f[0])) order.push_back(f[0]);
        // A later line with the same round and name overwrites the earlier one. For example "3
        // program 1200 1650" stores 450 under round 3.
        spans[f[0]][f[1]] = number(f[3]) - number(f[2]);
    }
    price_run run;
    // operator[] creates an empty "idle" entry when there is none, and its zero wall time makes
    // the idle rate 0.
    auto& idle = spans["idle"];
    // For example idle cpu 40 ms over wall 20 s gives 2 ms of CPU per second.
    run.idle_ms_per_s = idle["wall"] > 0 ? idle["cpu"] / idle["wall"] : 0;
    for (const std::string& r : order) {
        auto& s = spans[r];
        price_round round;
        // What the program spends while idle (timer, alive signal, empty listings) is spent
        // during the imports too; it is no part of an import.
        round.program = (s["program"] - run.idle_ms_per_s * s["wall"]) / files;
        // The floors, the conversion and the Wine and Xvfb times are only divided by files; they
        // get no idle share taken off.
        round.floor = s["floor"] / files;
        round.converting = s["converting"] / files;
        round.program_server = s["program-server"] / files;
        round.floor_server = s["floor-server"] / files;
        round.program_x = s["program-x"] / files;
        run.rounds.push_back(round);
    }
    return run;
}

int price(const std::vector<std::string>& args) {
    const options o(args);
    // files defaults to 1 and rounds to 0. rounds only goes into the heading; the rows use the
    // rounds the files contain.
    const int files = static_cast<int>(number(o.get("--files").value_or("1")));
    const int rounds = static_cast<int>(number(o.get("--rounds").value_or("0")));
    const std::optional<price_run> runs[] = {price_run_of(o.get("--linux"), files),
                                             price_run_of(o.get("--windows"), files)};
    std::printf(
        "window price (%d traverse results of 32 x 3 x 125 per round, %d rounds, the program and "
        "the floors by turns;\n",
        files, rounds);
    std::printf(
        "  CPU time of all threads from /proc/<pid>/task/*/schedstat, the program's idle rate "
        "subtracted;\n"
        "  under Wine the Wine server's CPU time counts for both. The floor: stamp, free test, "
        "read, scan\n"
        "  file and archive copy through temporary names, delete; the floor with the conversion "
        "adds the\n"
        "  import's reading of the values and making of the scan file, with the program's own "
        "functions)\n");
    std::printf("  %-34s %-18s %-18s\n", "", "Linux", "Windows (Wine)");
    using figure = double (*)(const price_round&);
    // One row over all rounds together: the figure of their sums.
    const auto row = [&](const char* label, figure numerator, figure denominator,
                         const char* pattern, const char* note, bool windows_only = false) {
        // Text of the Linux and Windows columns.
        std::string values[2];
        for (int t = 0; t < 2; ++t) {
            values[t] = "-";
            // "-" when the run is missing or has no rounds, and in the Linux column of a
            // Windows-only row.
            if (!runs[t] || runs[t]->rounds.empty() || (windows_only && t == 0)) continue;
            // The rounds are summed first and divided once, so a ratio is the ratio of the sums.
            // Floor 2 and 4 against program 4 and 6 gives 10 / 6 = 1.67, not the mean of the two
            // ratios, 1.75.
            double top = 0, bottom = 0;
            for (const auto& r : runs[t]->rounds) {
                top += numerator(r);
                // With no denominator each round counts 1, so a per-file figure becomes the mean
                // over rounds: 4.3 and 4.1 give 4.2.
                bottom += denominator ? denominator(r) : 1;
            }
            // A sum that is zero or below is replaced by 0.0001 so that the division cannot be by
            // zero.
            values[t] = format(pattern, top / (bottom > 0 ? bottom : 0.0001));
        }
        std::printf("  %-34s %-18s %-18s %s\n", label, values[0].c_str(), values[1].c_str(), note);
    };
    const figure program = [](const price_round& r) { return r.program; };
    const figure floor = [](const price_round& r) { return r.floor; };
    const figure converting = [](const price_round& r) { return r.converting; };
    // The floor with the conversion minus the bare floor: what the conversion adds on its own.
    const figure conversion = [](const price_round& r) { return r.converting - r.floor; };
    // What the program spends per file beyond the floor with the conversion.
    const figure beyond = [](const price_round& r) { return r.program - r.converting; };
    row("program, CPU per file", program, nullptr, "%.3f ms", "");
    row("floor, CPU per file", floor, nullptr, "%.3f ms", "");
    row("ratio", program, floor, "%.2f", "(all rounds together; goal: at most 2)");
    row("floor with the conversion", converting, nullptr, "%.3f ms", "");
    row("the conversion alone", conversion, nullptr, "%.3f ms",
        "(floor with the conversion - floor)");
    row("program beyond both", beyond, nullptr, "%.3f ms",
        "(window, labels, log, listing, hand-off)");
    row("that, against the conversion", beyond, conversion, "%.2f", "");
    // The Wine server and Xvfb rows exist only in the Windows capture, so they appear only when
    // there is a Windows run, with "-" under Linux.
    if (runs[1]) {
        row(
            "of the program: Wine server", [](const price_round& r) { return r.program_server; },
            nullptr, "%.3f ms", "", true);
        row(
            "of the floor: Wine server", [](const price_round& r) { return r.floor_server; },
            nullptr, "%.3f ms", "", true);
        row(
            "beside the program: Xvfb drawing", [](const price_round& r) { return r.program_x; },
            nullptr, "%.3f ms", "(not counted above)", true);
    }
    // Each target then lists every round's program/floor/converting figures and its idle rate, so
    // an outlying round can be seen behind the summed rows.
    for (int t = 0; t < 2; ++t) {
        if (!runs[t]) continue;
        std::string each;
        for (const auto& r : runs[t]->rounds)
            each += format("%s%.3f/%.3f/%.3f", each.empty() ? "" : ", ", r.program, r.floor,
                           r.converting);
        std::printf("  %-34s %s ms\n",
                    format("rounds, %s (program/floor/converting)", targets[t]).c_str(),
                    each.c_str());
        std::printf("  %-34s %.1f ms of CPU per second\n", format("idle, %s", targets[t]).c_str(),
                    runs[t]->idle_ms_per_s);
    }
    std::printf("\n");
    return 0;
}

// ---- footprint ----

struct memory_row {
    std::string label;
    // rss and hwm in kB, as captured.
    double rss = 0, hwm = 0;
};

std::vector<memory_row> memory_rows(const std::optional<std::string>& path) {
    std::vector<memory_row> rows;
    // No option gives no rows; a missing file also gives none, through lines_of.
    if (!path) return rows;
    for (const std::string& line : lines_of(*path)) {
        const std::vector<std::string> f = split(line, '|');
        // Lines with fewer than three '|' fields are skipped, and fields beyond the third are
        // ignored.
        if (f.size() >= 3) rows.push_back({f[0], number(f[1]), number(f[2])});
    }
    return rows;
}

int footprint(const std::vector<std::string>& args) {
    const options o(args);
    const std::vector<memory_row> runs[] = {memory_rows(o.get("--linux")),
                                            memory_rows(o.get("--windows"))};
    std::printf(
        "footprint (%s traverse results in batches of 155, both programs at once; Linux: Qt\n"
        "  offscreen; Windows: the Wine process of Kelvad.exe, Win32 windows on Xvfb, the Wine "
        "server not counted)\n",
        o.get("--files").value_or("?").c_str());
    std::printf("  %-34s %-24s %-24s\n", "", "Linux VmRSS / VmHWM", "Windows (Wine) VmRSS / VmHWM");
    // The row labels, and the number of rows printed, come from the Linux run, or from the Windows
    // run when the Linux run has no rows.
    const std::vector<memory_row>& labels = runs[0].empty() ? runs[1] : runs[0];
    const std::size_t n = labels.size();
    // Each column from its own run; "-" where the run has no such row.
    const auto cell = [&](int t, std::size_t rows_needed, auto figure) -> std::string {
        // rows_needed is i + 1 for table row i, and 3 for the figures that read rows 0, 1 and the
        // last.
        return runs[t].size() >= rows_needed ? figure(runs[t]) : "-";
    };
    for (std::size_t i = 0; i < n; ++i) {
        const auto pair = [i](const std::vector<memory_row>& rows) {
            return mb(rows[i].rss) + " / " + mb(rows[i].hwm);
        };
        std::printf("  %-34s %-24s %-24s\n", labels[i].label.c_str(), cell(0, i + 1, pair).c_str(),
                    cell(1, i + 1, pair).c_str());
    }
    // With no rows there is nothing for the peak and trend figures to read.
    if (n == 0) return 0;
    const auto peak = [](const std::vector<memory_row>& rows) {
        // The last row's high-water mark minus the first row's RSS. For example 61440 kB against
        // 40960 kB gives "20.0 MB".
        return mb(rows.back().hwm - rows.front().rss);
    };
    std::printf("  %-34s %-24s %-24s\n", "peak over idle", cell(0, 1, peak).c_str(),
                cell(1, 1, peak).c_str());
    // Row 1 is read as the 1000-file mark, as the labels say, so these figures need at least three
    // rows.
    if (n >= 3) {
        const auto by_1000 = [](const std::vector<memory_row>& rows) {
            // Rises from the idle RSS of row 0 to the high-water mark at row 1.
            return mb(rows[1].hwm - rows[0].rss);
        };
        const auto growth = [](const std::vector<memory_row>& rows) {
            // High-water mark rise from row 1 to the last row; a value near 0 meets the goal.
            return mb(rows.back().hwm - rows[1].hwm);
        };
        std::printf("  %-34s %-24s %-24s (the 1000-line message list and the work of one file)\n",
                    "of which by 1000 files", cell(0, 3, by_1000).c_str(),
                    cell(1, 3, by_1000).c_str());
        std::printf("  %-34s %-24s %-24s (goal: no growth beyond the message list)\n",
                    "growth from 1000 to the end", cell(0, 3, growth).c_str(),
                    cell(1, 3, growth).c_str());
    }
    return 0;
}

// ---- soak ----

// What the newest health line says of the process; "n/a" where it says nothing.
struct health {
    // Kept as text because the values are only printed.
    std::string memory = "n/a", handles = "n/a", gdi = "n/a", user = "n/a";
};

health health_of(const std::string& line) {
    const auto field = [&](const char* key) -> std::string {
        std::smatch m;
        // The first "<key> <number>" in the line, with the pattern built on each call. For example
        // "memory 51.2 handles 340" gives memory "51.2", handles "340" and gdi "n/a".
        if (std::regex_search(line, m, std::regex(std::string(key) + " ([0-9.]+)"))) return m[1];
        return "n/a";
    };
    return {field("memory"), field("handles"), field("gdi"), field("user")};
}

// What the health line says the program did since its start: traverse/plate/unknown/failed.
std::string health_counts_of(const std::string& line) {
    std::smatch m;
    // Compiled once, on the first call.
    static const std::regex counts(
        "since start ([0-9]+) traverse, ([0-9]+) plate, ([0-9]+) unknown, ([0-9]+) failed");
    // "n/a" when the line has no such counts, an empty line included.
    if (!std::regex_search(line, m, counts)) return "n/a";
    return std::string(m[1]) + "/" + std::string(m[2]) + "/" + std::string(m[3]) + "/" +
           std::string(m[4]);
}

struct soak_row {
    std::string files;
    // The only numeric field: it is shown in MB and compared against the reference row, while the
    // other fields are printed as captured.
    double rss = 0;
    std::string fds, log_bytes, rotations, temporary;
    health h;
};

std::vector<soak_row> soak_rows(const std::string& path) {
    std::vector<soak_row> rows;
    for (const std::string& line : lines_of(path)) {
        const std::vector<std::string> f = split(line, '|');
        // Rows with fewer than six fields are skipped.
        if (f.size() < 6) continue;
        std::string health_line;
        // The health line may itself contain '|', so the fields from the seventh on are joined
        // back. For example "5000|40960|12|1024|0|0|memory 51 | handles 300" gives the health line
        // "memory 51 | handles 300".
        for (std::size_t k = 6; k < f.size(); ++k) health_line += (k > 6 ? "|" : "") + f[k];
        rows.push_back({f[0], number(f[1]), f[2], f[3], f[4], f[5], health_of(health_line)});
    }
    return rows;
}

int soak_progress(const std::vector<std::string>& args) {
    // The exception reaches main, which reports it and exits with 2.
    if (args.size() != 2) throw std::runtime_error("soak-progress takes a target and a row file");
    const std::vector<soak_row> rows = soak_rows(args[1]);
    // No rows yet, or no file, prints nothing and still succeeds, so the script can call this
    // while the soak runs.
    if (rows.empty()) return 0;
    const soak_row& r = rows.back();
    std::printf("  soak %s: %s files, VmRSS %s, %s fds, log %s bytes, %s rotations\n",
                args[0].c_str(), r.files.c_str(), mb(r.rss).c_str(), r.fds.c_str(),
                r.log_bytes.c_str(), r.rotations.c_str());
    return 0;
}

// One output per line; a missing file counts 0.
std::size_t line_count(const std::string& path) {
    return lines_of(path).size();
}

std::string linux_columns(const soak_row& r) {
    // The widths match the Linux column titles printed by soak.
    return format("%9s %4s %7s %9s %3s %3s", mb(r.rss).c_str(), r.fds.c_str(), r.h.handles.c_str(),
                  r.log_bytes.c_str(), r.rotations.c_str(), r.temporary.c_str());
}

std::string windows_columns(const soak_row& r) {
    // The widths match the Windows column titles, which add gdi and user.
    return format("%9s %4s %7s %4s %4s %9s %3s %3s", mb(r.rss).c_str(), r.fds.c_str(),
                  r.h.handles.c_str(), r.h.gdi.c_str(), r.h.user.c_str(), r.log_bytes.c_str(),
                  r.rotations.c_str(), r.temporary.c_str());
}

void soak_summary(const std::string& target, const std::string& prefix,
                  const std::vector<soak_row>& rows) {
    const std::vector<std::string> end_lines = lines_of(prefix + ".end");
    // Only the first line counts; its words are fed, seconds, still waiting and temporary files.
    const std::vector<std::string> end = split(end_lines.empty() ? "" : end_lines.front(), ' ');
    // A missing or short .end file means the soak was cut off; the rest of the summary needs its
    // figures, so it stops here.
    if (end.size() < 4) {
        std::printf("  %s: the soak did not end\n", target.c_str());
        return;
    }
    // The fed count is truncated to a whole number.
    const auto fed = static_cast<std::uint64_t>(number(end.at(0)));
    std::printf("  %s: %llu fed in %s s\n", target.c_str(), static_cast<unsigned long long>(fed),
                end.at(1).c_str());
    // The reference is the first row after the start (10,000 files in a full soak).
    if (rows.size() < 3) {
        std::printf("    memory, handles: too few rows for a trend (make --soak-step smaller)\n");
    } else {
        // rows[0] is the start, so the trend is measured from the first row after it.
        const soak_row& ref = rows[1];
        const soak_row& last = rows.back();
        // The largest distance of any row from index 1 on from the reference. For example ref
        // 40960 kB with rows at 41984 and 39936 kB gives 1024 kB, printed as 1.0 MB.
        double farthest = 0;
        for (std::size_t i = 1; i < rows.size(); ++i)
            farthest = std::max(farthest, std::fabs(rows[i].rss - ref.rss));
        std::printf(
            "    memory    %.1f MB at %s files, %.1f MB at the end, at most %.1f MB away from it"
            "   (goal: within 2 MB)\n",
            ref.rss / 1024, ref.files.c_str(), last.rss / 1024, farthest / 1024);
        std::printf("    fds       %s at %s files, %s at the end   (goal: flat)\n", ref.fds.c_str(),
                    ref.files.c_str(), last.fds.c_str());
        std::printf("    handles   %s -> %s", ref.h.handles.c_str(), last.h.handles.c_str());
        // gdi and user counts are only shown for the Windows target.
        if (target == "windows")
            std::printf(", gdi %s -> %s, user %s -> %s", ref.h.gdi.c_str(), last.h.gdi.c_str(),
                        ref.h.user.c_str(), last.h.user.c_str());
        std::printf("   (health line; goal: flat)\n");
    }
    std::printf("    temporary files left: %s   (goal: none)\n", end.at(3).c_str());

    // Each marker is counted separately on every log line, so a line with two markers counts
    // twice.
    std::uint64_t logged_traverse = 0, logged_plate = 0, logged_unknown = 0, logged_moved = 0;
    for (const std::string& line : lines_of(prefix + ".log")) {
        if (line.find("\tProcessed ONGQ result: ") != std::string::npos) ++logged_traverse;
        if (line.find("\tProcessed O3P result: ") != std::string::npos) ++logged_plate;
        if (line.find("\tUnknown file type: ") != std::string::npos) ++logged_unknown;
        if (line.find("\tInput file moved to ") != std::string::npos) ++logged_moved;
    }
    std::uint64_t fed_traverse = 0, fed_plate = 0, fed_unknown = 0, fed_failing = 0;
    // The expected kinds are worked out again from each input's number, 0 to fed - 1, through
    // mixed_kind_of.
    for (std::uint64_t n = 0; n < fed; ++n) {
        switch (kelvad::generator::mixed_kind_of(n)) {
            case kelvad::generator::mixed_kind::traverse:
                ++fed_traverse;
                break;
            case kelvad::generator::mixed_kind::plate:
                ++fed_plate;
                break;
            case kelvad::generator::mixed_kind::unknown:
                ++fed_unknown;
                break;
            // Every other kind counts as a failing input.
            default:
                ++fed_failing;
                break;
        }
    }
    // One line per output removed, as the file head says.
    const std::size_t scans = line_count(prefix + ".scans"), xys = line_count(prefix + ".xys"),
                      archived = line_count(prefix + ".archived"),
                      failed = line_count(prefix + ".failed");
    // Each input should end as a scan file, an xy file, an unknown file deleted per the log, or a
    // file in failed. Archive copies are not part of the sum.
    const std::uint64_t accounted = scans + xys + logged_unknown + failed;
    const std::vector<std::string> health_line = lines_of(prefix + ".health");
    std::printf(
        "    outputs: %zu scan files, %zu xy files, %zu archive copies, %zu in failed, %llu "
        "unknown "
        "deleted (log), %s still waiting\n",
        scans, xys, archived, failed, static_cast<unsigned long long>(logged_unknown),
        end.at(2).c_str());
    std::printf(
        "    fed: %llu traverse, %llu plate, %llu unknown, %llu failing; log: %llu traverse and "
        "%llu plate processed, %llu moved to failed\n",
        static_cast<unsigned long long>(fed_traverse), static_cast<unsigned long long>(fed_plate),
        static_cast<unsigned long long>(fed_unknown), static_cast<unsigned long long>(fed_failing),
        static_cast<unsigned long long>(logged_traverse),
        static_cast<unsigned long long>(logged_plate),
        static_cast<unsigned long long>(logged_moved));
    std::printf("    health line at shutdown: traverse/plate/unknown/failed since start %s\n",
                health_counts_of(health_line.empty() ? "" : health_line.back()).c_str());
    // Besides the total, scan, xy and failed counts must each match their fed kind; unknowns are
    // checked only through the total.
    const bool as_fed =
        accounted == fed && scans == fed_traverse && xys == fed_plate && failed == fed_failing;
    std::printf("    accounted for: %llu of %llu %s   (goal: every input)\n",
                static_cast<unsigned long long>(accounted), static_cast<unsigned long long>(fed),
                as_fed ? "(each kind as fed)" : "(NOT as fed)");
}

int soak(const std::vector<std::string>& args) {
    const options o(args);
    const std::optional<std::string> prefixes[] = {o.get("--linux"), o.get("--windows")};
    std::vector<soak_row> rows[2];
    for (int t = 0; t < 2; ++t)
        if (prefixes[t]) rows[t] = soak_rows(*prefixes[t] + ".rows");
    // A target's column is shown whenever its prefix was given, even if its rows file gave no
    // rows.
    const bool has[] = {prefixes[0].has_value(), prefixes[1].has_value()};
    std::printf("  %-9s", "");
    if (has[0]) std::printf(" | %-41s", "Linux");
    if (has[1]) std::printf(" | %s", "Windows (Wine)");
    std::printf("\n  %-9s", "files");
    if (has[0])
        std::printf(" | %9s %4s %7s %9s %3s %3s", "RSS", "fds", "handles", "log", "rot", "tmp");
    if (has[1])
        std::printf(" | %9s %4s %7s %4s %4s %9s %3s %3s", "RSS", "fds", "handles", "gdi", "user",
                    "log", "rot", "tmp");
    std::printf("\n");
    // The table runs to the longer of the two runs.
    const std::size_t n = std::max(rows[0].size(), rows[1].size());
    for (std::size_t i = 0; i < n; ++i) {
        // The files label comes from the Linux row when there is one, else from the Windows row,
        // which must exist since i < n.
        std::printf("  %-9s", (i < rows[0].size() ? rows[0][i] : rows[1][i]).files.c_str());
        if (has[0])
            std::printf(" | %s", i < rows[0].size() ? linux_columns(rows[0][i]).c_str() : "");
        if (has[1])
            std::printf(" | %s", i < rows[1].size() ? windows_columns(rows[1][i]).c_str() : "");
        std::printf("\n");
    }
    std::printf(
        "  (RSS: VmRSS from /proc; fds: entries in /proc/<pid>/fd; handles, gdi, user: the newest "
        "health\n"
        "   line of the log; log: bytes of Kelvad.log; rot: rotations to Kelvad.log.1 seen; tmp: "
        "~kelvad-*.tmp\n"
        "   and *.kelvad-free files in the sandbox)\n");
    // The summaries follow the whole table, Linux first.
    for (int t = 0; t < 2; ++t)
        if (has[t]) soak_summary(targets[t], *prefixes[t], rows[t]);
    std::printf("\n");
    return 0;
}

// calls --idle N --busy N [--idle-other N --busy-other N] --files N --seconds S: the file
// system calls that one traverse result costs, from two strace counts of the same length, one
// without and one with the files; "other" counts the calls on descriptors that are no file.
int calls(const std::vector<std::string>& args) {
    // idle and busy start at -1, meaning not given, which the check below catches; the other
    // counts default to 0.
    double idle = -1, busy = -1, idle_other = 0, busy_other = 0, files = 0, seconds = 0;
    // Arguments are taken in pairs, and an odd last one is ignored.
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        // Unlike number(), stod throws on text that is no number, so main reports the bad count.
        const double value = std::stod(args[i + 1]);
        if (args[i] == "--idle")
            idle = value;
        else if (args[i] == "--busy")
            busy = value;
        else if (args[i] == "--idle-other")
            idle_other = value;
        else if (args[i] == "--busy-other")
            busy_other = value;
        else if (args[i] == "--files")
            files = value;
        else if (args[i] == "--seconds")
            seconds = value;
        else
            throw std::runtime_error("calls: unknown option " + args[i]);
    }
    if (idle < 0 || busy < 0 || files <= 0) throw std::runtime_error("calls: counts missing");
    // For example busy 30000 calls, idle 10000 and 1000 files give 20.0 calls per traverse result,
    // right at the goal.
    std::printf(
        "file system calls per traverse result (Linux, strace of the real program, %.0f "
        "files, %.0f s windows): %.1f   goal <= 20\n"
        "  (%.0f calls on files with the files, %.0f without: listing, lock heartbeat, alive "
        "file)\n"
        "  beside them %.1f per traverse result on descriptors that are no file (the event "
        "loop's)\n",
        files, seconds, (busy - idle) / files, busy, idle, (busy_other - idle_other) / files);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.empty()) throw std::runtime_error("no command");
        const std::string command = args.front();
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        if (command == "cpu") return cpu(rest);
        // side-by-side needs exactly two paths; any other count falls through to "unknown
        // command".
        if (command == "side-by-side" && rest.size() == 2) return side_by_side(rest[0], rest[1]);
        if (command == "price") return price(rest);
        if (command == "footprint") return footprint(rest);
        if (command == "soak-progress") return soak_progress(rest);
        if (command == "soak") return soak(rest);
        if (command == "calls") return calls(rest);
        throw std::runtime_error("unknown command " + command);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_figures: %s (see the head of bench/bench_figures.cpp)\n",
                     e.what());
        // Every error exits with 2 after its one-line message on stderr.
        return 2;
    }
}
