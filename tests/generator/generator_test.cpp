// The generated files are what they claim to be: the program's own cycle turns each result file
// into exactly the scan or xy file generated beside it, each fault meets the program as that
// fault, and the program reads the generated device maps back.

#include <stdexcept>

#include "generator/device_map.h"
#include "generator/result_files.h"
#include "main_window/orvel_fixture.h"

#include "foundation/sprachen.h"

namespace kelvad {
namespace {

namespace gen = generator;

// Built on orvel_fixture, which supplies the program window, its folders and its ticks; these
// helpers run one file through and look at where it ended.
class generated_files : public orvel_fixture {
  protected:
    // One tick over one result file, on a window configured for `points` spectrum points.
    void convert(const std::string& name, const std::string& bytes, int points = 125) {
        // The scanner ini and the result file are both in place before start() and the single
        // tick(), so that tick reads the file with this point count.
        write_scanner_ini(std::to_string(points));
        drop(name, bytes);
        start();
        tick();
    }

    bool in_failed(const std::string& name) const {
        return testing::file_exists(failed_folder() + sep + name);
    }

    // Scan files land in the "BE" folder of the "Production" measurement folder; only their names
    // are listed.
    std::vector<std::string> scan_files() const {
        return testing::files_in(measurement_folder("Production", "BE"));
    }
};

TEST_F(generated_files, traverse_result_becomes_the_scan_file_generated_with_it) {
    struct case_t {
        const char* what;
        int positions, kinds, points;
        gen::traverse_values values;
    };
    // The point count goes both into the layout and into the ini, so the window reads as many
    // points as were generated.
    const case_t cases[] = {
        {"the line's traverse", 32, 3, 125, gen::traverse_values::coating},
        {"counting values", 3, 3, 4, gen::traverse_values::counting},
        {"one position", 1, 3, 7, gen::traverse_values::coating},
        {"two spectra more than read", 4, 5, 6, gen::traverse_values::coating},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied and recreated per case so scan_files() sees only this case's output.
        testing::remove_tree(measurement_folder("Production", "BE"));
        testing::make_folders(measurement_folder("Production", "BE"));
        gen::traverse_layout layout;
        layout.scan_name = "TRV_G";
        layout.positions = c.positions;
        layout.kinds = c.kinds;
        layout.points = c.points;
        layout.values = c.values;
        // A fixed seed makes the generated values repeat from run to run.
        layout.seed = 42;
        const gen::traverse_result t = gen::make_traverse(layout);
        ASSERT_TRUE(t.scan_bytes);
        convert("ONGQR_g.csv", t.csv, c.points);
        EXPECT_EQ(scan_files(), std::vector<std::string>{"TRV_G.scn"});
        // The converted scan must equal the generator's own bytes, with the input gone from the
        // transfer folder and no message box shown.
        EXPECT_TRUE(testing::read_file(scan_file("TRV_G")) == *t.scan_bytes);
        EXPECT_TRUE(input_files().empty());
        EXPECT_TRUE(tk.boxes.empty());
    }
}

TEST_F(generated_files, default_traverse_has_the_shape_of_the_sample) {
    // Everything but the values: the lines up to the first spectrum, and the scan file's
    // header and trailer.
    const gen::traverse_result t = gen::make_traverse({});
    const std::string csv = sample("ONGQR_sample.csv");
    // Only the part before the first "Spectrum;0" is compared, since the values after it differ
    // from the sample.
    const std::size_t spectra = csv.find("Spectrum;0");
    EXPECT_EQ(t.csv.substr(0, t.csv.find("Spectrum;0")), csv.substr(0, spectra));
    const std::string scan = sample("TRV_0001.scn");
    // 16 + 4 * 32 + 12 * 3 = 180 bytes of the scan's start are compared, along with its last 8
    // bytes and its total size.
    const std::size_t header = 16 + 4 * 32 + 12 * 3;
    ASSERT_TRUE(t.scan_bytes);
    ASSERT_EQ(t.scan_bytes->size(), scan.size());
    EXPECT_EQ(t.scan_bytes->substr(0, header), scan.substr(0, header));
    EXPECT_EQ(t.scan_bytes->substr(scan.size() - 8), scan.substr(scan.size() - 8));
}

TEST_F(generated_files, each_traverse_fault_meets_the_program_as_that_fault) {
    // failed: the input goes to the failed folder; archived_without_scan: archived, no scan;
    // converted: archived and the scan written.
    enum class ends { failed, archived_without_scan, converted };
    struct case_t {
        gen::traverse_fault fault;
        const char* said;  // the start of a message line, or the box
        bool in_box;
        ends end;
    };
    const case_t cases[] = {
        {gen::traverse_fault::cut_in_positions, "Error: ONGQR_f.csv ends inside the position block",
         false, ends::failed},
        {gen::traverse_fault::cut_in_spectrum,
         "Error: ONGQR_f.csv ends inside its spectra (spectrum 2)", false, ends::failed},
        {gen::traverse_fault::no_stamp, "Unexpected file structure - keyword \"stamp\" not found!",
         true, ends::archived_without_scan},
        {gen::traverse_fault::bad_values, "Error reading spectral value: ", true, ends::converted},
        {gen::traverse_fault::oversize, "Error: ONGQR_f.csv is too large to convert: ", false,
         ends::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        // Folders and boxes are cleared per case so each check sees only this case's outcome.
        testing::remove_tree(failed_folder());
        testing::remove_tree(archive_folder());
        tk.boxes.clear();
        gen::traverse_layout layout;
        layout.scan_name = "TRV_F";
        layout.fault = c.fault;
        const gen::traverse_result t = gen::make_traverse(layout);
        // No faulty layout supplies expected scan bytes, even bad_values whose scan the program
        // still writes; that case checks only that the scan exists.
        EXPECT_FALSE(t.scan_bytes);
        convert("ONGQR_f.csv", t.csv);
        if (c.in_box) {
            ASSERT_EQ(box_texts().size(), 1u);
            // rfind(said, 0) == 0 is a starts-with test, since the box text goes on past the given
            // start.
            EXPECT_EQ(box_texts().front().rfind(c.said, 0), 0u) << box_texts().front();
        } else {
            EXPECT_TRUE(has_message_starting(c.said));
        }
        EXPECT_TRUE(input_files().empty());
        // Failed and archive exclude each other here: the input ends in exactly one of them.
        EXPECT_EQ(in_failed("ONGQR_f.csv"), c.end == ends::failed);
        EXPECT_EQ(testing::file_exists(archive_folder() + sep + "ONGQR_f.csv"),
                  c.end != ends::failed);
        EXPECT_EQ(testing::file_exists(scan_file("TRV_F")), c.end == ends::converted);
        // Reset after each case so a scan written for bad_values is not seen by the next case's
        // check that no scan exists.
        testing::remove_tree(measurement_folder("Production", "BE"));
        testing::make_folders(measurement_folder("Production", "BE"));
    }
}

TEST_F(generated_files, bad_values_are_named_in_the_box_as_written) {
    gen::traverse_layout layout;
    layout.fault = gen::traverse_fault::bad_values;
    layout.values = gen::traverse_values::counting;
    layout.positions = 3;
    layout.points = 5;
    convert("ONGQR_bad.csv", gen::make_traverse(layout).csv, 5);
    // Three bad values: the first is named as the file writes it, the other two are only counted.
    EXPECT_EQ(box_texts(),
              std::vector<std::string>{"Error reading spectral value: 0,5 (and 2 more)"});
}

TEST_F(generated_files, a_fault_the_layout_cannot_carry_is_refused) {
    // A result file of ten lines or fewer is never read: it could not show the fault.
    gen::traverse_layout layout;
    layout.positions = 1;
    layout.points = 1;
    // One position and one point make a file of ten lines or fewer, so the generator throws rather
    // than write a file that could not show the cut.
    for (const auto fault :
         {gen::traverse_fault::cut_in_positions, gen::traverse_fault::cut_in_spectrum}) {
        layout.fault = fault;
        EXPECT_THROW(gen::make_traverse(layout), std::invalid_argument);
    }
    // Even with 32 positions, a single kind is refused a cut inside the spectra.
    layout.kinds = 1;
    layout.positions = 32;
    layout.fault = gen::traverse_fault::cut_in_spectrum;
    EXPECT_THROW(gen::make_traverse(layout), std::invalid_argument);
}

TEST_F(generated_files, plate_result_becomes_its_xy_file_in_the_folder_of_its_alias) {
    // The device map gives aliases to devices 3 and 7; only device 7's alias has a folder.
    testing::write_file(user_data_path("device_map.bin"),
                        gen::device_map_bytes({{3, "NGQ_A"}, {7, "NGQ_B"}}));
    testing::make_folders(measurement_folder("Production", "NGQ_B"));
    gen::plate_layout layout;
    layout.device = 7;
    layout.plate = "P1234";
    const gen::plate_result p = gen::make_plate(layout);
    ASSERT_TRUE(p.xy_bytes);
    convert("O3PR_P1234.csv", p.csv);
    // The xy file is named by the plate plus "___T.xy" and lands in the folder of the device's
    // alias.
    EXPECT_EQ(testing::read_file(measurement_folder("Production", "NGQ_B") + sep + "P1234___T.xy"),
              *p.xy_bytes);
    EXPECT_TRUE(input_files().empty());
}

TEST_F(generated_files, each_plate_fault_meets_the_program_as_that_fault) {
    testing::make_folders(measurement_folder("Production", "3"));
    struct case_t {
        gen::plate_fault fault;
        std::string said;
        bool failed;
    };
    // A missing device or plate is reported but the input does not go to failed; a plate name that
    // leaves the folder sends it there.
    const case_t cases[] = {
        {gen::plate_fault::no_device, "Error: No device identified!", false},
        {gen::plate_fault::no_plate, "Error: No plate identified!", false},
        {gen::plate_fault::unsafe_plate, "Error: plate name \"../P1001\" is no plain file name",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        testing::remove_tree(failed_folder());
        gen::plate_layout layout;
        layout.fault = c.fault;
        const gen::plate_result p = gen::make_plate(layout);
        EXPECT_FALSE(p.xy_bytes);
        convert("O3PR_f.csv", p.csv);
        EXPECT_TRUE(has_message(c.said));
        EXPECT_TRUE(input_files().empty());
        EXPECT_EQ(in_failed("O3PR_f.csv"), c.failed);
        // Folder "3" would catch output placed by device number instead of alias; it stays empty.
        EXPECT_TRUE(testing::files_in(measurement_folder("Production", "3")).empty());
    }
}

TEST_F(generated_files, mixed_series_ends_as_each_file_says) {
    // Device 5's alias gets no folder, so its plates cannot be placed.
    testing::write_file(user_data_path("device_map.bin"),
                        gen::device_map_bytes({{3, "NGQ_A"}, {5, "NGQ_B"}}));
    testing::make_folders(measurement_folder("Production", "NGQ_A"));  // none for NGQ_B
    std::vector<gen::series_file> files;
    // All twenty members are dropped before start(), so the single tick sees them all.
    for (std::uint64_t n = 0; n < 20; ++n) {
        files.push_back(gen::series_member(gen::series_kind::mixed, n, 4));
        drop(files.back().name, files.back().bytes);
    }
    start();
    tick();
    // The last of each ten fails by turns: a plate of a device without folder waits for it in
    // the transfer folder, a cut traverse goes to failed.
    EXPECT_EQ(input_files(), std::vector<std::string>{"O3PR_F0009.csv"});
    EXPECT_EQ(testing::files_in(failed_folder()), std::vector<std::string>{"ONGQR_TRV_0019.csv"});
    int outputs = 0;
    // Members without an output name produce nothing to compare.
    for (const auto& file : files) {
        if (file.output_name.empty()) continue;
        SCOPED_TRACE(file.name);
        const bool scan = file.name.rfind("ONGQR_", 0) == 0;
        // Traverses are looked for in "BE", plates in the folder of NGQ_A, the only alias folder
        // made.
        const std::string folder = measurement_folder("Production", scan ? "BE" : "NGQ_A");
        EXPECT_TRUE(testing::read_file(folder + sep + file.output_name) == file.output_bytes);
        ++outputs;
    }
    // The series' members that claim an output must add up to 12 scans and 4 xy files.
    EXPECT_EQ(outputs, 12 + 4);
    EXPECT_TRUE(has_message("Unknown file type: unknown_0008.csv"));
}

TEST(generated_device_map, reads_back_through_the_language_table) {
    // A header row and two rows; the second holds multi-byte text and a 300-byte note, all of
    // which must come back unchanged.
    const std::vector<std::vector<std::string>> rows = {
        {"Device", "Alias", "Note"},
        {"3", "NGQ_A", ""},
        {"12", "M\xc3\xbcller \xf0\x9f\x94\xac", std::string(300, 'L')},
    };
    testing::sandbox box;
    const std::string path = box.path({"device_map.bin"});
    testing::write_file(path, gen::language_table_bytes(rows));
    sprachen table;
    table.load_file(path);
    // Three columns give language_count 3; three rows, the header counted, give word_count 3.
    EXPECT_EQ(table.language_count, 3);
    EXPECT_EQ(table.word_count, 3);
    EXPECT_EQ(table.words, rows);

    // Two devices also give three rows, a header and one per device; translate reads column 1, the
    // alias.
    testing::write_file(path, gen::device_map_bytes({{3, "NGQ_A"}, {7, "NGQ_B"}}));
    table.load_file(path);
    EXPECT_EQ(table.translate("7", 1), "NGQ_B");
    EXPECT_EQ(table.translate("3", 1), "NGQ_A");
    EXPECT_EQ(table.word_count, 3);
}

TEST(generated_device_map, is_the_sample_byte_for_byte) {
    // KELVAD_SAMPLES_DIR is a macro naming the samples folder.
    const std::string sample =
        testing::read_file(std::string(KELVAD_SAMPLES_DIR) + "/device_map_new.bin");
    // The generated table must match the sample file byte for byte, including its 300-byte entry.
    EXPECT_TRUE(gen::language_table_bytes({{"Nickname", "English", "Deutsch"},
                                           {"3", "NGQ_A", ""},
                                           {"5", "NGQ_B", ""},
                                           {"12", std::string(300, 'L'), "lang"}}) == sample);
}

}  // namespace
}  // namespace kelvad
