// The plate conversion: one spectrum of one plate becomes the text of a small file of
// wavelength and value pairs, named after the plate, for the measurement that carries the
// measuring device's alias.

#include <optional>

#include "conversion/result_conversion.h"
#include "foundation/file_utils.h"
#include "platform/platform.h"

namespace kelvad {
namespace {

bool starts_with_lowered(const std::string& line, std::string_view keyword) {
    return line.size() >= keyword.size() && ascii_lower(line.substr(0, keyword.size())) == keyword;
}

// Everything after the first ";" of the line, or the whole line without one.
std::string after_first_semicolon(const std::string& line) {
    const auto at = line.find(';');
    return at == std::string::npos ? line : line.substr(at + 1);
}

}  // namespace

// When the wavelengths run out first, the lines start with ","; when the values run out
// first, the next wavelength stands after the last line end without one of its own.
std::string xy_text(std::string_view wavelengths, std::string_view values) {
    std::string out;
    std::size_t w = 0, v = 0;
    bool value_taken = false;
    do {
        if (const auto at = wavelengths.find(';', w); at != std::string_view::npos) {
            out.append(wavelengths.substr(w, at - w));
            w = at + 1;
        }
        const auto at = values.find(';', v);
        value_taken = at != std::string_view::npos;
        if (value_taken) {
            out += ',';
            out.append(values.substr(v, at - v));
            out += "\r\n";
            v = at + 1;
        }
    } while (value_taken);
    return out;
}

plate_conversion convert_plate(std::string_view /*file_name*/, const line_list_t& lines,
                               const sprachen& device_map) {
    plate_conversion out;
    const std::size_t size = lines.size();
    if (size <= 8) return out;

    std::size_t index = 0;
    while (index < size && !starts_with_lowered(lines[index], "device")) ++index;
    if (index == size) {
        out.lines.push_back("Error: No device identified!");
        return out;
    }
    const std::string& device_line = lines[index];
    const std::optional<std::int32_t> device_number =
        parse_whole_number(after_first_semicolon(device_line));
    if (!device_number) {
        out.lines.push_back("Error: No device identified in " + device_line);
        return out;
    }
    ++index;
    while (index < size && !starts_with_lowered(lines[index], "plate")) ++index;
    if (index == size) {
        out.lines.push_back("Error: No plate identified!");
        return out;
    }
    out.plate_name = after_first_semicolon(lines[index]);
    const std::string number = std::to_string(*device_number);
    out.device_alias = device_map.translate(number, 1);
    out.lines.push_back("Plate: " + out.plate_name + " analyzed by Zeiss device " + number +
                        " alias " + out.device_alias);

    if (!is_safe_file_name(out.plate_name)) {
        out.fault =
            content_fault{"Error: plate name \"" + out.plate_name + "\" is no plain file name"};
        return out;
    }
    const std::string value_line = lookup_in_pair_list("Spectrum;", lines, "");
    const std::string wavelength_line = lookup_in_pair_list("Wavelength;", lines, "");
    out.xy_bytes = platform::utf8_to_ansi(xy_text(wavelength_line, value_line));
    out.writes_xy = true;
    return out;
}

}  // namespace kelvad
