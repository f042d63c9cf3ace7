// The camera SDK status texts: every code of the table, and the fallback text
// for the codes around and outside it.
#include <gtest/gtest.h>

#include "services/camera_sdk/camera_sdk_errors.h"

namespace Kavo {
namespace {

// Looks up camera status texts by code and compares them with two tables of expected pairs. This
// one holds the fixed texts for -1 and for 2 to 19; the second holds the neighbours and the i32
// limits, which read as "Error code " and the decimal number. A failure prints the code concerned.
TEST(CameraSdkErrors, EveryTableCodeHasItsText) {
    const struct {
        i32 code;
        const char* text;
    } cases[] = {
        {-1, "No success"},
        {2, "Io request failed"},
        {3, "Cant open device"},
        {4, "Cant close device"},
        {5, "Cant setup memory"},
        {6, "No hwnd for error report"},
        {7, "Error message not created"},
        {8, "Error string not found"},
        {9, "Hook not created"},
        {10, "Timer not created"},
        {11, "Cant open registry"},
        {12, "Cant read registry"},
        {13, "Cant validate board"},
        {14, "Cant give board access"},
        {15, "No image mem allocated"},
        {16, "Cant cleanup memory"},
        {17, "Cant communicate with driver"},
        {18, "Function not supported yet"},
        {19, "Operating system not supported"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids_error_text(c.code), c.text) << c.code;
    }
}

TEST(CameraSdkErrors, CodesOutsideTheTableReadAsNumbers) {
    // 0 and 1 fall in the gap between -1 and 2. The lowest i32 is written as a subtraction because
    // 2147483648 alone does not fit an int.
    const struct {
        i32 code;
        const char* text;
    } cases[] = {
        {0, "Error code 0"},
        {1, "Error code 1"},
        {-2, "Error code -2"},
        {20, "Error code 20"},
        {-2147483647 - 1, "Error code -2147483648"},
        {2147483647, "Error code 2147483647"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids_error_text(c.code), c.text) << c.code;
    }
}

} // namespace
} // namespace Kavo
