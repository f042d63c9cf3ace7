// Desktop helpers: error texts, the warning notice, opening URLs and the file dialog stub.

#include "utils/window_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "temp_folder.h"

namespace {

TEST(ErrorText, SystemTextWithoutTrailingLineBreak) {
    std::string text = Kavo::windows_error_text(ENOENT);
    EXPECT_EQ(text, "No such file or directory");
    EXPECT_FALSE(Kavo::windows_error_text(123456).empty());
}

TEST(WarningBox, WritesOneLineToStandardError) {
    testing::internal::CaptureStderr();
    Kavo::show_warning_box("Only Windows 10 is supported", "Please update");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Only Windows 10 is supported: Please update\n");
}

TEST(NativeDialog, ArgumentsAreCheckedAndNoDialogIsClaimed) {
    EXPECT_FALSE(Kavo::native_dialog_available());
    std::string out = "old";
    EXPECT_EQ(Kavo::show_native_file_dialog(7, "", "", nullptr, &out), Kavo::native_dialog_failed);
    EXPECT_EQ(Kavo::show_native_file_dialog(0, "", "", nullptr, nullptr), Kavo::native_dialog_failed);
    // Outside the test folders: a folder the dialog would start in; none opens.
    EXPECT_EQ(Kavo::show_native_file_dialog(1, "png", "/tmp", nullptr, &out), Kavo::native_dialog_failed);
    EXPECT_TRUE(out.empty());
}

// A stand-in "xdg-open" first on PATH writes its arguments into a FIFO; the
// test reads them from there, so it waits for the launch itself, not a time.
class BrowserLaunch : public Kavo::test::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        fifo_ = path("args.fifo");
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        std::string bin = path("bin");
        mkdir(bin.c_str(), 0700);
        std::ofstream(bin + "/xdg-open")
            << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << fifo_ << "\"\n";
        chmod((bin + "/xdg-open").c_str(), 0755);
        const char* old = std::getenv("PATH");
        oldPath_ = old != nullptr ? old : "";
        setenv("PATH", (bin + ":" + oldPath_).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", oldPath_.c_str(), 1);
        TempFolderTest::TearDown();
    }
    // Everything the opener wrote, waiting at most the safety timeout.
    std::string readArguments() {
        int fd = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) {
            return "<open failed>";
        }
        std::string text;
        bool writerSeen = false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10); // safety net only
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) {
                break; // safety net only
            }
            char buffer[512];
            ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n > 0) {
                text.append(buffer, static_cast<size_t>(n));
                writerSeen = true;
            } else if (n == 0 && writerSeen) {
                break; // the writer closed
            }
        }
        close(fd);
        return text;
    }

private:
    std::string fifo_, oldPath_;
};

TEST_F(BrowserLaunch, UrlWithFragmentReachesTheBrowserWhole) {
    const char* url = "https://docs.example.com/manual/page.html#section-2?x=1&y=$(id)";
    open_website_with_browser(url);
    EXPECT_EQ(readArguments(), std::string(url) + "\n");
}

TEST_F(BrowserLaunch, OpenWithShellPassesTheTargetAsOneArgument) {
    // Outside the test folders: the argument a stand-in opener only prints.
    Kavo::open_with_shell("/tmp/a folder; rm -rf x");
    EXPECT_EQ(readArguments(), "/tmp/a folder; rm -rf x\n");
}

// The question through a fake zenity first on PATH that records its
// arguments and answers with the exit status the test gives it.
class QuestionDialog : public Kavo::test::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        const char* old = std::getenv("PATH");
        oldPath_ = old != nullptr ? old : "";
        const char* display = std::getenv("DISPLAY");
        hadDisplay_ = display != nullptr;
        oldDisplay_ = hadDisplay_ ? display : "";
        setenv("PATH", (root() + ":" + oldPath_).c_str(), 1);
        setenv("DISPLAY", ":97", 1); // the fake needs no server
    }
    void TearDown() override {
        setenv("PATH", oldPath_.c_str(), 1);
        if (hadDisplay_) {
            setenv("DISPLAY", oldDisplay_.c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
        TempFolderTest::TearDown();
    }
    void answerWith(int status) {
        std::ofstream(path("zenity")) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << path("args.txt") << "'\nexit "
                                      << status << "\n";
        chmod(path("zenity").c_str(), 0755);
    }
    std::string arguments() {
        std::ifstream in(path("args.txt"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string oldPath_, oldDisplay_;
    bool hadDisplay_ = false;
};

TEST_F(QuestionDialog, AnswersAndArgumentsAsShown) {
    using Kavo::QuestionAnswer;
    const char* text = "Plugin \"<b>x</b>\" has crashed in update.\n\nClose application?";
    struct Case {
        int status;
        QuestionAnswer answer;
    };
    for (const Case& c : {Case{0, QuestionAnswer::Yes}, Case{1, QuestionAnswer::No},
                          Case{5, QuestionAnswer::NotAsked}}) {
        answerWith(c.status);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Kavo::ask_error_question("Plugin \"x\" has crashed (-)", text), c.answer) << c.status;
        testing::internal::GetCapturedStderr();
    }
    const std::string args = arguments();
    EXPECT_NE(args.find("--question\n--no-markup\n--icon-name=dialog-error\n"), std::string::npos) << args;
    EXPECT_NE(args.find(std::string("--text=") + text + "\n--ok-label=Yes\n--cancel-label=No\n"), std::string::npos)
        << args;
    EXPECT_NE(args.find("--title=Plugin \"x\" has crashed (-)\n"), std::string::npos) << args;

    unsetenv("DISPLAY");
    EXPECT_EQ(Kavo::ask_error_question("c", "t"), QuestionAnswer::NotAsked);
}

} // namespace
