// The log file: line form, kinds of lines, and the rename to ".log.1" when it grows too big.

#include "foundation/log.h"

#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>

#include "foundation/calendar.h"
#include "foundation/test_support.h"

namespace kelvad {
namespace {

// Reads in binary mode so line ends come back as written; a file that does not exist gives an
// empty list, which the rotation and healing tests below rely on.
std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(platform::to_fs_path(path), std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class log_file : public ::testing::Test {
  protected:
    // The log is process-wide state reached through free functions, so each test closes it and
    // puts the rotation size back to 10 MiB; a size of 100 left behind would make every later
    // test's log rotate.
    void TearDown() override {
        close_log();
        set_log_rotation_size(10ull * 1024 * 1024);
    }
    test::scratch_folder folder;
    std::string path = folder / "Kelvad.log";
};

TEST_F(log_file, each_line_carries_its_time_and_kind) {
    open_log(path, false);
    log_line("Processed ONGQ result: M\xc3\xbcller.csv");
    log_message_box("Error reading spectral value: 0,75");
    log_error("Cannot create file x");
    close_log();
    const std::vector<std::string> lines = lines_of(path);
    ASSERT_EQ(lines.size(), 3u);
    // Ten characters of date, a space, twelve of time and a tab make 24, which is why each text
    // below is compared from substr(24).
    const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\t)");
    const std::string texts[] = {"Processed ONGQ result: M\xc3\xbcller.csv",
                                 "message box: Error reading spectral value: 0,75",
                                 "error: Cannot create file x"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        std::smatch match;
        ASSERT_TRUE(std::regex_search(lines[i], match, stamp));
        // The stamp must open the line, not merely appear somewhere in it.
        EXPECT_EQ(match.position(0), 0);
        EXPECT_EQ(lines[i].substr(24), texts[i]);
    }
}

TEST_F(log_file, full_log_is_renamed_and_the_older_one_replaced) {
    // Every line is 52 bytes with its time: two lines pass the size of 100.
    set_log_rotation_size(100);
    open_log(path, false);
    // A text is its two-character name plus 25 dots, so a line is 24 + 27 + a newline = 52 bytes.
    const auto text = [](const std::string& name) { return name + std::string(25, '.'); };
    for (const char* name : {"a0", "a1", "b0", "b1", "c0"}) log_line(text(name));
    close_log();
    // a0 and a1 reach 104 bytes, over 100, and go to ".log.1"; b0 and b1 do the same and replace
    // them, so only the middle pair survives and c0, at 52 bytes, stays in the current log.
    const std::vector<std::string> older = lines_of(path + ".1");
    ASSERT_EQ(older.size(), 2u);
    EXPECT_EQ(older[0].substr(24), text("b0"));
    EXPECT_EQ(older[1].substr(24), text("b1"));
    const std::vector<std::string> newest = lines_of(path);
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0].substr(24), text("c0"));
    // One older log at most: no ".log.2" or any other file appears.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"Kelvad.log", "Kelvad.log.1"}));
}

// A log that cannot be written for a while (its folder gone, as on a share that went away)
// is opened again at the next line; the lines lost in between are counted and said.
TEST_F(log_file, a_log_that_could_not_be_written_heals_itself) {
    // The folder "away" does not exist yet, so the log cannot be written until it is created.
    const std::string away = folder / "away";
    const std::string moved = away + platform::path_separator + "Kelvad.log";
    open_log(moved, false);
    log_line("lost 1");
    // A group counts by its lines: one plus two gives the 3 in the note below.
    log_line_group({"lost 2", "lost 3"});
    ASSERT_TRUE(platform::create_folder(away));
    // The first line after the folder exists reopens the log and writes the count of lost lines
    // before its own text.
    log_line("back");
    log_line("and on");
    close_log();
    const std::vector<std::string> lines = lines_of(moved);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(24), "3 lines could not be written to the log");
    EXPECT_EQ(lines[1].substr(24), "back");
    EXPECT_EQ(lines[2].substr(24), "and on");
}

// Headless under systemd the echo is the journal's input: each line, and each line of a text
// of several, begins with its priority; the file keeps its own form.
TEST_F(log_file, echo_to_the_journal_carries_each_line_priority) {
    std::ostringstream echoed;
    // The echo is captured by swapping cout's buffer; it is put back before the first ASSERT so an
    // early return cannot leave cout on a stream that is gone.
    std::streambuf* const standard = std::cout.rdbuf(echoed.rdbuf());
    open_log(path, true);
    // While monitoring is set this way each echoed line starts with a syslog-style priority: <4>
    // for a warning, <6> for information, <3> for an error.
    set_log_monitoring({false, true});
    log_line_group({"Waiting: /x does not exist - result files stay in the transfer folder",
                    "Processed ONGQ result: a.csv"});
    // The two-line text gives two echoed lines, each with "<3>"; in the file only the first
    // carries the stamp and the "message box: " prefix.
    log_message_box("Error: first\nsecond");
    set_log_monitoring({});
    // With monitoring back at its default the echo carries no priority prefix.
    log_line("Resumed: /x is back");
    close_log();
    std::cout.rdbuf(standard);

    std::vector<std::string> lines;
    std::istringstream in(echoed.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u) << echoed.str();
    // Prefix and stamp are both optional so one pattern matches every echoed line; group 1 is the
    // prefix, group 3 the text.
    const std::regex form(R"((<\d>)?(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\t)?(.*))");
    const std::string expected[][2] = {
        {"<4>", "Waiting: /x does not exist - result files stay in the transfer folder"},
        {"<6>", "Processed ONGQ result: a.csv"},
        {"<3>", "message box: Error: first"},
        {"<3>", "second"},
        {"", "Resumed: /x is back"},
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, form));
        EXPECT_EQ(match[1].str(), expected[i][0]);
        EXPECT_EQ(match[3].str(), expected[i][1]);
    }
    const std::vector<std::string> in_file = lines_of(path);
    ASSERT_EQ(in_file.size(), 5u);
    EXPECT_EQ(in_file[0].substr(24), expected[0][1]);
    // The text's second line has no stamp in the file, so it is compared whole.
    EXPECT_EQ(in_file[3], "second");
}

TEST(civil_time, local_milliseconds_to_calendar) {
    struct case_t {
        std::int64_t ms;
        civil_time expected;
    };
    // -1 lands on the last millisecond of 1969, so negative values round down to the day before;
    // 86399999 is one short of 86400000, a whole day, giving 23:59:59.999; the second case is a
    // leap day.
    const case_t cases[] = {
        {0, {1970, 1, 1, 0, 0, 0, 0}},
        {951827696789, {2000, 2, 29, 12, 34, 56, 789}},
        {1796774400000 + 86399999, {2026, 12, 9, 23, 59, 59, 999}},
        {-1, {1969, 12, 31, 23, 59, 59, 999}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.ms);
        const civil_time t = civil_time_of(c.ms);
        EXPECT_EQ(
            std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond}),
            std::vector<int>({c.expected.year, c.expected.month, c.expected.day, c.expected.hour,
                              c.expected.minute, c.expected.second, c.expected.millisecond}));
    }
}

}  // namespace
}  // namespace kelvad
