// The plate conversion and the xy file's text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversion/result_conversion.h"
#include "foundation/file_utils.h"

namespace kelvad {
namespace {

// Exercises convert_plate and xy_text through table-driven cases. Helpers build a plate result's
// lines, a device map and the expected one-line outcome, and summary flattens a plate_conversion
// into that same form, so each case is one string comparison. The outcome lists the lines the
// conversion reports, then either the xy file it would write, its fault, or "delete" when it does
// neither. A last test runs the sample plate file against the sample device map and compares it
// with the stored sample xy file.
line_list_t plate(const std::string& device_line, const std::string& plate_line,
                  const std::string& values = "0.91;0.93;",
                  const std::string& wavelengths = "380;385;",
                  const std::string& wavelength_key = "Wavelength;") {
    // Ten lines: the device line sits at index 3, the plate line at 4, the value line at 6, the
    // wavelength key at 7 and the wavelength line at 8, so a case can swap any one of them.
    return {"Plate result", "a",         "b",  device_line, plate_line, "Spectrum;", values,
            wavelength_key, wavelengths, "end"};
}

// Device 5 is NGQ_B; every other device is its own alias.
sprachen device_map() {
    // One entry maps device 5 to NGQ_B; the "device in the map" case shows that a device line of
    // "DEVICE; 05" still finds it.
    sprachen map;
    map.words.push_back({"5", "NGQ_B", ""});
    map.word_count = 2;
    return map;
}

// The outcome in one line, as the tables give it: the lines said, then what becomes of the
// file.
std::string summary(const plate_conversion& c) {
    std::string s;
    for (const std::string& line : c.lines) s += line + " | ";
    // A result may both write an xy file and carry a fault, so both are appended; "delete" stands
    // only when neither applies.
    if (c.writes_xy)
        s += "xy " + c.plate_name + "___T.xy for " + c.device_alias + ": " + c.xy_bytes;
    if (c.fault) s += "fault: " + c.fault->text;
    if (!c.writes_xy && !c.fault) s += "delete";
    return s;
}

// What a file of device `number` gives when it is converted.
std::string written(const std::string& plate, const std::string& number, const std::string& alias,
                    const std::string& xy = "380,0.91\r\n385,0.93\r\n") {
    return "Plate: " + plate + " analyzed by Zeiss device " + number + " alias " + alias +
           " | xy " + plate + "___T.xy for " + alias + ": " + xy;
}

// Expected outcome for a plate name that convert_plate refuses: device 3 is not in the map, so its
// alias is 3, and no xy file is written.
std::string unsafe(const std::string& plate) {
    return "Plate: " + plate + " analyzed by Zeiss device 3 alias 3 | fault: Error: plate name \"" +
           plate + "\" is no plain file name";
}

// Eight lines are too few and give "delete" with no message, while nine are enough. A plate line
// without ';' becomes the name whole, a missing Wavelength key leaves each xy line's wavelength
// empty, and a two-byte UTF-8 character comes out as one byte.
TEST(plate_conversion, outcome_of_each_file_form) {
    const struct {
        const char* what;
        line_list_t lines;
        std::string outcome;
    } cases[] = {
        {"8 lines", {"Device;3", "Plate;A", "", "", "", "", "", ""}, "delete"},
        {"9 lines",
         {"Device;3", "Plate;A", "Spectrum;", "1;", "Wavelength;", "380;", "", "", ""},
         written("A", "3", "3", "380,1\r\n")},
        {"Device;7", plate("Device;7", "Plate;A123"), written("A123", "7", "7")},
        {"device in the map", plate("DEVICE; 05", "plate;P5"), written("P5", "5", "NGQ_B")},
        {"device;7;", plate("device;7;", "Plate;A"),
         "Error: No device identified in device;7; | delete"},
        {"device 7", plate("device 7", "Plate;A"),
         "Error: No device identified in device 7 | delete"},
        {"no device line", plate("Unit;3", "Plate;A"), "Error: No device identified! | delete"},
        {"plate before device",
         {"Plate;A", "a", "b", "c", "Device;3", "e", "f", "g", "h"},
         "Error: No plate identified! | delete"},
        {"Plate;A123;", plate("Device;3", "Plate;A123;"), written("A123;", "3", "3")},
        {"plate line without ;", plate("Device;3", "Plate A1"), written("Plate A1", "3", "3")},
        {"no Wavelength key", plate("Device;3", "Plate;W", "0.91;0.93;", "380;385;", "Wave;"),
         written("W", "3", "3", ",0.91\r\n,0.93\r\n")},
        {"8-bit code page", plate("Device;3", "Plate;P", "caf\xc3\xa9;", "380;"),
         written("P", "3", "3", "380,caf\xe9\r\n")},
        {"plate name with folders", plate("Device;3", "Plate;..\\..\\x"), unsafe("..\\..\\x")},
        {"plate name with a slash", plate("Device;3", "Plate;a/b"), unsafe("a/b")},
        {"empty plate name", plate("Device;3", "Plate;"), unsafe("")},
    };
    const sprachen map = device_map();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case passes the same file name, so only the lines and the map decide the outcome.
        EXPECT_EQ(summary(convert_plate("O3PR_t.csv", c.lines, map)), c.outcome);
    }
}

// A pair is written per value while wavelengths last, and extra values get an empty wavelength. A
// surplus wavelength is written once, without a comma or line end, and the rest are dropped. A
// value without its closing ';' is not taken.
TEST(plate_conversion, xy_lines_follow_the_shorter_list) {
    const struct {
        const char* wavelengths;
        const char* values;
        const char* xy;
    } cases[] = {
        {"380;385;", "0.91;0.93;", "380,0.91\r\n385,0.93\r\n"},
        {"380;", "0.91;0.93;", "380,0.91\r\n,0.93\r\n"},
        {"", "0.91;0.93;", ",0.91\r\n,0.93\r\n"},
        {"380;385;390;", "0.91;", "380,0.91\r\n385"},
        {"380;385;", "", "380"},
        {"380;385;", "0.91;0.93", "380,0.91\r\n385"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.wavelengths) + " / " + c.values);
        EXPECT_EQ(xy_text(c.wavelengths, c.values), c.xy);
    }
}

TEST(plate_conversion, sample_plate_becomes_the_sample_xy_file) {
    const std::string samples = KELVAD_SAMPLES_DIR;
    sprachen map;
    // The sample map gives device 3 the alias NGQ_A, which the expected outcome below relies on.
    map.load_file(samples + "/device_map_new.bin");
    const plate_conversion out =
        convert_plate("O3PR_sample.csv", load_lines(samples + "/O3PR_sample.csv"), map);
    const auto xy = platform::read_file_bytes(samples + "/A123___T.xy");
    // The expected bytes come from the stored file; without it the comparison below cannot run.
    ASSERT_TRUE(xy);
    EXPECT_EQ(summary(out), written("A123", "3", "NGQ_A", *xy));
}

}  // namespace
}  // namespace kelvad
