// The plate import and the xy file.

#include <algorithm>
#include <chrono>
#include <thread>

#include "orvel_fixture.h"

namespace kelvad {
namespace {

// Adds to the shared fixture a builder for plate result texts and a view of the message list that
// leaves out the closing lines written after each file.
class o3p_import : public orvel_fixture {
  protected:
    // Builds a CRLF text with the device line fourth and the plate line fifth. The defaults
    // "0.91;0.93;" and "380;385;" pair into the xy lines "380,0.91" and "385,0.93".
    static std::string plate(const std::string& device_line, const std::string& plate_line,
                             const std::string& values = "0.91;0.93;",
                             const std::string& wavelengths = "380;385;") {
        return testing::crlf_lines({"Plate result", "a", "b", device_line.c_str(),
                                    plate_line.c_str(), "Spectrum;", values.c_str(), "Wavelength;",
                                    wavelengths.c_str(), "end"});
    }

    // Needs at least two messages, since it cuts the last two; each test calls it only after a
    // file was handled.
    std::vector<std::string> import_messages() const {
        // Everything but the separator and the empty line after the file.
        return std::vector<std::string>(messages().begin(), messages().end() - 2);
    }
};

TEST_F(o3p_import, sample_plate_becomes_the_sample_xy_file) {
    testing::make_folders(measurement_folder("Production", "3"));
    const std::string path = drop("O3PR_sample.csv", sample("O3PR_sample.csv"));
    start();
    tick();
    const std::string xy = measurement_folder("Production", "3") + sep + "A123___T.xy";
    EXPECT_EQ(testing::read_file(xy), sample("A123___T.xy"));
    EXPECT_FALSE(testing::file_exists(path));
    // The order is plate line, xy path, processed line, then deletion; the input is deleted, not
    // archived.
    EXPECT_EQ(import_messages(),
              (std::vector<std::string>{"Plate: A123 analyzed by Zeiss device 3 alias 3", xy,
                                        "Processed O3P result: O3PR_sample.csv",
                                        "Deleted: O3PR_sample.csv"}));
    // Only the xy file is left in the folder, so no temporary file outlives the write.
    EXPECT_EQ(testing::files_in(measurement_folder("Production", "3")),
              std::vector<std::string>{"A123___T.xy"});
}

TEST_F(o3p_import, device_alias_comes_from_the_device_map) {
    // The device map written into the user data turns device 5 into the alias NGQ_B, and that
    // alias names both the message and the target folder, which must already exist.
    testing::write_file(user_data_path("device_map.bin"), sample("device_map_new.bin"));
    testing::make_folders(measurement_folder("Production", "NGQ_B"));
    drop("O3PR_5.csv", plate("Device;5", "Plate;P5"));
    start();
    tick();
    EXPECT_TRUE(has_message("Plate: P5 analyzed by Zeiss device 5 alias NGQ_B"));
    EXPECT_EQ(testing::read_file(measurement_folder("Production", "NGQ_B") + sep + "P5___T.xy"),
              "380,0.91\r\n385,0.93\r\n");
}

// Every case ends with the input deleted and "Deleted:" as the last import line. The 8-line text
// gives no error line at all, only the deletion.
TEST_F(o3p_import, unusable_plate_results_are_reported_and_deleted) {
    struct case_t {
        const char* what;
        std::string text;
        std::vector<std::string> lines;
    };
    const case_t cases[] = {
        {"8 lines", testing::crlf_lines({"Device;3", "Plate;A", "", "", "", "", "", ""}), {}},
        {"no device line", plate("Unit;3", "Plate;A"), {"Error: No device identified!"}},
        {"trailing semicolon",
         plate("device;7;", "Plate;A"),
         {"Error: No device identified in device;7;"}},
        {"no semicolon", plate("device 7", "Plate;A"), {"Error: No device identified in device 7"}},
        {"plate before device",
         testing::crlf_lines({"Plate;A", "a", "b", "c", "Device;3", "e", "f", "g", "h"}),
         {"Error: No plate identified!"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = drop("O3PR_bad.csv", c.text);
        start();
        tick();
        // The case's own error lines come first, then the deletion line common to all.
        std::vector<std::string> expected = c.lines;
        expected.push_back("Deleted: O3PR_bad.csv");
        EXPECT_EQ(import_messages(), expected);
        EXPECT_FALSE(testing::file_exists(path));
    }
}

// Both plates name A123 in the same folder. The first has one value for two wavelengths, so its
// file is "380,1" and a bare "385" with no line end. The second is refused and its temporary file
// is removed, yet both inputs leave the transfer folder.
TEST_F(o3p_import, second_plate_of_the_same_name_keeps_the_first_xy_file) {
    testing::make_folders(measurement_folder("Production", "7"));
    start();
    drop("O3PR_1.csv", plate("Device;7", "Plate;A123", "1;"));
    tick();
    drop("O3PR_2.csv", plate("Device;7", "Plate;A123", "2;"));
    tick();
    const std::string xy = measurement_folder("Production", "7") + sep + "A123___T.xy";
    EXPECT_EQ(testing::read_file(xy), "380,1\r\n385");
    EXPECT_EQ(testing::files_in(measurement_folder("Production", "7")),
              std::vector<std::string>{"A123___T.xy"});
    EXPECT_TRUE(has_message_starting(
        "Error generating file " + xy +
        "       Delete temporary file: " + measurement_folder("Production", "7") + sep));
    EXPECT_TRUE(input_files().empty());
}

// The plate field runs to the end of the line, so "A123;" keeps its semicolon and the file is
// "A123;___T.xy".
TEST_F(o3p_import, plate_name_keeps_a_further_semicolon) {
    testing::make_folders(measurement_folder("Production", "3"));
    drop("O3PR_s.csv", plate("Device;3", "Plate;A123;"));
    start();
    tick();
    EXPECT_EQ(testing::files_in(measurement_folder("Production", "3")),
              std::vector<std::string>{"A123;___T.xy"});
}

// The byte 0xE9 comes out as the same single byte, not as a multi-byte sequence.
TEST_F(o3p_import, xy_file_is_written_in_the_8_bit_code_page) {
    testing::make_folders(measurement_folder("Production", "3"));
    drop("O3PR_cp.csv", plate("Device;3", "Plate;P", "caf\xe9;", "380;"));
    start();
    tick();
    EXPECT_EQ(testing::read_file(measurement_folder("Production", "3") + sep + "P___T.xy"),
              "380,caf\xe9\r\n");
}

// A plate name with path parts, a slash, or nothing at all moves the input unchanged to the failed
// folder. No deletion line is written and no xy file is made.
TEST_F(o3p_import, unsafe_plate_name_goes_to_failed) {
    testing::make_folders(measurement_folder("Production", "3"));
    const std::pair<std::string, std::string> cases[] = {
        {plate("Device;3", "Plate;..\\..\\x"),
         "Error: plate name \"..\\..\\x\" is no plain file name"},
        {plate("Device;3", "Plate;a/b"), "Error: plate name \"a/b\" is no plain file name"},
        {plate("Device;3", "Plate;"), "Error: plate name \"\" is no plain file name"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(error);
        // Cleared on each round so the case before leaves no copy of O3PR_f.csv where this one is
        // moved.
        testing::remove_tree(input + sep + "failed");
        const std::string path = drop("O3PR_f.csv", text);
        start();
        tick();
        EXPECT_FALSE(testing::file_exists(path));
        EXPECT_EQ(testing::read_file(input + sep + "failed" + sep + "O3PR_f.csv"), text);
        EXPECT_TRUE(has_message(error));
        EXPECT_FALSE(has_message("Deleted: O3PR_f.csv"));
        EXPECT_EQ(testing::files_in(measurement_folder("Production", "3")),
                  std::vector<std::string>{});
    }
}

// A measurement that is not there yet is a fault that passes: the plate results for it wait in
// the transfer folder, said once, while those of other devices go on.
TEST_F(o3p_import, a_plate_for_a_missing_measurement_waits_and_the_others_go_on) {
    // Folder 3 exists and folder 9 does not, so only device 9's plates must wait.
    testing::make_folders(measurement_folder("Production", "3"));
    const std::string nine = measurement_folder("Production", "9");
    const std::string first = plate("Device;9", "Plate;A9"), third = plate("Device;9", "Plate;B9");
    drop("O3PR_1.csv", first);
    drop("O3PR_2.csv", plate("Device;3", "Plate;A3"));
    start();
    tick();
    // Dropped after the first tick, the third plate for device 9 waits too, and the wait is still
    // said only once over both ticks.
    drop("O3PR_3.csv", third);
    tick();
    EXPECT_EQ(testing::read_file(input + sep + "O3PR_1.csv"), first);
    EXPECT_EQ(testing::read_file(input + sep + "O3PR_3.csv"), third);
    EXPECT_TRUE(testing::file_exists(measurement_folder("Production", "3") + sep + "A3___T.xy"));
    const std::string waiting =
        "Waiting: " + nine + " does not exist - result files stay in the transfer folder";
    EXPECT_EQ(std::count(messages().begin(), messages().end(), waiting), 1);
    EXPECT_FALSE(has_message_starting("Plate: A9"));
    EXPECT_FALSE(testing::folder_exists(input + sep + "failed"));

    // Made, the folder receives both once the next try comes (the second one after 2 s).
    testing::make_folders(nine);
    // Sleeping 2100 ms, just past the 2 s wait, lets this tick make the retry.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    tick();
    EXPECT_EQ(testing::files_in(nine), (std::vector<std::string>{"A9___T.xy", "B9___T.xy"}));
    EXPECT_TRUE(input_files().empty());
    EXPECT_EQ(std::count(messages().begin(), messages().end(), "Resumed: " + nine + " is back"), 1);
    // Counted once, the first plate was processed on the retry and not earlier.
    EXPECT_EQ(std::count(messages().begin(), messages().end(), "Processed O3P result: O3PR_1.csv"),
              1);
    EXPECT_FALSE(testing::folder_exists(input + sep + "failed"));
}

}  // namespace
}  // namespace kelvad
