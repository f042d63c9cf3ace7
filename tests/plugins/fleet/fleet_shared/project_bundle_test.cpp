// The project bundle: written as compact JSON compressed with Zstandard,
// read strictly; cross-checked with python3-zstandard and Python's json.
#include "fleet_shared/project_bundle.h"
#include "json/json_reader.h"
#include "plugins/common/python_run.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <random>
#include <sstream>

namespace fleet_shared {
namespace {
// A namespace of its own: the codec tests, compiled in the same unit, have
// helpers of the same names.
namespace bundle_test {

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

// The document as the format describes it, written the plain way.
std::string plain_document(const Project& p) {
    const auto quoted = [](const std::string& text) {
        std::string out;
        json::append_json_string(out, text);
        return out;
    };
    std::ostringstream out;
    out << "{\"remote_zirodava\":" << quoted(p.remote_zirodava) << ",\"project\":" << quoted(p.project)
        << ",\"other_files\":[";
    for (std::size_t i = 0; i < p.other_files.size(); ++i) {
        out << (i > 0 ? ",[[" : "[[");
        for (std::size_t k = 0; k < p.other_files[i].first.size(); ++k)
            out << (k > 0 ? "," : "") << static_cast<unsigned>(p.other_files[i].first[k]);
        out << "]," << quoted(p.other_files[i].second) << "]";
    }
    out << "]}";
    return out.str();
}

std::vector<std::uint8_t> compressed(std::string_view document, bool with_size = true) {
    std::vector<std::uint8_t> out(ZSTD_compressBound(document.size()));
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, with_size ? 1 : 0);
    const std::size_t n = ZSTD_compress2(cctx, out.data(), out.size(), document.data(), document.size());
    ZSTD_freeCCtx(cctx);
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

std::string result_text(const std::variant<Project, std::string>& result) {
    if (const auto* error = std::get_if<std::string>(&result))
        return "error: " + *error;
    return project_document(std::get<Project>(result));
}

TEST(ProjectBundle, ManyEmptyFilesPastTheCapOnceReadAreRefused) {
    // Empty files are cheap to write and dear to hold (a block each once
    // written out): 20000 of them take 160 KB of document but count for
    // more than 1 MiB. Refused as written
    // (read while decompressed) and in any other form (read whole).
    Project many;
    many.other_files.assign(20000, {{}, ""});
    const std::string written = project_document(many);
    ASSERT_LT(written.size(), 200'000u);
    std::string spaced = written;
    spaced.insert(1, " ");
    for (const std::string& document : {written, spaced}) {
        const std::string result = decoded(compressed(document), 1 << 20);
        EXPECT_EQ(result.rfind("error: Project files larger than 1 MiB once read", 0), 0u) << result;
        EXPECT_EQ(decoded(compressed(document)), written);
    }
}

// Files long enough that the written chunks (512 KiB) and the windows read
// (256 KiB) end inside numbers, strings and escapes at many places.
TEST(ProjectBundle, LargeProjectsRoundTripAcrossChunkAndWindowEdges) {
    std::mt19937_64 rng(7);
    Project p;
    p.remote_zirodava = "9efa6c20-56fa-4021-4da1-f6a82e811d1e";
    for (int i = 0; i < 20000; ++i)
        p.project += "line \"" + std::to_string(rng() % 1000) + "\"\t\\\n\xc3\xa9";
    std::vector<std::uint8_t> random(600'000);
    for (auto& b : random)
        b = static_cast<std::uint8_t>(rng());
    p.other_files = {{random, "assets/random.bin"},
                     {{}, "empty"},
                     {std::vector<std::uint8_t>(200'001, 255), "all 255"},
                     {std::vector<std::uint8_t>(300'003, 0), "all 0"},
                     {{0}, "zero"},
                     {{}, "empty again"},
                     {{9, 10, 99, 100, 255, 0}, "sub\\odd \"name\"\x01"}};
    const std::string document = project_document(p);
    ASSERT_EQ(document, plain_document(p));
    const auto bundle = std::get<std::vector<std::uint8_t>>(encode_project_bundle(p));
    // One frame whose header gives the document's size.
    EXPECT_EQ(ZSTD_findFrameCompressedSize(bundle.data(), bundle.size()), bundle.size());
    EXPECT_EQ(ZSTD_getFrameContentSize(bundle.data(), bundle.size()), document.size());
    const auto read = decode_project_bundle(bundle);
    ASSERT_TRUE(std::holds_alternative<Project>(read)) << std::get<std::string>(read);
    EXPECT_TRUE(std::get<Project>(read) == p);
    // A frame without the size, and the document read whole, give the same.
    EXPECT_TRUE(std::get<Project>(decode_project_bundle(compressed(document, false))) == p);
    EXPECT_TRUE(std::get<Project>(parse_project_document(document)) == p);

    // A file past the largest block its bytes are gathered in (8 MiB) while
    // they are read, and one after it: byte for byte.
    Project big;
    big.remote_zirodava = p.remote_zirodava;
    big.project = "config : { };";
    std::vector<std::uint8_t> many(std::size_t{17} << 20);
    for (auto& b : many)
        b = static_cast<std::uint8_t>(rng());
    big.other_files = {{std::move(many), "big.bin"}, {{1, 2, 3}, "after"}};
    const auto bigRead = decode_project_bundle(std::get<std::vector<std::uint8_t>>(encode_project_bundle(big)));
    ASSERT_TRUE(std::holds_alternative<Project>(bigRead)) << std::get<std::string>(bigRead);
    EXPECT_TRUE(std::get<Project>(bigRead) == big);
}

// Big bundles are decompressed ahead of the reading on a thread of their own.
// The reading stops early (another form, damage, the cap) at the start, in
// the middle and near the end of several megabytes of document: the thread
// ends and the whole document, read the general way, gives the strict
// reader's result or error.
TEST(ProjectBundle, BigBundlesStoppedEarlyGiveTheStrictReadersResult) {
    std::mt19937_64 rng(11);
    Project p;
    p.remote_zirodava = "r";
    p.project = "p";
    for (int i = 0; i < 4; ++i) {
        std::vector<std::uint8_t> random(150'000);
        for (auto& b : random)
            b = static_cast<std::uint8_t>(rng());
        p.other_files.push_back({std::move(random), "f" + std::to_string(i)});
    }
    const std::string document = project_document(p);
    const auto bundle = std::get<std::vector<std::uint8_t>>(encode_project_bundle(p));
    ASSERT_GT(bundle.size(), 256u << 10);
    EXPECT_TRUE(std::get<Project>(decode_project_bundle(bundle)) == p);
    const auto changed = [&](std::size_t at, std::string_view from, std::string_view to) {
        std::string out = document;
        const std::size_t found = out.find(from, at);
        return found == std::string::npos ? std::string() : out.replace(found, from.size(), to);
    };
    const std::size_t middle = document.size() / 2;
    const std::string edits[] = {
        changed(0, "{\"remote_zirodava\":\"r\",", "{\"remote_zirodava\" : \"r\","), // the first window
        changed(middle, ",", " ,"),                           // white space, read all the same
        changed(middle, ",", ",256,"),                         // a value out of range
        changed(middle, ",", ",01,"),                          // a leading zero
        changed(document.size() - 100, ",", ",true,"),         // near the end
        document + "x",                                        // after the document
    };
    for (const auto& edited : edits) {
        ASSERT_FALSE(edited.empty());
        EXPECT_EQ(decoded(compressed(edited)), result_text(parse_project_document_strictly(edited)))
            << edited.substr(0, 40);
    }
    // Cut in the middle, and a cap reached there.
    const auto cut = std::vector<std::uint8_t>(bundle.begin(), bundle.begin() + bundle.size() / 2);
    EXPECT_EQ(decoded(cut).rfind("error: Zstandard decompression failed", 0), 0u) << decoded(cut);
    EXPECT_EQ(decoded(bundle, 1 << 20), "error: Project document larger than 1 MiB");
}

// The quick passes (over a document in memory, and over a bundle while it is
// decompressed) against the strict reader on byte arrays at and past the
// edges of the written form.
TEST(ProjectBundle, QuickByteArraysReadAsTheStrictReaderDoes) {
    const std::string head = "{\"remote_zirodava\":\"r\",\"project\":\"p\",\"other_files\":[[[";
    const struct {
        std::string elements;
        std::string expected; // "" where only agreement is checked
    } cases[] = {
        {"", "{\"remote_zirodava\":\"r\",\"project\":\"p\",\"other_files\":[[[],\"a\"]]}"},
        {"0,255,9,10,99,100,199,200,249,250", ""},
        {"256", "error: invalid value: 256, expected an integer from 0 to 255 at line 1 column 55"},
        {"1000", "error: invalid value: 1000, expected an integer from 0 to 255 at line 1 column 55"},
        {"01", "error: invalid number at line 1 column 56"},
        {"00", "error: invalid number at line 1 column 56"},
        {"-0", "error: invalid value: -0, expected an integer from 0 to 255 at line 1 column 55"},
        {"1e2", "error: invalid value: 1e2, expected an integer from 0 to 255 at line 1 column 55"},
        {"255.0", "error: invalid value: 255.0, expected an integer from 0 to 255 at line 1 column 55"},
        {"1.5", ""},
        {"25a", ""},
        {" 1", "{\"remote_zirodava\":\"r\",\"project\":\"p\",\"other_files\":[[[1],\"a\"]]}"},
        {"1 ,2", ""},
        {"1,\n2", ""},
        {"1,", "error: trailing comma at line 1 column 57"},
        {",1", ""},
        {"1,,2", ""},
        {"1,2,3,4,5,6,7,8,9,10,11,12,255,0", ""},
        {"true", "error: invalid type: boolean, expected u8 at line 1 column 59"},
        {"\"1\"", ""},
        {"[1]", ""},
    };
    const std::string tails[] = {"],\"a\"]]}", "],\"a\"]]} ", "],\"a\"]]}x", "]", "],\"a\"", "]]"};
    for (const auto& c : cases) {
        for (const auto& tail : tails) {
            const std::string document = head + c.elements + tail;
            const std::string strict = result_text(parse_project_document_strictly(document));
            EXPECT_EQ(result_text(parse_project_document(document)), strict) << document;
            EXPECT_EQ(decoded(compressed(document)), strict) << document;
            if (!c.expected.empty() && tail == tails[0]) {
                EXPECT_EQ(strict, c.expected) << document;
            }
        }
    }
    // Every cut of a written document, and the array form near its end.
    const std::string whole = project_document(sample());
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        const std::string cut = whole.substr(0, n);
        EXPECT_EQ(decoded(compressed(cut)), result_text(parse_project_document_strictly(cut))) << cut;
    }
    const std::string array_form = "[\"r\",\"p\",[[[1,2,255],\"a\"]]]";
    EXPECT_EQ(result_text(parse_project_document(array_form)),
              "{\"remote_zirodava\":\"r\",\"project\":\"p\",\"other_files\":[[[1,2,255],\"a\"]]}");
}

// A received bundle of a few hundred bytes whose project text holds 262,144
// empty entities (a megabyte): refused for how far it expands, naming the
// bound, before the text is held; a bundle within the bound decodes.
TEST(ProjectBundle, AReceivedBundleMayExpandOnlySoFarBeyondItsOwnSize) {
    std::string entities = "config: { children = (";
    for (int i = 0; i < 262144; ++i)
        entities += i == 0 ? "{}" : ",{}";
    entities += "); };";
    Project hostile;
    hostile.project = entities;
    const auto bundle = std::get<std::vector<std::uint8_t>>(encode_project_bundle(hostile));
    ASSERT_LT(bundle.size(), 1000u);
    for (const bool sized : {true, false}) {
        const auto form = sized ? bundle : compressed(project_document(hostile), false);
        const std::string result = result_text(decode_project_bundle(form, BundleReading{}));
        EXPECT_EQ(result, "error: " + expands_too_far(form.size(), kMaxBundleExpansion)) << result;
        EXPECT_NE(result.find("128 times its size"), std::string::npos) << result;
    }
    // Within the bound: a sample project, and the same text allowed more.
    const auto sample_bundle = std::get<std::vector<std::uint8_t>>(encode_project_bundle(sample()));
    EXPECT_EQ(result_text(decode_project_bundle(sample_bundle, BundleReading{})), project_document(sample()));
    BundleReading generous;
    generous.max_expansion = 1 << 16;
    EXPECT_EQ(result_text(decode_project_bundle(bundle, generous)), project_document(hostile));
}

} // namespace bundle_test
} // namespace
} // namespace fleet_shared
