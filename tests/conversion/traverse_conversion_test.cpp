// The traverse conversion: what a traverse result's lines give, and the scan record they fill.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversion/result_conversion.h"
#include "foundation/file_utils.h"

namespace kelvad {
namespace {

// Drives convert_traverse with generated traverse results and compares a one-line summary of each
// traverse_conversion, plus whether the scan_data record's file bytes changed. The record is built
// as if an earlier file had used it and is passed in to be filled, so the tests also show which of
// its cells, wavelengths and trailer survive a conversion. Further tests check where values land
// and how unparsable fields are logged. A last test checks that the sample traverse gives the
// stored sample scan file.
constexpr char file_name[] = "ONGQR_t.csv";

// A traverse result as its lines: a header, the stamp line, one position line per position
// (field 4: 10·p − 5), the line that ends them, then per kind "Spectrum;k" and one value line
// per position (values p·1000 + kind·100 + k + 0.5), and a last ";".
line_list_t traverse(int positions, int points, const std::string& name = "TRV_7") {
    // For three positions the lines are: header at 0, stamp at 1, positions 2 to 4 and the ending
    // line at 5, then Spectrum;0 at 6 with values 7 to 9, Spectrum;1 at 10, Spectrum;2 at 14, and
    // ';' at 18.
    line_list_t lines = {"header", "Stamp;" + name + ";now"};
    for (int p = 0; p < positions; ++p)
        lines.push_back(std::to_string(p + 1) + ";" + (p == 0 ? name : "") + ";" +
                        std::to_string(p) + ";" + std::to_string(10 * p - 5));
    lines.push_back("Positions done;;;");
    for (int kind = 0; kind < 3; ++kind) {
        lines.push_back("Spectrum;" + std::to_string(kind));
        for (int p = 0; p < positions; ++p) {
            std::string values;
            for (int k = 0; k < points; ++k)
                values += std::to_string(p * 1000 + kind * 100 + k) + ".5;";
            lines.push_back(values);
        }
    }
    lines.push_back(";");
    return lines;
}

line_list_t with_line(line_list_t lines, std::size_t index, const std::string& line) {
    lines.at(index) = line;
    return lines;
}

line_list_t first_lines(const line_list_t& lines, std::size_t count) {
    return line_list_t(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(count));
}

line_list_t appended(line_list_t lines, const line_list_t& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// The record as the window leaves it after an earlier file: set up as the window sets it up
// (380 nm on, 5 nm apart), with 2 positions whose values are all 9.
scan_data earlier_record(std::int32_t points) {
    scan_data record;
    // Two positions, three kinds and `points` points each, so a file with another position count
    // makes the conversion resize the value array.
    record.set_dimensions(2, 3, points);
    for (std::size_t kind = 0; kind < 3; ++kind) {
        record.first_wavelengths[kind] = 380.0f;
        record.last_wavelengths[kind] = static_cast<float>(380 + 5 * (points - 1));
        record.kind_point_counts[kind] = points;
    }
    record.positions = {1, 2};
    for (float& value : record.values) value = 9.0f;
    return record;
}

std::string spectral(const std::string& field) {
    return "Error reading spectral value: " + field;
}

// The outcome in one line, as the tables give it.
std::string summary(const traverse_conversion& c) {
    std::string s = c.write_scan ? "scan" : "no scan";
    s += " \"" + c.scan_name + "\"";
    if (c.positions_read) s += ", positions read";
    if (c.box) s += ", box: " + *c.box;
    for (const std::string& line : c.log_lines) s += ", log: " + line;
    if (c.fault) s += ", fault: " + c.fault->text;
    return s;
}

TEST(traverse_conversion, outcome_of_each_file_form) {
    const line_list_t three = traverse(3, 3);  // 6 lines to the end of the position block
    // 2237 position lines under a stamp; with 10000 points per kind, the conversion refuses them
    // before it touches the record.
    line_list_t big = {"Stamp;BIG;now"};
    for (int p = 0; p < 2237; ++p) big.push_back("1;BIG;0;" + std::to_string(p));
    big = appended(big, {"done;;;", "Spectrum;0", "1;2;"});
    line_list_t bad_values = traverse(1, 3);
    // Of these fields only "0,75" fails; a leading space is accepted, and so is 7.5E-1.
    bad_values[5] = "0,75; 0.75;7.5E-1;";  // kind 0
    // The trailing space fails, and the two empty fields fail too, giving four bad fields together
    // with the one above.
    bad_values[7] = "0.75 ;;";             // kind 1: two fields short
    const std::string ends = ", fault: Error: ONGQR_t.csv ends inside ";
    const std::string not_written = " - no scan file written";
    const std::string log = ", log: Error reading spectral value: ";

    // Ten lines or fewer give no scan and no message. The line that ends the position block may be
    // any line. Faults number spectra from 1, so a missing kind 0 reads "spectrum 1 missing". A
    // fault after the positions were read still leaves the record changed.
    const struct {
        const char* what;
        line_list_t lines;
        std::int32_t points;
        std::string outcome;
        bool record_changed;
    } cases[] = {
        {"complete", three, 3, "scan \"TRV_7\", positions read", true},
        {"11 lines", traverse(1, 2), 2, "scan \"TRV_7\", positions read", true},
        {"exactly 10 lines", first_lines(traverse(1, 2), 10), 2, "no scan \"\"", false},
        {"keywords in any case",
         with_line(with_line(with_line(three, 1, "sTAMP;T;"), 6, "SPECTRUM;0"), 10, "spectrum1"), 3,
         "scan \"TRV_7\", positions read", true},
        {"no stamp line", with_line(three, 1, "Stomp;TRV_7;now"), 3,
         "no scan \"\", box: Unexpected file structure - keyword \"stamp\" not found!", false},
        {"empty field 2", with_line(three, 2, "1;;0;-5"), 3, "scan \"\", positions read", true},
        {"field 4 not a number: no positions",
         {"Stamp;Z;", "x;Z;y;none", "a", "b", "c", "d", "e", "f", "g", "h", "Spectrum;0", ";"},
         3,
         "scan \"Z\", positions read",
         true},
        {"no positions and no spectrum line",
         {"Stamp;Z;", "x;Z;y;", "a", "b", "c", "d", "e", "f", "g", "h", "i"},
         3,
         "scan \"Z\", positions read",
         true},
        {"stamp on the last line",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "Stamp;S;"},
         3,
         "no scan \"\"" + ends + "the position block" + not_written,
         false},
        {"position block to the last line",
         appended(first_lines(three, 5), {"1;;;1", "2;;;2", "3;;;3", "4;;;4", "5;;;5", "6;;;6"}), 3,
         "no scan \"TRV_7\"" + ends + "the position block" + not_written, false},
        {"spectrum 1 missing", appended(first_lines(three, 6), {"a", "b", "c", "d", "e"}), 3,
         "no scan \"TRV_7\", positions read" + ends + "its spectra (spectrum 1 missing)" +
             not_written,
         true},
        {"spectrum 3 missing", first_lines(three, 14), 3,
         "no scan \"TRV_7\", positions read" + ends + "its spectra (spectrum 3 missing)" +
             not_written,
         true},
        {"value lines missing", first_lines(three, 16), 3,
         "no scan \"TRV_7\", positions read" + ends + "its spectra (spectrum 3)" + not_written,
         true},
        {"too large", big, 10000,
         "no scan \"BIG\", fault: Error: ONGQR_t.csv is too large to convert: 2237 positions of "
         "10000 points pass the largest scan file",
         false},
        {"values that do not parse", bad_values, 3,
         "scan \"TRV_7\", positions read, box: Error reading spectral value: 0,75 (and 3 more)" +
             log + "0,75" + log + "0.75 " + log + log,
         true},
        {"one value that does not parse", with_line(three, 7, "1;x;3;"), 3,
         "scan \"TRV_7\", positions read, box: Error reading spectral value: x" + log + "x", true},
        {"value that does not parse, then the end", first_lines(with_line(three, 7, "1;x;3;"), 16),
         3,
         "no scan \"TRV_7\", positions read" + log + "x" + ends + "its spectra (spectrum 3)" +
             not_written,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh record per case, so record_changed reflects only this conversion.
        scan_data record = earlier_record(c.points);
        const std::string before = record.scan_file_bytes();
        EXPECT_EQ(summary(convert_traverse(file_name, c.lines, c.points, record)), c.outcome);
        EXPECT_EQ(record.scan_file_bytes() != before, c.record_changed);
    }
}

TEST(traverse_conversion, values_land_in_their_cells) {
    scan_data record = earlier_record(4);
    convert_traverse(file_name, traverse(3, 4), 4, record);
    ASSERT_EQ(record.position_count, 3);
    EXPECT_EQ(record.positions, (std::vector<std::int32_t>{-5, 5, 15}));
    // value_index takes position, kind and point: position 2, kind 1, point 3 holds 2·1000 + 1·100
    // + 3 + 0.5 = 2103.5.
    EXPECT_FLOAT_EQ(record.values[record.value_index(2, 1, 3)], 2103.5f);
    EXPECT_FLOAT_EQ(record.values[record.value_index(0, 2, 0)], 200.5f);
    // 24 fixed bytes, 4 per position, 12 per kind and 4 per value: 24 + 12 + 36 + 144 = 216.
    EXPECT_EQ(record.scan_file_bytes().size(), 24u + 4 * 3 + 12 * 3 + 4 * 3 * 3 * 4);
}

// The first "Spectrum" line only closes the position block: the values 1;2 after it are not kept,
// and the next Spectrum;0 starts kind 0.
TEST(traverse_conversion, spectrum_line_that_ends_the_position_block_is_not_the_first_spectrum) {
    scan_data record = earlier_record(2);
    const traverse_conversion out =
        convert_traverse(file_name,
                         {"Stamp;E;", "1;E;;7", "Spectrum;ends block", "1;2;", "Spectrum;0",
                          "10;11;", "Spectrum;1", "20;21;", "Spectrum;2", "30;31;", ";"},
                         2, record);
    EXPECT_TRUE(out.write_scan);
    ASSERT_EQ(record.position_count, 1);
    EXPECT_EQ(record.positions, std::vector<std::int32_t>{7});
    // With one position the values run kind by kind, two points each.
    EXPECT_EQ(record.values, (std::vector<float>{10, 11, 20, 21, 30, 31}));
}

TEST(traverse_conversion, file_without_positions_gives_an_empty_scan) {
    scan_data record = earlier_record(3);
    convert_traverse(
        file_name,
        {"Stamp;Z;", "x;Z;y;none", "a", "b", "c", "d", "e", "f", "g", "h", "Spectrum;0", ";"}, 3,
        record);
    // No positions means no position or value bytes: only the 24 fixed bytes and the 36 per-kind
    // bytes remain.
    EXPECT_EQ(record.scan_file_bytes().size(), 24u + 12 * 3);
}

// A value that does not parse leaves the cell as the earlier file left it: the record is
// reused from file to file, and its value array keeps its cells when the counts stay.
TEST(traverse_conversion, value_fields_as_read) {
    // Extra fields past the point count are ignored, and a missing last ';' is harmless. A comma
    // decimal, a trailing space, an empty field or an overflowing 1e999 is logged and keeps the
    // earlier 0.5, 1.5 or 2.5. A leading space, an exponent or a bare .5 parse.
    const struct {
        const char* line;  // the value line of position 0, kind 0, three points
        std::vector<float> values;
        std::vector<std::string> bad;
    } cases[] = {
        {"1;2;3;", {1, 2, 3}, {}},
        {"1;2;3", {1, 2, 3}, {}},
        {"1;2;3;4;", {1, 2, 3}, {}},
        {"0,75;1.5e1; 2;", {0.5f, 15, 2}, {"0,75"}},
        {"7.5E-1; -3;0.75 ;", {0.75f, -3, 2.5f}, {"0.75 "}},
        {"4;", {4, 1.5f, 2.5f}, {"", ""}},
        {"", {0.5f, 1.5f, 2.5f}, {"", "", ""}},
        {";;", {0.5f, 1.5f, 2.5f}, {"", "", ""}},
        {"x;1e999;.5", {0.5f, 1.5f, 0.5f}, {"x", "1e999"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        scan_data record = earlier_record(3);
        // Fills the first three cells with 0.5, 1.5 and 2.5, the values that each unparsable field
        // then keeps.
        convert_traverse(file_name, traverse(1, 3), 3, record);  // the earlier file
        const traverse_conversion out =
            convert_traverse(file_name, with_line(traverse(1, 3), 5, c.line), 3, record);
        EXPECT_EQ(std::vector<float>(record.values.begin(), record.values.begin() + 3), c.values);
        std::vector<std::string> logged;
        for (const std::string& field : c.bad) logged.push_back(spectral(field));
        EXPECT_EQ(out.log_lines, logged);
        EXPECT_TRUE(out.write_scan);
    }
}

TEST(traverse_conversion, cells_not_filled_keep_the_earlier_file_values) {
    // Wavelengths, point counts and the trailer are never the file's: the earlier file's stay.
    scan_data record = earlier_record(2);
    // Neither value is in the file, so both must come through the conversion untouched.
    record.first_wavelengths[1] = 400.0f;
    record.trailer = 2.5;
    convert_traverse(file_name, traverse(1, 2), 2, record);
    EXPECT_EQ(record.first_wavelengths, (std::vector<float>{380, 400, 380}));
    EXPECT_EQ(record.trailer, 2.5);
    // The value array is resized, not cleared: a cell that does not parse holds what stood at
    // its place in the array before (here the earlier record's 9).
    scan_data bigger = earlier_record(2);
    // Index 9 is kind 2's value line. With one position the array shrinks from twelve cells to
    // six, and its last two keep the earlier 9.
    convert_traverse(file_name, with_line(traverse(1, 2), 9, "x;y;"), 2, bigger);
    EXPECT_EQ(bigger.values, (std::vector<float>{0.5f, 1.5f, 100.5f, 101.5f, 9, 9}));
}

TEST(traverse_conversion, sample_traverse_becomes_the_sample_scan_file) {
    const std::string samples = KELVAD_SAMPLES_DIR;
    // 125 points per kind, the count the sample file is converted with.
    scan_data record = earlier_record(125);
    const traverse_conversion out = convert_traverse(
        "ONGQR_sample.csv", load_lines(samples + "/ONGQR_sample.csv"), 125, record);
    EXPECT_EQ(summary(out), "scan \"TRV_0001\", positions read");
    const auto scan = platform::read_file_bytes(samples + "/TRV_0001.scn");
    ASSERT_TRUE(scan);
    // The whole scan file must match the stored one byte for byte.
    EXPECT_EQ(record.scan_file_bytes(), *scan);
}

}  // namespace
}  // namespace kelvad
