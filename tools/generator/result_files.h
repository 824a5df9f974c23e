#pragma once
// Result files as the measuring system delivers them (8-bit text, CR LF), each with the output
// Kelvad must make of it: traverse results with their scan files, plate results with their xy
// files, files of no known kind, and result files with chosen faults. The same seed gives the
// same bytes on every system.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvad::generator {

// How the values of a traverse result come about.
enum class traverse_values {
    // A single-layer coating that thins towards the edges, with a little noise: reflectance,
    // transmittance and back-side reflectance. Small values are written in exponent form
    // ("4.188E-02"), the others with four decimals ("0.9246"), as the instrument writes them.
    coating,
    // p*1000 + kind*100 + k, written with ".5": every value tells the cell it belongs in.
    counting,
};

// Faults of a traverse result, each something Kelvad meets in a transfer folder.
enum class traverse_fault {
    none,
    // Ends after part of the position lines (a writer stopped): moved to the failed folder.
    cut_in_positions,
    // Ends in the middle of a value line of the second spectrum: moved to the failed folder.
    cut_in_spectrum,
    // Without its stamp line: no scan file, a box says so; archived and deleted.
    no_stamp,
    // Three values that are no numbers (a decimal comma, "n/a", an empty field): the scan file
    // is written, their cells keep what the record held, one box names the first.
    bad_values,
    // More positions than the largest scan file holds, without spectra (they are never read):
    // refused before any memory is claimed, moved to the failed folder.
    oversize,
};

struct traverse_layout {
    std::string scan_name = "TRV_0001";
    int positions = 32;
    int kinds = 3;  // Kelvad reads the first three spectra
    int points = 125;
    std::uint64_t seed = 1;
    traverse_values values = traverse_values::coating;
    traverse_fault fault = traverse_fault::none;
    // The lines before the stamp line, and the time the stamp line carries.
    std::vector<std::string> preamble = {"Inline traverse export", "Line;3"};
    std::string time = "2026-12-09 08:15:00";
    // Position p stands at first_position_mm + p * position_step_mm.
    int first_position_mm = -155;
    int position_step_mm = 10;
    // Lines after the last spectrum.
    std::vector<std::string> closing;
};

struct traverse_result {
    std::string csv;
    // The bytes of the scan file Kelvad writes when its configuration names `points` spectrum
    // points: present where they follow from this file alone (no fault, at least three kinds).
    std::optional<std::string> scan_bytes;
};

// Throws std::invalid_argument for counts below one, and for a fault that the layout is too
// small to carry (a result file of ten lines or fewer is taken without being read).
traverse_result make_traverse(const traverse_layout& layout);

// Faults of a plate result.
enum class plate_fault {
    none,
    no_device,     // without its device line: deleted, "Error: No device identified!"
    no_plate,      // without its plate line: deleted, "Error: No plate identified!"
    unsafe_plate,  // a plate name that leads out of the measurement folder: moved to failed
};

struct plate_layout {
    int device = 3;
    std::string plate = "P1001";
    int points = 125;
    std::uint64_t seed = 1;
    plate_fault fault = plate_fault::none;
    std::string time = "2026-12-09 08:15:00";
};

struct plate_result {
    std::string csv;
    // The xy file Kelvad writes in the folder of the device's alias (none with a fault).
    std::optional<std::string> xy_bytes;
};

plate_result make_plate(const plate_layout& layout);

// A "*.csv" file that is no result file: Kelvad reports and deletes it.
std::string unknown_file();

// A numbered series of result files, named so that each output can be told by its name:
//   traverse n  ONGQR_TRV_<n>.csv, scan TRV_<n>, seed n
//   plate n     O3PR_P<n>.csv, plate P<n> of device 3, seed n
//   unknown n   unknown_<n>.csv
// <n> has at least `digits` digits.
enum class series_kind { traverse, plate, mixed };

// What file n of a mixed series is: per ten files six traverse results, two plate results, one
// file of no known kind and one that cannot be converted, by turns a plate of device 5 (which
// fails where its alias has no measurement folder) and a traverse result cut short.
enum class mixed_kind { traverse, plate, unknown, failing_plate, failing_traverse };
mixed_kind mixed_kind_of(std::uint64_t n);

struct series_file {
    std::string name;
    std::string bytes;
    // The scan file or xy file Kelvad makes of it, with its name; empty where it makes none.
    std::string output_name;
    std::string output_bytes;
};

series_file series_member(series_kind kind, std::uint64_t n, int digits);

}  // namespace kelvad::generator
