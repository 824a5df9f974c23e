// The names of result files: their kind by the start of the name, and whether a name taken from
// inside one may name an output file.

#include "conversion/result_conversion.h"

namespace kelvad {

result_kind result_file_kind(std::string_view file_name) {
    if (ascii_upper(file_name.substr(0, 4)) == "O3PR") return result_kind::o3p_plate_result;
    if (ascii_upper(file_name.substr(0, 5)) == "ONGQR") return result_kind::ongq_traverse_result;
    return result_kind::unknown;
}

bool is_safe_file_name(const std::string& name) {
    if (trim_blanks_and_controls(name).empty()) return false;
    if (name == "." || name == "..") return false;
    // Windows drops a final dot or blank when it opens a name, so such a name is not the one
    // that would be written.
    if (name.back() == '.' || name.back() == ' ') return false;
    for (const unsigned char c : name) {
        if (c < 32) return false;
        switch (c) {
            case '<':
            case '>':
            case ':':
            case '"':
            case '/':
            case '\\':
            case '|':
            case '?':
            case '*':
                return false;
            default:
                break;
        }
    }
    // Device names open the device, whatever extension follows them.
    const std::string stem = ascii_upper(name.substr(0, name.find('.')));
    static const std::string devices[] = {"CON", "PRN", "AUX", "NUL"};
    for (const auto& d : devices)
        if (trim_blanks_and_controls(stem) == d) return false;
    if (stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
        stem[3] >= '1' && stem[3] <= '9')
        return false;
    return true;
}

}  // namespace kelvad
