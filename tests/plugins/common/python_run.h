/*
 * Lets a test hand text to a script and take back its standard output, with hex helpers for
 * carrying raw bytes through such text. run_python blocks until the script ends and throws on
 * failure, while the hex functions only convert in memory.
 */
#pragma once
// Runs a Python helper of the plug-in tests with Debian's interpreter
// (/usr/bin/python3, where python3-cbor2 and python3-zstandard install) and
// returns what it printed. Input goes through a temporary file.

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "utils/temp_folder.h"

namespace kavo_test {

// The shell splits `arguments` into words, since it is pasted in unquoted, unlike the two paths.
inline std::string run_python(const std::string& script, const std::string& arguments, const std::string& input) {
    const Kavo::test::ScopedTempFolder dir("py_in");
    const std::string in_path = dir.path("input.txt");
    {
        // The inner block closes the stream, so the input is flushed to disk before the shell
        // opens it.
        std::ofstream in(in_path, std::ios::binary);
        in << input;
    }
    const std::string command = "/usr/bin/python3 '" + script + "' " + arguments + " < '" + in_path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::string out;
    std::array<char, 65536> buf;
    std::size_t n;
    // Appending by count keeps zero bytes in the output.
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0)
        out.append(buf.data(), n);
    // This is a wait status, not the plain exit code: a script that exits with 1 shows as 256.
    const int status = ::pclose(pipe);
    if (status != 0)
        throw std::runtime_error("python helper failed (" + std::to_string(status) + "): " + command);
    return out;
}

inline std::string to_hex(const unsigned char* data, std::size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 15];
    }
    return out;
}

template <class Bytes>
std::string to_hex(const Bytes& bytes) {
    // size() counts elements, so they must be one byte wide.
    return to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Hex digits to bytes; spaces are ignored.
inline std::string from_hex_string(const std::string& hex) {
    std::string out;
    // -1 means no first digit is pending.
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (high < 0) {
            high = v;
        } else {
            // "4a" gives 4 * 16 + 10 = 74.
            out += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    return out;
}

} // namespace kavo_test
