// Writes result files, their expected outputs and device maps for the demo, the end-to-end
// tests and the benchmarks.

#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "generator/device_map.h"
#include "generator/result_files.h"

namespace gen = kelvad::generator;

namespace {

// Printed to stdout for -h or --help, and to stderr after every usage error.
constexpr const char* usage_text = R"(Usage:
  kelvad-generate traverse --out FILE [--scan NAME] [--seed N] [--positions N] [--kinds N]
                           [--points N] [--values coating|counting] [--time TEXT]
                           [--fault KIND] [--expect-scan FILE]
      a traverse result; --expect-scan writes the scan file Kelvad must make of it when its
      configuration names the same number of points. KIND: cut-in-positions, cut-in-spectrum,
      no-stamp, bad-values, oversize.
  kelvad-generate plate --out FILE [--device N] [--plate NAME] [--seed N] [--points N]
                        [--time TEXT] [--fault no-device|no-plate|unsafe-plate] [--expect-xy FILE]
      a plate result; --expect-xy writes the xy file Kelvad must make of it.
  kelvad-generate unknown --out FILE
      a "*.csv" file that is no result file.
  kelvad-generate device-map --out FILE NUMBER=ALIAS...
      a device map with the given devices and aliases.
  kelvad-generate series traverse|plate|mixed --dir FOLDER --first N --count N [--digits N]
                         [--expect-dir FOLDER]
      numbered result files: ONGQR_TRV_<n>.csv (scan TRV_<n>), O3PR_P<n>.csv (plate P<n>,
      device 3); mixed: per ten files six traverse results, two plate results, one unknown_<n>.csv
      and one that fails (a plate F<n> of device 5, or a traverse result cut short); the scan
      and xy files Kelvad must make of them go to --expect-dir.
)";

// Marks mistakes in the command line. main answers these with the usage text and exit code 2,
// unlike other failures.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Creates or truncates the file. A failed open leaves the stream failed through write and close,
// so one check after close catches a failure of opening, writing or closing.
void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

// The whole text must parse as a decimal Number. Trailing characters, an empty text, a value out
// of range, or a sign on an unsigned type (a leading '+' is never accepted) all throw a
// usage_error naming the option.
template <typename Number>
Number number_of(const std::string& option, const std::string& text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        throw usage_error(option + " takes a whole number, not \"" + text + "\"");
    return value;
}

// The options of one command: "--name value" pairs, and the words that are no option.
class options {
  public:
    // An argument starting with "--" must be a known option, and the next argument is always taken
    // as its value, even when it starts with "--" itself. A repeated option keeps its last value.
    // Every other argument, a lone "-" included, goes to words in order.
    options(const std::vector<std::string>& args, const std::vector<std::string>& known) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a.rfind("--", 0) != 0) {
                words.push_back(a);
                continue;
            }
            bool is_known = false;
            // Checks every known name without stopping early; only whether one matched counts.
            for (const auto& k : known) is_known = is_known || k == a;
            if (!is_known) throw usage_error("unknown option " + a);
            if (i + 1 >= args.size()) throw usage_error(a + " needs a value");
            values_[a] = args[++i];
        }
    }

    std::optional<std::string> get(const std::string& name) const {
        const auto found = values_.find(name);
        if (found == values_.end()) return std::nullopt;
        return found->second;
    }
    std::string required(const std::string& name) const {
        if (auto v = get(name)) return *v;
        throw usage_error(name + " is missing");
    }
    template <typename Number>
    Number number(const std::string& name, Number fallback) const {
        if (auto v = get(name)) return number_of<Number>(name, *v);
        return fallback;
    }

    std::vector<std::string> words;

  private:
    std::map<std::string, std::string> values_;
};

template <typename Enum>
Enum named(const std::string& option, const std::string& text,
           const std::vector<std::pair<const char*, Enum>>& names) {
    // The match is exact and case-sensitive.
    for (const auto& [name, value] : names)
        if (text == name) return value;
    throw usage_error(option + " does not know \"" + text + "\"");
}

void no_words(const options& o) {
    if (!o.words.empty()) throw usage_error("unexpected argument " + o.words.front());
}

// Each layout field starts at traverse_layout's default, and only the options given override it.
int traverse(const std::vector<std::string>& args) {
    const options o(args, {"--out", "--scan", "--seed", "--positions", "--kinds", "--points",
                           "--values", "--time", "--fault", "--expect-scan"});
    no_words(o);
    gen::traverse_layout layout;
    layout.scan_name = o.get("--scan").value_or(layout.scan_name);
    layout.seed = o.number("--seed", layout.seed);
    layout.positions = o.number("--positions", layout.positions);
    layout.kinds = o.number("--kinds", layout.kinds);
    layout.points = o.number("--points", layout.points);
    layout.time = o.get("--time").value_or(layout.time);
    if (auto v = o.get("--values"))
        layout.values = named<gen::traverse_values>("--values", *v,
                                                    {{"coating", gen::traverse_values::coating},
                                                     {"counting", gen::traverse_values::counting}});
    if (auto v = o.get("--fault"))
        layout.fault =
            named<gen::traverse_fault>("--fault", *v,
                                       {{"cut-in-positions", gen::traverse_fault::cut_in_positions},
                                        {"cut-in-spectrum", gen::traverse_fault::cut_in_spectrum},
                                        {"no-stamp", gen::traverse_fault::no_stamp},
                                        {"bad-values", gen::traverse_fault::bad_values},
                                        {"oversize", gen::traverse_fault::oversize}});
    // --out is looked up only after the other options have parsed, so a bad --seed is reported
    // before a missing --out.
    const std::string out = o.required("--out");
    const gen::traverse_result result = gen::make_traverse(layout);
    const std::optional<std::string> expect = o.get("--expect-scan");
    // Checked before anything is written, so no csv file is left behind when the expected scan
    // file cannot be produced.
    if (expect && !result.scan_bytes)
        throw usage_error("no scan file follows from this traverse result alone");
    write_file(out, result.csv);
    if (expect) write_file(*expect, *result.scan_bytes);
    return 0;
}

int plate(const std::vector<std::string>& args) {
    const options o(args, {"--out", "--device", "--plate", "--seed", "--points", "--time",
                           "--fault", "--expect-xy"});
    no_words(o);
    gen::plate_layout layout;
    layout.device = o.number("--device", layout.device);
    layout.plate = o.get("--plate").value_or(layout.plate);
    layout.seed = o.number("--seed", layout.seed);
    layout.points = o.number("--points", layout.points);
    layout.time = o.get("--time").value_or(layout.time);
    if (auto v = o.get("--fault"))
        layout.fault = named<gen::plate_fault>("--fault", *v,
                                               {{"no-device", gen::plate_fault::no_device},
                                                {"no-plate", gen::plate_fault::no_plate},
                                                {"unsafe-plate", gen::plate_fault::unsafe_plate}});
    const std::string out = o.required("--out");
    const gen::plate_result result = gen::make_plate(layout);
    const std::optional<std::string> expect = o.get("--expect-xy");
    // Checked before either file is written, as in traverse.
    if (expect && !result.xy_bytes) throw usage_error("no xy file follows from a faulty plate");
    write_file(out, result.csv);
    if (expect) write_file(*expect, *result.xy_bytes);
    return 0;
}

int unknown(const std::vector<std::string>& args) {
    const options o(args, {"--out"});
    no_words(o);
    write_file(o.required("--out"), gen::unknown_file());
    return 0;
}

// no_words is not called because the words are the devices. Each word splits at its first '=', so
// "3=Lab=A" gives device 3 with alias "Lab=A", and an empty alias is accepted. With no words, the
// map holds only its header row.
int device_map(const std::vector<std::string>& args) {
    const options o(args, {"--out"});
    std::vector<gen::device_alias> devices;
    for (const std::string& word : o.words) {
        const auto at = word.find('=');
        if (at == std::string::npos) throw usage_error("a device is NUMBER=ALIAS, not " + word);
        // The whole word stands as the option's name in a parse error, e.g. "x=A" reports that x=A
        // takes a whole number.
        devices.push_back({number_of<int>(word, word.substr(0, at)), word.substr(at + 1)});
    }
    write_file(o.required("--out"), gen::device_map_bytes(devices));
    return 0;
}

int series(const std::vector<std::string>& args) {
    const options o(args, {"--dir", "--first", "--count", "--digits", "--expect-dir"});
    // The kind is the one word that is not an option; none, or more than one, is a usage error.
    if (o.words.size() != 1) throw usage_error("series takes one kind: traverse, plate or mixed");
    const auto kind = named<gen::series_kind>("series", o.words.front(),
                                              {{"traverse", gen::series_kind::traverse},
                                               {"plate", gen::series_kind::plate},
                                               {"mixed", gen::series_kind::mixed}});
    const std::string dir = o.required("--dir");
    // --first defaults to 0 and --count must be given. Its value is parsed with number_of directly
    // because there is no fallback.
    const auto first = o.number<std::uint64_t>("--first", 0);
    const auto count = number_of<std::uint64_t>("--count", o.required("--count"));
    const int digits = o.number("--digits", 4);
    const std::optional<std::string> expect = o.get("--expect-dir");
    for (std::uint64_t n = first; n < first + count; ++n) {
        const gen::series_file file = gen::series_member(kind, n, digits);
        write_file(dir + "/" + file.name, file.bytes);
        // Members with an empty output_name have no expected file, so only the members that have
        // one write into --expect-dir. write_file creates files, not folders, so a missing folder
        // fails with exit code 1.
        if (expect && !file.output_name.empty())
            write_file(*expect + "/" + file.output_name, file.output_bytes);
    }
    return 0;
}

}  // namespace

// Dispatches on the first argument. The exit code is 0 on success, 2 for a usage error or
// std::invalid_argument, and 1 for any other exception.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // Help is checked after the commands, so "-h" is only recognised as the first argument.
        if (args.empty()) throw usage_error("no command");
        const std::string command = args.front();
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        if (command == "traverse") return traverse(rest);
        if (command == "plate") return plate(rest);
        if (command == "unknown") return unknown(rest);
        if (command == "device-map") return device_map(rest);
        if (command == "series") return series(rest);
        if (command == "-h" || command == "--help") {
            std::fputs(usage_text, stdout);
            return 0;
        }
        throw usage_error("unknown command " + command);
    } catch (const usage_error& e) {
        // usage_error derives from std::runtime_error, so it must be caught before the
        // std::exception handler, or the usage text would be lost.
        std::fprintf(stderr, "kelvad-generate: %s\n%s", e.what(), usage_text);
        return 2;
    } catch (const std::invalid_argument& e) {
        // A layout that cannot carry what was asked for.
        std::fprintf(stderr, "kelvad-generate: %s\n", e.what());
        // No usage text here, because the arguments themselves were well-formed.
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvad-generate: %s\n", e.what());
        // Covers failures such as a file that cannot be written.
        return 1;
    }
}
