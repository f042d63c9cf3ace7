// The real program, headless, against every file a setting, a model or a
// recording names, each made a device (/dev/zero), a named pipe nobody
// writes, a sparse file of 20 GB or, for a model's references, a path out of
// the model's folder: each refused by name, the program's peak memory held
// near that of a start whose files are all missing, and a clean exit. The
// cases are the tables of named_files_cases.h, which
// named_files_coverage_test.cpp holds against the schemas and the sources.

#include <gtest/gtest.h>

#include "named_files_cases.h"

namespace Kavo::test::named_files {
namespace {

// Counts the opens of one file, by any process (inotify's IN_OPEN).
class OpenCounter {
public:
    explicit OpenCounter(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        // Closes too: inotify merges an event with the unread one before it
        // when the two are alike, so opens alone would count as one.
        EXPECT_GE(::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE), 0) << path;
    }
    ~OpenCounter() { ::close(fd_); }
    // The opens since the last call.
    int take() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                count_ += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        const int out = count_;
        count_ = 0;
        return out;
    }

private:
    int fd_;
    int count_ = 0;
};

// Every setting of the table names a device, a named pipe nobody writes, a
// sparse file of 20 GB; every model reference the same, and one leads out
// of the model's folder (a link, and a uri that only undecoded does). Each
// start: the program comes up, names each refusal with the setting (or the
// reference) and the file, its peak memory stays within 100 MB of a start
// whose files are all missing, and SIGTERM ends it with status 0.
TEST_F(NamedFilesProgramTest, EveryNamedFileThatIsNoRegularFileOrTooLargeIsRefusedByName) {
    long long missingPeak = -1;
    for (Hostile hostile : {Hostile::missing, Hostile::zero, Hostile::fifo, Hostile::sparse}) {
        SCOPED_TRACE(hostile_name(hostile));
        ProgramRun run(path(hostile_name(hostile)), hostile);
        run.dataDir() = Program::nextDataDir(root());
        std::vector<std::string> lines;
        for (const FileSetting& s : kSettings) {
            const std::string line = s.place(run);
            if (!line.empty()) {
                lines.push_back(line);
            }
        }
        for (const std::string& line : place_model_references(run)) {
            lines.push_back(line);
        }
        for (const FileOpening& o : kOpenings) {
            const std::string line = o.place(run);
            if (!line.empty()) {
                lines.push_back(line);
            }
        }
        if (hostile == Hostile::missing) {
            // The captures' readers say their files are missing about as late
            // as the refusals come in the other runs: the peak is taken then.
            lines.push_back("Failed to load image: " + run.folder() + "/capture.png");
            lines.push_back("Failed to open ffmpeg input: " + run.folder() + "/movie.mp4");
        }
        // A network that converts: its file is opened once, by the bounded
        // read, and the parser gets those bytes (never the path again).
        std::unique_ptr<OpenCounter> networkOpens;
        int opensOfOneRead = 0;
        if (hostile == Hostile::missing) {
            const std::string network = run.folder() + "/converted.onnx";
            std::filesystem::copy_file(KAVO_INFERENCE_MODELS "/cnn.onnx", network);
            run.project().inference_settings.neural_network_settings.emplace_back().network_path = network;
            networkOpens = std::make_unique<OpenCounter>(network);
            // What one read through the opener costs in opens on this system.
            std::string bytes;
            ASSERT_TRUE(read_named_file(network, FileNaming{"network_path", u64{1} << 30, ""}, &bytes));
            opensOfOneRead = networkOpens->take();
            ASSERT_GE(opensOfOneRead, 1);
        }
        const std::string project = run.write(run.dataDir());
        std::vector<std::string> args = run.args();
        args.insert(args.end(), {"--project", project});
        std::vector<std::string> env = run.env();
        env.push_back("HOME=" + run.home());
        Program program(root(), args, env);
        ASSERT_EQ(program.dataDir(), run.dataDir());
        // Lines go to the log file, and to standard error where the log file
        // is refused.
        const auto said = [&](const std::string& line) {
            return program.awaitCondition([&] {
                return program.log().find(line) != std::string::npos || program.err().find(line) != std::string::npos;
            });
        };
        ASSERT_TRUE(said("Render loop started")) << program.err();
        for (const std::string& line : lines) {
            EXPECT_TRUE(said(line)) << "never said: " << line << "\n" << program.err();
        }
        if (networkOpens) {
            // Converted: the engine is in the cache.
            const std::string cache = run.dataDir() + "/kavo/trt_cache";
            EXPECT_TRUE(program.awaitCondition([&] {
                std::error_code ec;
                for (const auto& entry : std::filesystem::directory_iterator(cache, ec)) {
                    if (entry.path().extension() == ".trt") {
                        return true;
                    }
                }
                return false;
            })) << program.log();
            EXPECT_EQ(networkOpens->take(), opensOfOneRead) << "the network file was opened again after its read";
        }
        ASSERT_TRUE(program.running()) << program.err();
        // The program takes some memory over its first frames (shaders, the
        // encoder): every run is measured once it has reported its output
        // three times, the report the run loop writes once a second.
        ASSERT_TRUE(program.awaitCondition([&] { return occurrences(program.err(), "Output (320x180") >= 3; }))
            << program.err();
        const long long peak = program.peakResidentBytes();
        if (hostile == Hostile::missing) {
            missingPeak = peak;
        } else {
            EXPECT_LT(peak - missingPeak, kPeakBound)
                << "peak " << (peak >> 20) << " MiB, with the files missing " << (missingPeak >> 20) << " MiB";
        }
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0) << program.err();
    }
}

} // namespace
} // namespace Kavo::test::named_files
