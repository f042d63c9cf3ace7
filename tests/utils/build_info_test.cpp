/*
 * Matches the build texts against patterns: a three-part version, 40 lowercase hex digits, and a
 * time then date whose day may start with a space instead of a digit.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "utils/build_info.h"

namespace {

TEST(BuildInfo, TextsHaveTheirFixedForms) {
    EXPECT_TRUE(std::regex_match(std::string(Kavo::build_version()), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
    EXPECT_TRUE(std::regex_match(std::string(Kavo::build_git_hash()), std::regex("[0-9a-f]{40}")));
    EXPECT_TRUE(
        std::regex_match(std::string(Kavo::build_time()),
                         std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9], [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}")))
        << Kavo::build_time();
}

} // namespace
