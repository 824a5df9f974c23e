/*
 * Builds the bytes of measuring-system result files together with the output Kelvad is expected to
 * make of them. make_traverse writes the preamble, stamp line and position lines. It then writes
 * one value line per position for each spectrum, drawing values from one seeded noise stream in a
 * fixed order so a seed reproduces the file. With no fault and at least three spectra, the same
 * values go into a scan_data record whose scan-file bytes are returned. Faults are applied only
 * after every field exists, by editing fields, dropping the stamp or cutting lines; make_plate and
 * series_member build plate files and numbered series on the same helpers.
 */
#include "generator/result_files.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "scan_record/scan_data.h"

namespace kelvad::generator {
namespace {

// Kelvad reads three spectra of a traverse result, on a 5 nm grid from 380 nm.
constexpr int scan_kinds = 3;
constexpr int first_wavelength_nm = 380;
constexpr int wavelength_step_nm = 5;
// A result file of this many lines or fewer is taken without being read.
constexpr std::size_t fewest_lines_read = 11;
constexpr double pi = 3.14159265358979323846;

// The same numbers from the same seed on every system (splitmix64), in [0, 1).
class noise {
  public:
    explicit noise(std::uint64_t seed) : state_(seed) {}
    double next() {
        // Each call advances the state by a fixed odd step and mixes the new state, so the
        // sequence depends only on the seed and the number of earlier calls.
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        // Keeps the top 53 bits and scales them by 2^-53, giving a double in [0, 1) with no
        // rounding.
        return static_cast<double>(z >> 11) * 0x1.0p-53;
    }

  private:
    std::uint64_t state_;
};

// The instrument's two number forms: exponent form below 0.1, four decimals above.
std::string value_text(double v) {
    char buffer[40];
    // For example 0.04188 becomes "4.188e-02" (then "4.188E-02") and 0.9246 becomes "0.9246";
    // negative values also take exponent form.
    const auto [end, error] =
        v < 0.1 ? std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific, 3)
                : std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 4);
    // Fixed form of a very large value can overrun the 40-character buffer; that is reported as an
    // exception rather than truncated.
    if (error != std::errc()) throw std::invalid_argument("value beyond the number forms");
    std::string text(buffer, end);
    for (char& c : text)
        if (c == 'e') c = 'E';
    return text;
}

// The value as Kelvad holds it: the float nearest the number written.
float value_read(const std::string& text) {
    float value = 0;
    // Parsing as float, not keeping the double, makes the record match what Kelvad holds after
    // reading the written text.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Reflectance of a single layer of thickness d (nm) at one wavelength, with a little noise.
double layer_reflectance(double d, int wavelength, noise& random) {
    // Oscillates around 0.042 by ±0.030 as d/wavelength changes, with noise within ±0.002;
    // consumes one noise draw.
    return 0.042 - 0.030 * std::cos(4 * pi * 1.38 * d / wavelength) + 0.004 * (random.next() - 0.5);
}

double coating_value(int kind, double d, int wavelength, noise& random) {
    const double r = layer_reflectance(d, wavelength, random);
    // Kinds beyond 2 repeat the three shapes; kinds 1 and 2 draw a second noise value, so kind 0
    // uses one draw per point and the others two.
    switch (kind % 3) {
        case 0:
            return r;
        case 1:
            return 0.955 - 0.95 * r - 0.03 * std::exp(-(wavelength - first_wavelength_nm) / 60.0) +
                   0.003 * (random.next() - 0.5);
        default:
            return 0.040 + 0.25 * r + 0.003 * (random.next() - 0.5);
    }
}

std::string crlf_text(const std::vector<std::string>& lines) {
    std::size_t size = 0;
    // Two extra bytes per line for the CR LF.
    for (const auto& line : lines) size += line.size() + 2;
    std::string text;
    text.reserve(size);
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// Every field, the last included, is followed by ';', so the value lines end in a separator.
std::string joined_fields(const std::vector<std::string>& fields) {
    std::string line;
    for (const auto& field : fields) {
        line += field;
        line += ';';
    }
    return line;
}

// With the defaults, p = 0 gives "1;TRV_0001;0;-155" and p = 1 gives "2;;1;-145": only the first
// line names the scan.
std::string position_line(const traverse_layout& layout, int p) {
    return std::to_string(p + 1) + ";" + (p == 0 ? layout.scan_name : "") + ";" +
           std::to_string(p) + ";" +
           std::to_string(layout.first_position_mm + p * layout.position_step_mm);
}

void require(bool condition, const std::string& what) {
    if (!condition) throw std::invalid_argument(what);
}

// The scan record Kelvad fills from a traverse result with `points` configured points.
scan_data empty_record(const traverse_layout& layout) {
    scan_data record;
    record.set_dimensions(layout.positions, scan_kinds, layout.points);
    // 64-bit arithmetic keeps large point counts from overflowing; with 125 points the last
    // wavelength is 380 + 5 * 124 = 1000.
    const auto last = static_cast<float>(first_wavelength_nm +
                                         wavelength_step_nm * (std::int64_t{layout.points} - 1));
    for (int k = 0; k < scan_kinds; ++k) {
        record.first_wavelengths[k] = static_cast<float>(first_wavelength_nm);
        record.last_wavelengths[k] = last;
        record.kind_point_counts[k] = layout.points;
    }
    for (int p = 0; p < layout.positions; ++p)
        record.positions[p] = layout.first_position_mm + p * layout.position_step_mm;
    return record;
}

// Just enough positions that the scan passes the largest scan file Kelvad writes.
traverse_result oversize_traverse(const traverse_layout& layout) {
    // Doubles until scan_data::fits rejects a count, then bisects while fits is accepted (or zero)
    // and too_many rejected; it ends with too_many one above an accepted count.
    std::int32_t fits = 0, too_many = 1;
    while (scan_data::fits(too_many, scan_kinds, layout.points)) {
        fits = too_many;
        too_many *= 2;
    }
    while (too_many - fits > 1) {
        const std::int32_t middle = fits + (too_many - fits) / 2;
        if (scan_data::fits(middle, scan_kinds, layout.points))
            fits = middle;
        else
            too_many = middle;
    }
    traverse_layout many = layout;
    many.positions = too_many;
    // Only the header and position lines are written, since the file is refused on its position
    // count alone.
    std::vector<std::string> lines = layout.preamble;
    lines.push_back("Stamp;" + layout.scan_name + ";" + layout.time);
    for (int p = 0; p < too_many; ++p) lines.push_back(position_line(many, p));
    lines.push_back("Positions done;;;");
    return {crlf_text(lines), std::nullopt};
}

}  // namespace

traverse_result make_traverse(const traverse_layout& layout) {
    require(layout.positions >= 1 && layout.kinds >= 1 && layout.points >= 1,
            "a traverse result needs at least one position, spectrum and point");
    // Returns before any noise is drawn or any record is sized.
    if (layout.fault == traverse_fault::oversize) return oversize_traverse(layout);

    // Only a fault-free file with all three read spectra yields a scan file.
    const bool scan_follows = layout.fault == traverse_fault::none && layout.kinds >= scan_kinds;
    std::optional<scan_data> record;
    if (scan_follows) record = empty_record(layout);

    // Draw order is the thickness first, then kind, position and point in loop order; counting
    // values make no draws.
    noise random(layout.seed);
    const double thickness_nm = 95 + 10 * random.next();
    std::vector<std::string> lines = layout.preamble;
    const std::size_t stamp_line = lines.size();
    lines.push_back("Stamp;" + layout.scan_name + ";" + layout.time);
    for (int p = 0; p < layout.positions; ++p) lines.push_back(position_line(layout, p));
    lines.push_back("Positions done;;;");

    // value_lines[kind][p]: the fields of one line, kept apart until the faults are in.
    std::vector<std::vector<std::vector<std::string>>> value_lines(
        static_cast<std::size_t>(layout.kinds),
        std::vector<std::vector<std::string>>(static_cast<std::size_t>(layout.positions)));
    for (int kind = 0; kind < layout.kinds; ++kind) {
        for (int p = 0; p < layout.positions; ++p) {
            // Positions are scaled by 155 mm, so at the default edge (-155 mm) x = -1 and d = 0.94
            // * thickness, while at 0 mm d equals the thickness.
            const double x = (layout.first_position_mm + p * layout.position_step_mm) / 155.0;
            const double d = thickness_nm * (1 - 0.06 * x * x);
            auto& fields = value_lines[kind][p];
            fields.reserve(static_cast<std::size_t>(layout.points));
            for (int k = 0; k < layout.points; ++k) {
                const std::string text =
                    layout.values == traverse_values::counting
                        ? std::to_string(p * 1000 + kind * 100 + k) + ".5"
                        : value_text(coating_value(
                              kind, d, first_wavelength_nm + wavelength_step_nm * k, random));
                // Spectra past the third are written to the file but never enter the record.
                if (record && kind < scan_kinds)
                    record->values[record->value_index(p, kind, k)] = value_read(text);
                fields.push_back(text);
            }
        }
    }

    // Runs after the record is filled, so the record keeps the parsed originals; "4.188E-02"
    // becomes "4,188E-02".
    if (layout.fault == traverse_fault::bad_values) {
        auto& comma = value_lines[0][0][0];
        for (char& c : comma)
            if (c == '.') c = ',';
        // With fewer than three kinds or very small layouts these edits can land on the same
        // field, the later one winning.
        value_lines[1 % layout.kinds][layout.positions - 1][layout.points - 1] = "n/a";
        value_lines[2 % layout.kinds][layout.positions / 2][layout.points / 2].clear();
    }

    // Where a cut falls: the lines kept whole, and the start of the next one.
    std::size_t kept_lines = std::string::npos;
    std::string partial_line;
    if (layout.fault == traverse_fault::cut_in_positions) {
        // The header covers the preamble and the stamp line; the cut keeps at least enough
        // position lines to reach eleven lines. With the default two-line preamble, header = 3,
        // needed = 8, and 32 positions give 3 + 16 = 19 lines kept.
        const std::size_t header = stamp_line + 1;
        const std::size_t needed = fewest_lines_read > header ? fewest_lines_read - header : 0;
        kept_lines = header + std::max<std::size_t>(layout.positions / 2, needed);
        require(kept_lines <= header + layout.positions,
                "too few positions to cut a traverse result short in its position block");
    }
    for (int kind = 0; kind < layout.kinds; ++kind) {
        lines.push_back("Spectrum;" + std::to_string(kind));
        for (int p = 0; p < layout.positions; ++p) {
            const auto& fields = value_lines[kind][p];
            // The value line at the middle position of the second spectrum is replaced by its
            // first half plus three characters of the next field; kept_lines is taken before that
            // line is pushed, so everything after it is dropped.
            if (layout.fault == traverse_fault::cut_in_spectrum && kind == 1 &&
                p == layout.positions / 2) {
                // Half the fields, and the first characters of the next one.
                const std::vector<std::string> half(fields.begin(),
                                                    fields.begin() + layout.points / 2);
                partial_line = joined_fields(half) + fields[layout.points / 2].substr(0, 3);
                kept_lines = lines.size();
            }
            lines.push_back(joined_fields(fields));
        }
    }
    // With fewer than two kinds the cut position is never reached and kept_lines stays unset.
    require(layout.fault != traverse_fault::cut_in_spectrum || kept_lines != std::string::npos,
            "a traverse result needs two spectra to be cut short in the second");
    for (const auto& line : layout.closing) lines.push_back(line);

    // Removing the stamp shifts later lines up by one; no cut applies with this fault, so
    // kept_lines is not affected.
    if (layout.fault == traverse_fault::no_stamp)
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(stamp_line));
    if (kept_lines != std::string::npos) lines.resize(kept_lines);
    // The partial line counts as a line even though it has no CR LF.
    const std::size_t line_count = lines.size() + (partial_line.empty() ? 0 : 1);
    // A fault in a file that short would never be seen, since such a file is taken without being
    // read.
    require(layout.fault == traverse_fault::none || line_count >= fewest_lines_read,
            "the traverse result is too short to be read, so it cannot carry the fault");

    // The partial line is appended after the last CR LF, so the file ends mid-line.
    traverse_result result{crlf_text(lines) + partial_line, std::nullopt};
    // A file below eleven lines is taken unread and yields no scan file, so no bytes are promised
    // for it.
    if (record && line_count >= fewest_lines_read) result.scan_bytes = record->scan_file_bytes();
    return result;
}

plate_result make_plate(const plate_layout& layout) {
    require(layout.points >= 1, "a plate result needs at least one point");
    noise random(layout.seed);
    const double d = 100 + 10 * random.next();
    std::string values, wavelengths, xy;
    for (int k = 0; k < layout.points; ++k) {
        const int wavelength = first_wavelength_nm + wavelength_step_nm * k;
        // Unlike traverse values, the reflectance here has no noise; one draw per point is added
        // to the written value only.
        const double r = 0.042 - 0.030 * std::cos(4 * pi * 1.38 * d / wavelength);
        char buffer[40];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer,
                                       0.955 - 0.95 * r + 0.003 * (random.next() - 0.5),
                                       std::chars_format::fixed, 4)
                             .ptr;
        const std::string value(buffer, end);
        values += value + ";";
        wavelengths += std::to_string(wavelength) + ";";
        // Each xy line pairs wavelength and value, for example "380,0.9246" followed by CR LF.
        xy += std::to_string(wavelength) + "," + value + "\r\n";
    }
    const std::string plate =
        layout.fault == plate_fault::unsafe_plate ? "../" + layout.plate : layout.plate;
    std::vector<std::string> lines = {"Plate result", "Date;" + layout.time, "Operator;line 3",
                                      "Recipe;AR standard"};
    if (layout.fault != plate_fault::no_device)
        lines.push_back("Device;" + std::to_string(layout.device));
    if (layout.fault != plate_fault::no_plate) lines.push_back("Plate;" + plate);
    // The values line follows the "Spectrum;" line and the wavelengths line follows "Wavelength;".
    lines.insert(lines.end(), {"Spectrum;", values, "Wavelength;", wavelengths, "end"});

    plate_result result{crlf_text(lines), std::nullopt};
    // Any fault means Kelvad writes no xy file.
    if (layout.fault == plate_fault::none) result.xy_bytes = xy;
    return result;
}

std::string unknown_file() {
    return crlf_text({"Calibration report", "Lamp hours;1873", "Reference;white standard 07"});
}

mixed_kind mixed_kind_of(std::uint64_t n) {
    // n % 10 of 0–5 gives traverse, 6–7 plate, 8 unknown; 9 alternates by tens, so n = 9 is a
    // failing plate and n = 19 a failing traverse.
    const std::uint64_t k = n % 10;
    if (k < 6) return mixed_kind::traverse;
    if (k < 8) return mixed_kind::plate;
    if (k == 8) return mixed_kind::unknown;
    return (n / 10) % 2 == 0 ? mixed_kind::failing_plate : mixed_kind::failing_traverse;
}

series_file series_member(series_kind kind, std::uint64_t n, int digits) {
    std::string number = std::to_string(n);
    // Pads with leading zeros only: 7 with four digits becomes "0007", while 12345 keeps all five.
    if (static_cast<int>(number.size()) < digits)
        number.insert(0, static_cast<std::size_t>(digits) - number.size(), '0');

    const mixed_kind what = kind == series_kind::traverse ? mixed_kind::traverse
                            : kind == series_kind::plate  ? mixed_kind::plate
                                                          : mixed_kind_of(n);
    series_file file;
    switch (what) {
        case mixed_kind::traverse:
        case mixed_kind::failing_traverse: {
            traverse_layout layout;
            layout.scan_name = "TRV_" + number;
            layout.seed = n;
            // The default 32 positions leave enough lines for this cut.
            if (what == mixed_kind::failing_traverse)
                layout.fault = traverse_fault::cut_in_positions;
            traverse_result t = make_traverse(layout);
            file.name = "ONGQR_" + layout.scan_name + ".csv";
            file.bytes = std::move(t.csv);
            // A failing traverse carries a fault and so has no scan bytes; its output fields stay
            // empty.
            if (t.scan_bytes) {
                file.output_name = layout.scan_name + ".scn";
                file.output_bytes = std::move(*t.scan_bytes);
            }
            break;
        }
        case mixed_kind::plate:
        case mixed_kind::failing_plate: {
            plate_layout layout;
            const bool failing = what == mixed_kind::failing_plate;
            layout.plate = (failing ? "F" : "P") + number;
            // Device 5 is what makes the plate fail; the file itself has no fault.
            layout.device = failing ? 5 : 3;
            layout.seed = n;
            plate_result p = make_plate(layout);
            file.name = "O3PR_" + layout.plate + ".csv";
            file.bytes = std::move(p.csv);
            // A failing plate still gets xy bytes from make_plate, but no output is expected of
            // it.
            if (!failing) {
                file.output_name = layout.plate + "___T.xy";
                file.output_bytes = std::move(*p.xy_bytes);
            }
            break;
        }
        case mixed_kind::unknown:
            file.name = "unknown_" + number + ".csv";
            file.bytes = unknown_file();
            break;
    }
    return file;
}

}  // namespace kelvad::generator
