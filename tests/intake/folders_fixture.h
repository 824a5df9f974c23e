#pragma once
// A transfer folder ("in") and an output folder ("out") of their own, for the hand-off's tests.

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/sandbox.h"

namespace kelvad {

class in_and_out_folders : public ::testing::Test {
  protected:
    static constexpr char sep = platform::path_separator;

    void SetUp() override {
        testing::make_folders(in());
        testing::make_folders(out());
    }
    std::string in() const { return box.path({"in"}); }
    std::string out() const { return box.path({"out"}); }
    std::string input(const std::string& name) const { return in() + sep + name; }
    std::string output(const std::string& name) const { return out() + sep + name; }

    testing::sandbox box;
};

}  // namespace kelvad
