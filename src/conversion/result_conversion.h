#pragma once
// The two conversions of result files, apart from the window and the file system: the lines of
// a traverse result fill the scan record that becomes a scan file, the lines of a plate result
// give the bytes of an xy file. Each says what the caller is to say, and whether the file's own
// content forbids a conversion without loss. Reading the input, the output folders, placing
// the files, the archive copy, the failed folder and the lines "Deleted: ..." and
// "Processed ... result: ..." remain the caller's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/sprachen.h"
#include "foundation/text.h"
#include "scan_record/scan_data.h"

namespace kelvad {

enum class result_kind { unknown, o3p_plate_result, ongq_traverse_result };

// The kind of a result file by the start of its name, in any case: "O3PR" a plate result,
// "ONGQR" a traverse result, anything else unknown.
result_kind result_file_kind(std::string_view file_name);

// A name taken from inside a result file may name a file only when it is one plain file name:
// not blank, not "." or "..", no folder part, no drive, no character that Windows forbids, no
// Windows device name, not ending in a dot or a blank. (Whether it fits its folder is the
// caller's to ask: platform::name_fits.)
bool is_safe_file_name(const std::string& name);

// The text of an xy file: the k-th wavelength and the k-th value of the two ";" lists on line
// k, as far as the shorter list reaches.
std::string xy_text(std::string_view wavelengths, std::string_view values);

// A fault in the file's own content: it cannot be converted without loss. The caller moves the
// input to the failed folder; `text` is the line said for it.
struct content_fault {
    std::string text;
};

// What a traverse result gives. With a fault no scan file is written; the caller says the
// fault's text and keeps the input in failed. Otherwise the input is archived and deleted,
// with a scan file when `write_scan`.
//
// The caller's steps, in the order the window took them:
//   1. positions_read: the current product returns to its base product;
//   2. log_lines go to the log;
//   3. fault: the input goes to failed, and nothing more; else
//   4. box: shown (before the file's outcome);
//   5. write_scan: the scan file from `record`, named `scan_name` when that is a plain file
//      name that fits the output folder ("Scan name ... is no plain file name - ..." else),
//      after the input file otherwise; then the archive copy and "Processed ONGQ result: ...".
struct traverse_conversion {
    // A scan file is to be written from the record: the file has more than 10 lines, its
    // stamp line was found, and its position block and spectra are complete.
    bool write_scan = false;
    // Field 2 of the first line after the stamp line (the first position line), as it stands:
    // unchecked, possibly empty. Taken before the positions are counted, so it is there also
    // when the file faults afterwards.
    std::string scan_name;
    // The position block was read and the record took its dimensions and positions: the
    // caller switches a maintenance or postbake product back to its base now, even when the
    // spectra then fault.
    bool positions_read = false;
    // The text of the one message box this file raises, if any: the missing stamp line, or the
    // first spectral value that did not parse (with how many more). No box with a fault.
    std::optional<std::string> box;
    // "Error reading spectral value: <field>" for every value that did not parse, in the order
    // of the file; also those read before a fault in a later spectrum.
    std::vector<std::string> log_lines;
    // The file ends inside its position block or its spectra, or describes a scan past the
    // largest scan file.
    std::optional<content_fault> fault;
};

// Reads a traverse result: the stamp line (the first line starting with "stamp", in any
// case), the position lines after it (field 4 a whole number: the position), the line that
// ends them, and three spectra, each a line starting with "spectrum" followed by one line of
// `spectrum_points` ";"-separated values per position.
//
// `record` is the scan record the window reuses from file to file: this file sets its counts
// (positions × 3 kinds × spectrum_points, a negative count taken as 0), its positions and the value
// cells it reads; the wavelengths, point counts, trailer and every value that does not parse keep
// what they held (after the resize of the value array to the new counts). It goes in and comes out
// changed; it is left as it was when the file has 10 lines or fewer, no stamp line, ends inside its
// position block or is too large. Raises what scan_data::set_dimensions raises (no memory).
traverse_conversion convert_traverse(std::string_view file_name, const line_list_t& lines,
                                     std::int32_t spectrum_points, scan_data& record);

// What a plate result gives. With a fault the caller keeps the input in failed; with
// `writes_xy` it writes `xy_bytes` as "<plate_name>___T.xy" into the folder of measurement
// `device_alias` (when the name fits there and the folder exists: else the input goes to
// failed too); with neither, the input is deleted ("Deleted: <file>").
struct plate_conversion {
    // Said before the outcome, in order: "Error: No device identified!", "Error: No device
    // identified in <device line>", "Error: No plate identified!", or "Plate: <plate> analyzed
    // by Zeiss device <n> alias <alias>". None for a file of 8 lines or fewer.
    std::vector<std::string> lines;
    // An xy file is to be written: device and plate were found and the plate name is a plain
    // file name.
    bool writes_xy = false;
    // What follows the first ";" of the plate line (a further ";" stays part of it; the whole
    // line without one). Set with the "Plate: ..." line.
    std::string plate_name;
    // The device number's alias in column 1 of the device map, or the number itself where the
    // map has none: the measurement whose folder receives the xy file. Set with the "Plate:
    // ..." line.
    std::string device_alias;
    // The xy file's bytes, already in the 8-bit code page (platform::utf8_to_ansi of xy_text
    // of the lines after "Wavelength;" and "Spectrum;"; a missing key gives an empty list).
    std::string xy_bytes;
    // The plate name is no plain file name: "Error: plate name "<name>" is no plain file name".
    std::optional<content_fault> fault;
};

// Reads a plate result: the first line starting with "device" (in any case) with a whole
// number after its first ";", then the first line after it starting with "plate", and the
// value lines after the key lines "Spectrum;" and "Wavelength;" (whole lines in any case; the
// last of each).
// `file_name` appears in no text today; it is there so that both conversions are called alike.
plate_conversion convert_plate(std::string_view file_name, const line_list_t& lines,
                               const sprachen& device_map);

}  // namespace kelvad
