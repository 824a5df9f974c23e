// Which lines concern a person: their journal priority and their place in the event log.

#include "foundation/line_levels.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvad {
namespace {

TEST(line_levels, each_kind_of_line_gets_its_level_and_event) {
    using L = line_level;
    using E = line_event;
    const struct {
        std::string text;
        L level;
        E event;
    } cases[] = {
        {"Kelvad 1.2.0 started: program /opt/kelvad/Kelvad, configuration folder /opt/kelvad/",
         L::information, E::started},
        {"health: since start 1 traverse, 0 plate, 0 unknown, 0 failed; waiting 0, oldest 0 s",
         L::information, E::health},
        {"Waiting: /srv/orvel/x/new does not exist - result files stay in the transfer folder",
         L::warning, E::waiting},
        {"Resumed: /srv/orvel/x/new is back", L::information, E::resumed},
        {"another Kelvad on PC7 serves /srv/transfer/ - this one waits", L::warning, E::lock_waits},
        {"another Kelvad serves /srv/transfer/ - this one waits", L::warning, E::lock_waits},
        {"this Kelvad now serves /srv/transfer/", L::information, E::resumed},
        {"Error: ONGQR_1.csv ends inside the position block", L::error, E::error},
        {"Error generating file /x/A1___T.xy       Delete temporary file: /x/~k.tmp", L::error,
         E::error},
        {"Input file moved to /srv/transfer/failed/ONGQR_1.csv", L::error, E::moved_to_failed},
        {"error: Cannot create file /srv/orvel/live_signals/~k.tmp", L::error, E::error},
        {"message box: Error: orvel_scanner.ini does not contain sufficient information!", L::error,
         E::error},
        {"message box: Unexpected file structure - keyword \"stamp\" not found!", L::warning,
         E::message_box},
        // Said often or of no concern to a person: the journal has them, the event log not.
        {"Error reading spectral value: 0,75", L::information, E::none},
        {"message box closed by itself after 60 s: Unexpected file structure", L::information,
         E::none},
        {"waiting: /srv/transfer/ONGQR_2.csv is open in another program", L::information, E::none},
        {"Processed ONGQ result: ONGQR_1.csv", L::information, E::none},
        // Only the program's own start line is a start line, and "Waiting" only at the start.
        {"Unknown file type: Kelvad 1 started: program.csv", L::information, E::none},
        {"Processed ONGQ result: Waiting: x.csv", L::information, E::none},
        {"", L::information, E::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const line_kind kind = kind_of_line(c.text);
        EXPECT_EQ(kind.level, c.level);
        EXPECT_EQ(kind.event, c.event);
    }
}

}  // namespace
}  // namespace kelvad
