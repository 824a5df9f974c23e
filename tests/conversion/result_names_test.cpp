// The names of result files: their kind, and the names taken from inside them.

#include <gtest/gtest.h>

#include <utility>

#include "conversion/result_conversion.h"

namespace kelvad {
namespace {

// Checks result_file_kind and is_safe_file_name against tables of names, with one traced case per
// row. Kinds are told only by an ONGQR or O3PR prefix in any letter case; a name that lacks the R,
// or is empty, is unknown.
TEST(result_names, kinds_are_told_by_the_name_prefix_in_any_case) {
    const std::pair<const char*, result_kind> cases[] = {
        {"ongqr_0815.csv", result_kind::ongq_traverse_result},
        {"ONGQR.csv", result_kind::ongq_traverse_result},
        {"o3pr12.csv", result_kind::o3p_plate_result},
        {"O3PR", result_kind::o3p_plate_result},
        {"ONGQ_0815.csv", result_kind::unknown},
        {"O3P.csv", result_kind::unknown},
        {"", result_kind::unknown},
    };
    for (const auto& [name, kind] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(result_file_kind(name), kind);
    }
}

TEST(result_names, names_from_inside_a_file) {
    // Rejected are empty or blank names, names ending in a dot or space, path separators, a colon,
    // a pipe, a tab, and reserved device names even with an extension, while COM0 and CONSOLE
    // pass.
    const std::pair<const char*, bool> cases[] = {
        {"A..1", true}, {"TRV_0001", true}, {"COM0", true}, {"CONSOLE", true}, {"", false},
        {" ", false},   {".", false},       {"..", false},  {"a.", false},     {"a ", false},
        {"a/b", false}, {"a\\b", false},    {"C:x", false}, {"a|b", false},    {"a\tb", false},
        {"CON", false}, {"con.txt", false}, {"NUL", false}, {"COM1", false},   {"lpt9.scn", false},
    };
    for (const auto& [name, safe] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(is_safe_file_name(name), safe);
    }
}

}  // namespace
}  // namespace kelvad
