// Whole-file reads and writes, Kavo::File and the file manager launcher.

#include "support/requirement.h"
#include "utils/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "utils/large_buffer.h"
#include "utils/path.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Gives each test a folder of its own and two helpers that go through the standard streams. The
// functions under test are thus checked against an independent reader and writer, and a fault
// common to both of them can't cancel out.
class Files : public Kavo::test::TempFolderTest {
protected:
    void put(const std::string& name, const std::string& content) {
        // Binary mode keeps the bytes as given. The stream closes when the helper returns, so the
        // content is on file before the test goes on to read it.
        std::ofstream out(path(name), std::ios::binary);
        out << content;
    }
    std::string get(const std::string& name) {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(Files, WholeFileRoundTripsEveryByte) {
    Bytes bytes(70000);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // 31 is odd, so 256 bytes in a row take all 256 values: 7, 38, 69 and so on, with 255 at
        // index 8. Zero bytes and line ends are therefore among them.
        bytes[i] = static_cast<unsigned char>(i * 31 + 7);
    }
    ASSERT_TRUE(Kavo::write_entire_file(path("data.bin"), bytes));
    EXPECT_EQ(Kavo::read_entire_file(path("data.bin")), bytes);

    PodVec<Kavo::u8> pod = Kavo::read_entire_file_pod(path("data.bin"));
    ASSERT_EQ(pod.len, static_cast<Kavo::i32>(bytes.size()));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), pod.begin()));
}

TEST_F(Files, LargeBufferReadHoldsEveryByteOrNothing) {
    // Below the huge-page size and past it (an odd length, so the last page is partly used).
    for (const size_t size : {size_t{1}, size_t{70000}, (size_t{3} << 20) + 5}) {
        SCOPED_TRACE(size);
        Bytes bytes(size);
        for (size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<unsigned char>(i * 31 + 7);
        }
        ASSERT_TRUE(Kavo::write_entire_file(path("data.bin"), bytes));
        Kavo::LargeVec<Kavo::u8> got;
        ASSERT_TRUE(Kavo::read_entire_file(path("data.bin"), &got));
        ASSERT_EQ(got.size(), size);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), got.begin()));
    }
    // Filled with ten ones so that stale content would show. This overload empties its target both
    // for an empty file and on failure; only the returned value tells the two apart.
    Kavo::LargeVec<Kavo::u8> got(10, 1);
    put("empty", "");
    EXPECT_TRUE(Kavo::read_entire_file(path("empty"), &got));
    EXPECT_TRUE(got.empty());
    got.assign(10, 1);
    EXPECT_FALSE(Kavo::read_entire_file(path("missing"), &got));
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(Kavo::read_entire_file(root(), &got)) << "a folder is not a file";
    EXPECT_TRUE(got.empty());
}

// These readers return the content itself, so a missing file and an empty one look the same to the
// caller. Where the difference matters, the overloads with an output and a bool are the ones to
// use.
TEST_F(Files, MissingAndEmptyFilesGiveEmptyResults) {
    EXPECT_TRUE(Kavo::read_entire_file(path("missing")).empty());
    EXPECT_EQ(Kavo::read_entire_file_pod(path("missing")).len, 0);
    EXPECT_EQ(Kavo::read_entire_text_file(path("missing")), "");

    put("empty", "");
    EXPECT_TRUE(Kavo::read_entire_file(path("empty")).empty());
    EXPECT_EQ(Kavo::read_entire_text_file(path("empty")), "");
    EXPECT_TRUE(Kavo::read_entire_file(root()).empty()) << "a folder is not a file";
}

TEST_F(Files, BinaryReadIntoTextKeepsEveryByteAndTellsEmptyFromMissing) {
    // The length of 12 is given because of the zero byte at index 6, where a plain literal would
    // end.
    const std::string bytes("line\r\n\0\xff end", 12);
    put("data.bin", bytes);
    std::string out = "previous";
    ASSERT_TRUE(Kavo::read_entire_file(path("data.bin"), &out));
    EXPECT_EQ(out, bytes) << "carriage returns and zero bytes stay";

    put("empty", "");
    ASSERT_TRUE(Kavo::read_entire_file(path("empty"), &out));
    EXPECT_EQ(out, "");

    // Unlike the LargeVec overload, the one for strings leaves its target as it was when the read
    // fails.
    out = "kept";
    EXPECT_FALSE(Kavo::read_entire_file(path("missing"), &out));
    EXPECT_FALSE(Kavo::read_entire_file(root(), &out)) << "a folder is not a file";
    EXPECT_FALSE(Kavo::read_entire_file(std::string(), &out));
    EXPECT_EQ(out, "kept") << "out untouched on failure";
}

TEST_F(Files, TextReadDropsTheCarriageReturnOfWindowsLineEnds) {
    put("crlf.txt", "a\r\nb");
    EXPECT_EQ(Kavo::read_entire_text_file(path("crlf.txt")), "a\nb");
    // Only a carriage return directly before a newline is dropped. One within a line or at the
    // very end of the file is content and stays.
    put("lone_cr.txt", "a\rb\r");
    EXPECT_EQ(Kavo::read_entire_text_file(path("lone_cr.txt")), "a\rb\r");
}

TEST_F(Files, WritesReportFailureAndSuccess) {
    // Writing doesn't create missing parent folders; the caller has to make them first.
    EXPECT_FALSE(Kavo::write_entire_file(path("no/such/folder/x.bin"), Bytes{1, 2, 3}));
    EXPECT_FALSE(Kavo::write_entire_file(path("no/such/folder/x.txt").c_str(), std::string("text")));
    EXPECT_FALSE(Kavo::write_entire_file(root(), std::string("a folder")));
    EXPECT_FALSE(Kavo::is_file(path("no/such/folder/x.bin")));

    put("old.bin", "previous content");
    ASSERT_TRUE(Kavo::write_entire_file(path("old.bin"), Bytes{}));
    EXPECT_EQ(get("old.bin"), "") << "an empty write truncates";

    const Kavo::u8 raw[] = {9, 8, 7};
    ASSERT_TRUE(Kavo::write_entire_file(path("slice.bin"), Kavo::Slice<const Kavo::u8>{raw, 3}));
    EXPECT_EQ(get("slice.bin"), std::string("\x09\x08\x07"));
    ASSERT_TRUE(Kavo::write_entire_file(path("text.txt").c_str(), std::string("hello\nworld")));
    EXPECT_EQ(get("text.txt"), "hello\nworld");
}

TEST_F(Files, WriteToAFullDeviceFails) {
    struct stat st {};
    if (stat("/dev/full", &st) != 0) {
        KAVO_MISSING("/dev/full");
    }
    // The bytes sit in the stream's buffer until close: the failure shows there.
    EXPECT_FALSE(Kavo::write_entire_file("/dev/full", Bytes(10, 1)));
}

TEST_F(Files, NegativeSliceCountEndsTheProcess) {
    const Kavo::u8 raw[] = {1};
    // The statement runs in a child process, and its stderr must match the text. Without the
    // checked cast, -1 would turn into 18446744073709551615 bytes to write.
    EXPECT_DEATH(Kavo::write_entire_file(path("x"), Kavo::Slice<const Kavo::u8>{raw, -1}),
                 "Unable to cast -1 to u64");
}

TEST_F(Files, ShortReadFromAHandleIsAnErrorNotZeros) {
    put("content.bin", "0123456789");
    // A stream opened for writing only can't be read: every read comes up short.
    std::FILE* write_only = std::fopen(path("content.bin").c_str(), "ab");
    ASSERT_NE(write_only, nullptr);
    EXPECT_TRUE(Kavo::read_entire_file_from_file_handle(write_only).empty());
    std::fclose(write_only);

    std::FILE* readable = std::fopen(path("content.bin").c_str(), "rb");
    ASSERT_NE(readable, nullptr);
    // Moves the position away from the start, so that a read from the current position would
    // return "456789" instead.
    std::fseek(readable, 4, SEEK_SET);
    Bytes whole = Kavo::read_entire_file_from_file_handle(readable);
    EXPECT_EQ(std::string(whole.begin(), whole.end()), "0123456789")
        << "from the start, whatever the position";
    std::fclose(readable);
    EXPECT_TRUE(Kavo::read_entire_file_from_file_handle(nullptr).empty());
}

TEST_F(Files, FileWrapperReadsExactlyAndOwnsItsHandle) {
    put("records.bin", "abcdef");
    Kavo::File file;
    ASSERT_NE(file.open(path("records.bin"), "rb"), nullptr);

    // A vector of length zero asks for no bytes, and this counts as a failure, not as a trivial
    // success.
    PodVec<Kavo::u8> empty;
    EXPECT_FALSE(file.readPod(empty));

    PodVec<Kavo::u8> four;
    // readPod takes the number of bytes from len, so the room is made first and the length set by
    // hand. The file has six bytes: the first read takes four, and the second finds two and must
    // fail.
    Kavo::pod_vec_grow(&four, 4, 1);
    four.len = 4;
    ASSERT_TRUE(file.readPod(four));
    EXPECT_EQ(std::string(four.begin(), four.end()), "abcd");
    EXPECT_FALSE(file.readPod(four)) << "only two bytes are left";

    // Three back from the end of six bytes is position 3. The seek also has to work after the read
    // above ran into the end of the file.
    EXPECT_EQ(file.seek(-3, Kavo::SeekOrigin::end), 0);
    EXPECT_EQ(file.tell(), 3);

    // The handle moves to the new object and the old one reports closed, so there is one owner at
    // a time. Assigning nullptr then closes the file without waiting for the destructor.
    Kavo::File moved(std::move(file));
    EXPECT_FALSE(file.isOpen());
    EXPECT_TRUE(moved.isOpen());
    moved = nullptr;
    EXPECT_FALSE(moved.isOpen());
    EXPECT_EQ(moved.open(path("missing"), "rb"), nullptr);
}

TEST_F(Files, NegativePodLengthEndsTheProcess) {
    put("one.bin", "1");
    EXPECT_DEATH(
        {
            Kavo::File file;
            file.open(path("one.bin"), "rb");
            PodVec<Kavo::u8> broken;
            broken.len = -2;
            file.readPod(broken);
        },
        "Unable to cast -2 to u64");
}

TEST_F(Files, CopyReplacesAndDeleteFoldsDoubledSlashes) {
    put("from.txt", "new");
    // Longer than the new content, so a copy that overwrote without truncating would leave a tail
    // behind "new".
    put("to.txt", "old and longer");
    EXPECT_TRUE(Kavo::copy_file_long_path(path("from.txt"), path("to.txt")));
    EXPECT_EQ(get("to.txt"), "new");
    // The "//?/" prefix marks a long path and isn't part of the file's name here; the copy must
    // find the same source with it.
    EXPECT_TRUE(Kavo::copy_file_long_path("//?/" + path("from.txt"), path("third.txt")));
    EXPECT_EQ(get("third.txt"), "new");

    Kavo::create_directories(path("dir"));
    put("dir/x.txt", "x");
    EXPECT_TRUE(Kavo::delete_file(root() + "/dir//x.txt"));
    EXPECT_FALSE(Kavo::is_file(path("dir/x.txt")));
    EXPECT_FALSE(Kavo::delete_file(path("dir/x.txt"))) << "nothing left to delete";
}

// Puts a stand-in "xdg-open" first on PATH that writes each argument it gets
// on its own line into a file, so the test sees exactly what was started.
class FileManager : public Kavo::test::TempFolderTest {
protected:
    void SetUp() override {
        // Must come first: the base class makes the folder that path() points into.
        TempFolderTest::SetUp();
        Kavo::create_directories(path("bin"));
        std::string script = path("bin/xdg-open");
        // The stream is a temporary that closes at the end of the statement. The script has to be
        // closed before it is started, since Linux refuses to execute a file that is still open
        // for writing.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                              << path("args.txt") << "\"\nexit 3\n";
        // A file created by a stream isn't executable, and the search along PATH would pass over
        // it.
        chmod(script.c_str(), 0755);
        const char* old = std::getenv("PATH");
        oldPath_ = old != nullptr ? old : "";
        setenv("PATH", (path("bin") + ":" + oldPath_).c_str(), 1);
    }
    void TearDown() override {
        // The environment belongs to the whole process, so leaving the change in place would
        // affect the tests that run afterwards.
        setenv("PATH", oldPath_.c_str(), 1);
        TempFolderTest::TearDown();
    }
    // The script truncates its output file at each start, so this holds the arguments of the
    // latest run only. One line stands for one argument.
    std::string recordedArguments() {
        std::ifstream in(path("args.txt"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string oldPath_;
};

TEST_F(FileManager, FolderNamesReachTheOpenerAsOneArgumentNeverAsCommands) {
    // Each name would do something else if a shell read it: "with space" would arrive as two
    // arguments, and the ones with touch would create the file "pwned".
    const std::string names[] = {
        "plain",
        "with space",
        "quote\" and 'single'",
        "semi; touch " + path("pwned"),
        "$(touch " + path("pwned") + ")",
        "`touch " + path("pwned") + "`",
        "amp & pipe | back\\slash",
    };
    for (const std::string& name : names) {
        std::string folder = path(name);
        EXPECT_EQ(Kavo::open_in_explorer(folder), 3) << "the opener's exit status comes back";
        EXPECT_EQ(recordedArguments(), folder + "\n") << name;
    }
    EXPECT_FALSE(Kavo::path::exists(path("pwned").c_str())) << "no part of a name was run";
}

TEST_F(FileManager, NamesThatLookLikeOptionsStayNames) {
    // A relative name that starts with a dash gets "./" in front, so the opener sees a path and
    // not an option.
    Kavo::open_in_explorer("--help");
    EXPECT_EQ(recordedArguments(), "./--help\n");
}

TEST_F(FileManager, MissingOpenerIsReported) {
    setenv("PATH", path("empty-bin").c_str(), 1);
    EXPECT_EQ(Kavo::open_in_explorer(root()), -1);
}

} // namespace
