// The traverse conversion: the lines of a traverse result into the scan record.

#include <algorithm>
#include <span>
#include <utility>

#include "conversion/result_conversion.h"
#include "foundation/file_utils.h"

namespace kelvad {
namespace {

bool starts_with_lowered(const std::string& line, std::string_view keyword) {
    return line.size() >= keyword.size() && ascii_lower(line.substr(0, keyword.size())) == keyword;
}

bool has_whole_number_in_field_4(const std::string& line) {
    return parse_whole_number(semicolon_field(line, 4)).has_value();
}

// Index of the first line from `from` on that starts with the keyword, or the list's size.
std::size_t search_line(const line_list_t& lines, std::size_t from, std::string_view keyword) {
    for (std::size_t i = from; i < lines.size(); ++i)
        if (starts_with_lowered(lines[i], keyword)) return i;
    return lines.size();
}

}  // namespace

traverse_conversion convert_traverse(std::string_view file_name, const line_list_t& lines,
                                     std::int32_t spectrum_points, scan_data& record) {
    traverse_conversion out;
    const std::size_t size = lines.size();
    if (size <= 10) return out;

    std::size_t index = search_line(lines, 0, "stamp");
    if (index == size) {
        // The record still holds the previous file's values: writing it under this file's
        // name would hand the analysis a scan that was never measured.
        out.box = "Unexpected file structure - keyword \"stamp\" not found!";
        return out;
    }
    // Each fault ends the conversion: the outcome so far goes back with it.
    const auto fault = [&](const std::string& text) {
        out.fault = content_fault{"Error: " + std::string(file_name) + text};
        return std::move(out);
    };
    const auto ends_inside = [&](const std::string& where) {
        return fault(" ends inside " + where + " - no scan file written");
    };

    const std::size_t stamp = index++;
    if (index == size) return ends_inside("the position block");
    out.scan_name = semicolon_field(lines[index], 2);
    std::int32_t n = 0;
    while (index < size && has_whole_number_in_field_4(lines[index])) {
        ++n;
        ++index;
    }
    if (index == size) return ends_inside("the position block");
    // Weighed before any memory is claimed for it.
    if (!scan_data::fits(n, 3, spectrum_points))
        return fault(" is too large to convert: " + std::to_string(n) + " positions of " +
                     std::to_string(spectrum_points) + " points pass the largest scan file");
    const std::size_t block_end = index;
    record.set_dimensions(n, 3, spectrum_points);
    for (std::int32_t k = 0; k < n; ++k)
        record.positions[k] = *parse_whole_number(semicolon_field(lines[stamp + 1 + k], 4));
    out.positions_read = true;

    // Values that do not parse keep what the cell held; each goes to the log, and one box per
    // file says so, so that a damaged file cannot hold the line with thousands of boxes.
    // (The record's point count is spectrum_points, a negative one taken as 0.)
    const auto points = static_cast<std::size_t>(record.point_count);
    std::size_t bad_values = 0;
    std::string first_bad;
    std::vector<std::string_view> bad_fields;
    index = block_end + 1;
    for (std::int32_t kind = 0; kind < 3; ++kind) {
        index = search_line(lines, index, "spectrum");
        // Without positions no value line is read, so a missing spectrum line is harmless then.
        if (index == size && n > 0)
            return ends_inside("its spectra (spectrum " + std::to_string(kind + 1) + " missing)");
        index = std::min(index + 1, size);
        for (std::int32_t p = 0; p < n; ++p, ++index) {
            if (index >= size)
                return ends_inside("its spectra (spectrum " + std::to_string(kind + 1) + ")");
            bad_fields.clear();
            read_decimal_fields(
                lines[index],
                std::span<float>(record.values.data() + record.value_index(p, kind, 0), points),
                bad_fields);
            for (const std::string_view field : bad_fields) {
                out.log_lines.push_back("Error reading spectral value: " + std::string(field));
                if (bad_values++ == 0) first_bad = field;
            }
        }
    }
    if (bad_values > 0)
        out.box =
            "Error reading spectral value: " + first_bad +
            (bad_values > 1 ? " (and " + std::to_string(bad_values - 1) + " more)" : std::string());
    out.write_scan = true;
    return out;
}

}  // namespace kelvad
