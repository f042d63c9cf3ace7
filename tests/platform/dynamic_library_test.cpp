/*
 * Follows one handle through opening, symbol lookup, move and close, then checks that failed opens
 * leave it closed with an error text.
 */
#include <gtest/gtest.h>

#include "platform/dynamic_library.h"

namespace {

using Kavo::platform::DynamicLibrary;

TEST(DynamicLibrary, BindsAFunctionByName) {
    DynamicLibrary library;
    ASSERT_TRUE(library.open("libm.so.6")) << library.errorText();
    auto cosine = library.function<double (*)(double)>("cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);

    // A failed lookup gives null and names the symbol in the error text, while the library stays
    // open for the move below.
    EXPECT_EQ(library.symbol("no_such_symbol_kavo"), nullptr);
    EXPECT_NE(library.errorText().find("no_such_symbol_kavo"), std::string::npos);

    DynamicLibrary moved = std::move(library);
    EXPECT_TRUE(moved.isOpen());
    EXPECT_FALSE(library.isOpen()); // NOLINT(bugprone-use-after-move)
    moved.close();
    EXPECT_FALSE(moved.isOpen());
    EXPECT_EQ(moved.symbol("cos"), nullptr);
}

TEST(DynamicLibrary, MissingLibraryReportsWhy) {
    DynamicLibrary library;
    EXPECT_FALSE(library.open("libkavo_surely_missing.so.9"));
    EXPECT_FALSE(library.isOpen());
    // The text has to name the requested file, so a caller can tell which library was missing.
    EXPECT_NE(library.errorText().find("libkavo_surely_missing.so.9"), std::string::npos);
    EXPECT_FALSE(library.open("/nonexistent/folder/libx.so"));
    EXPECT_FALSE(library.open(""));
    EXPECT_FALSE(library.errorText().empty());
}

} // namespace
