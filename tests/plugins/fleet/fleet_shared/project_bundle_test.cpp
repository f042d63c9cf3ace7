// The project bundle: written as compact JSON compressed with Zstandard,
// read strictly; cross-checked with python3-zstandard and Python's json.
#include "fleet_shared/project_bundle.h"
#include "plugins/common/python_run.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <sstream>

namespace fleet_shared {
namespace {

using kavo_test::from_hex_string;
using kavo_test::to_hex;

std::vector<std::string> run_bundle(const std::string& mode, const std::vector<std::string>& lines) {
    std::string input;
    for (const auto& l : lines)
        input += l + "\n";
    std::istringstream out(kavo_test::run_python(FLEET_BUNDLE, mode, input));
    std::vector<std::string> result;
    std::string line;
    while (std::getline(out, line))
        result.push_back(line);
    return result;
}

std::vector<std::uint8_t> bytes_of(const std::string& hex) {
    const std::string raw = from_hex_string(hex);
    return {raw.begin(), raw.end()};
}

std::string decoded(const std::vector<std::uint8_t>& bundle, std::size_t cap = kMaxProjectDocumentSize) {
    const auto result = decode_project_bundle(bundle, cap);
    if (const auto* error = std::get_if<std::string>(&result))
        return "error: " + *error;
    return project_document(std::get<Project>(result));
}

Project sample() {
    Project p;
    p.remote_zirodava = "9efa6c20-56fa-4021-4da1-f6a82e811d1e";
    p.project = "config : {\n    name : \"a \\\"b\\\"\";\t\x01\n};\n\xc3\xa9";
    p.other_files.push_back({{0, 1, 9, 10, 99, 100, 255}, "sub/file.bin"});
    p.other_files.push_back({{}, "empty"});
    return p;
}

TEST(ProjectBundle, PythonReadsWhatWeWriteByteForByte) {
    const Project p = sample();
    const auto bundle = std::get<std::vector<std::uint8_t>>(encode_project_bundle(p));
    // One frame at level 3, whatever the content.
    EXPECT_EQ(ZSTD_findFrameCompressedSize(bundle.data(), bundle.size()), bundle.size());
    const auto read = run_bundle("read", {to_hex(bundle)});
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], project_document(p));
    EXPECT_EQ(project_document(Project{}), "{\"remote_zirodava\":\"\",\"project\":\"\",\"other_files\":[]}");
}

TEST(ProjectBundle, ReadsEveryFormPythonWrites) {
    const std::string doc = "{'remote_zirodava': 'r', 'project': 'p', 'other_files': [[[1, 2], 'a']]}";
    const std::string expected = "{\"remote_zirodava\":\"r\",\"project\":\"p\",\"other_files\":[[[1,2],\"a\"]]}";
    const struct {
        std::string form;
        std::string expected;
    } cases[] = {
        {doc, expected},
        {"{'other_files': [[[1, 2], 'a']], 'extra': {'x': [1, {}]}, 'project': 'p', 'remote_zirodava': 'r'}", expected},
        {"{'remote_zirodava': 'r', 'project': 'p', 'plugins': [[[1, 2], 'a']]}", expected},
        {"['r', 'p', [[[1, 2], 'a']]]", expected},
        {"Raw(b'  ' + json.dumps(" + doc + ").encode() + b' \\n')", expected},
        {"Frames(Raw(b'{\"remote_zirodava\":\"r\",'), Raw(b'\"project\":\"p\",\"other_files\":[[[1,2],\"a\"]]}'))",
         expected},
        {"['r', 'p']", "error: invalid length 2, expected struct Project with 3 elements at line 1 column 9"},
        {"{'remote_zirodava': 'r', 'other_files': []}", "error: missing field `project` at line 1 column 41"},
        {"Raw(b'{\"remote_zirodava\":\"r\",\"project\":\"p\",\"other_files\":[],\"plugins\":[]}')",
         "error: duplicate field `other_files` at line 1 column 65"},
        {"{'remote_zirodava': 'r', 'project': 'p', 'other_files': [[[256], 'a']]}",
         "error: invalid value: 256, expected an integer from 0 to 255 at line 1 column 55"},
        {"{'remote_zirodava': 'r', 'project': 'p', 'other_files': [[[1], 2]]}",
         "error: invalid type: number, expected a string at line 1 column 59"},
        {"{'remote_zirodava': 'r', 'project': 'p', 'other_files': [[[1]]]}",
         "error: invalid length 1, expected a tuple of size 2 at line 1 column 58"},
        {"'just text'", "error: invalid type: string, expected struct Project at line 1 column 12"},
        {"Raw(b'{\"remote_zirodava\":\"r\",\"project\":\"p\",\"other_files\":[]} x')",
         "error: trailing characters at line 1 column 56"},
        {"Raw(b'')", "error: EOF while parsing a value at line 1 column 1"},
    };
    std::vector<std::string> forms;
    for (const auto& c : cases)
        forms.push_back(c.form);
    const auto hex = run_bundle("make", forms);
    ASSERT_EQ(hex.size(), std::size(cases));
    for (std::size_t i = 0; i < hex.size(); ++i)
        EXPECT_EQ(decoded(bytes_of(hex[i])), cases[i].expected) << cases[i].form;
}

TEST(ProjectBundle, BadCompressionAndOversizedDocumentsAreClearErrors) {
    EXPECT_EQ(decoded({1, 2, 3, 4, 5}), "error: Zstandard decompression failed: Unknown frame descriptor");
    auto bundle = std::get<std::vector<std::uint8_t>>(encode_project_bundle(sample()));
    bundle.resize(bundle.size() - 3);
    EXPECT_EQ(decoded(bundle).rfind("error: Zstandard decompression failed", 0), 0u) << decoded(bundle);
    EXPECT_EQ(decoded({}), "error: EOF while parsing a value at line 1 column 1");
    // 3 MiB of one file against a cap of 1 MiB: refused, not inflated.
    Project big;
    big.other_files.push_back({std::vector<std::uint8_t>(3 << 20, 7), "big"});
    const auto big_bundle = std::get<std::vector<std::uint8_t>>(encode_project_bundle(big));
    EXPECT_LT(big_bundle.size(), 64u << 10);
    EXPECT_EQ(decoded(big_bundle, 1 << 20), "error: Project document larger than 1 MiB");
    EXPECT_EQ(decoded(big_bundle), project_document(big));
}

} // namespace
} // namespace fleet_shared
