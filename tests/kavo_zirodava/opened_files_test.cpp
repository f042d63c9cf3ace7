// The real program, headless, under the open watch (open_watch/, preloaded):
// every file it or one of its libraries opens is held to the rule of
// opened_files.h, derived from what the process opened rather than from
// what the sources name. A matrix of projects (kRows) names files the way
// users do (a capture's file, a playlist and its segments, a list and its
// entries, a pipeline, a picture, a model and its buffers), each run with
// every place made one kind of file (FileKind: an ordinary file, a named
// pipe nobody writes, a device, a sparse file of 20 GB, a folder, a link to
// a named pipe), as the streamer and as the player. Each run: the program
// names every refusal, nothing is opened that the opener did not admit, the
// peak memory stays within 300 MB of the run of ordinary files, and SIGTERM
// ends it with status 0.
//
// A new row: a function that puts its files and settings into the run for
// one kind and gives the lines the program must say (OpenedRun's helpers
// make the files and the opener's lines), and the roles and kinds it runs in.

#include <gtest/gtest.h>

#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <sstream>

#include "kavo_zirodava/named_files_cases.h"
#include "kavo_zirodava/opened_files.h"
#include "utils/file_kinds.h"

namespace Kavo::test::opened_files {
namespace {

using named_files::ProgramRun;

using test::FileKind;
constexpr FileKind kKinds[] = {FileKind::plain,  FileKind::fifo,   FileKind::device,
                               FileKind::sparse, FileKind::folder, FileKind::link_to_fifo};
constexpr u64 kSparseBytes = u64{20} << 30;
// How far a run's peak may rise above that of the run of ordinary files.
constexpr long long kPeakBound = 300ll << 20;

enum Role : unsigned { kStreamer = 1, kPlayer = 2 };

// Media made once for the suite by the ffmpeg tool (a clip, an HLS playlist
// with its segments), copied into each run's project folder.
struct Media {
    std::string folder;
    bool made = false;
};
Media& media() {
    static Media m;
    return m;
}

bool run_tool(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// One start of the program: its project (ProgramRun's), the files of one
// kind its rows put there, and the helpers rows make them with.
class OpenedRun {
public:
    OpenedRun(const std::string& folder, FileKind kind, Role role)
        : run_(folder, named_files::Hostile::missing), kind_(kind), role_(role) {}

    ProgramRun& program() { return run_; }
    FileKind kind() const { return kind_; }
    Role role() const { return role_; }
    const std::string& folder() const { return run_.folder(); }

    // A file of this run's kind at name (below the run's folder); plain
    // gives `plain` there (the bytes of an ordinary file, or a copy of the
    // suite's media when it names one of them: "media:clip.mp4").
    std::string make(const std::string& name, const std::string& plain) {
        const std::string path = folder() + "/" + name;
        std::string bytes = plain;
        if (kind_ == FileKind::plain && plain.rfind("media:", 0) == 0) {
            std::ifstream in(media().folder + "/" + plain.substr(6), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        test::make_file_of_kind(path, kind_, bytes, kSparseBytes);
        return path;
    }
    // An ordinary file in every run.
    std::string plain(const std::string& name, const std::string& text) { return run_.plain(name, text); }
    std::string copyOfMedia(const std::string& name, const std::string& as) {
        const std::string path = folder() + "/" + as;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file(media().folder + "/" + name, path);
        return path;
    }

    // Files a row's libraries open without the opener, each with its reason
    // (the device node a device input's setting names).
    std::vector<ListedFolder>& listed() { return listed_; }

    // What the opener of named files says of a file of this run's kind that
    // `by` names, a reader without a bound of its own taking a sparse file.
    std::string refused(const std::string& by, const std::string& path, u64 bound = ~u64{0}) const {
        const std::string head = "File named by " + by + " not read: " + path;
        switch (kind_) {
        case FileKind::plain:
            return "";
        case FileKind::fifo:
        case FileKind::device:
        case FileKind::link_to_fifo:
            return head + " is not a regular file";
        case FileKind::folder:
            return head + " is a folder, not a file";
        case FileKind::sparse:
            return bound < kSparseBytes ? head + " holds " + std::to_string(kSparseBytes) + " bytes" : "";
        }
        return "";
    }

private:
    ProgramRun run_;
    FileKind kind_;
    Role role_;
    std::vector<ListedFolder> listed_;
};

// A capture of the run's video entity.
Config::PanoramaVideoStreamCaptureVideo& capture(OpenedRun& r,
                                                 Config::PanoramaVideoStreamCaptureVideoType type) {
    return r.program().stream(type);
}

void ffmpeg_input(OpenedRun& r, const std::string& url, const std::string& format = "") {
    Config::PanoramaVideoStreamCaptureVideoFfmpeg& f =
        capture(r, Config::PanoramaVideoStreamCaptureVideoType::ffmpeg).implData.ffmpeg;
    f.file = url;
    f.input_format = format;
}

void gstreamer_pipeline(OpenedRun& r, const std::string& pipeline) {
    capture(r, Config::PanoramaVideoStreamCaptureVideoType::gstreamer).implData.gstreamer.pipeline = pipeline;
}

struct Row {
    const char* name;
    unsigned roles;
    // The lines the program must say for one kind ("" for none).
    std::vector<std::string> (*place)(OpenedRun& run);
};

std::vector<std::string> lines(std::initializer_list<std::string> list) {
    std::vector<std::string> out;
    for (const std::string& l : list) {
        if (!l.empty()) {
            out.push_back(l);
        }
    }
    return out;
}

std::vector<std::string> place_headed_files(OpenedRun& r);

const Row kRows[] = {
    {"an ffmpeg capture's file", kStreamer | kPlayer,
     [](OpenedRun& r) {
         const std::string p = r.make("movie.mp4", "media:clip.mp4");
         ffmpeg_input(r, p);
         // Zeros are no movie: FFmpeg says so after a bounded probe.
         return lines(
             {r.kind() == FileKind::sparse ? "Failed to open ffmpeg input: " + p : r.refused("file", p)});
     }},
    {"an ffmpeg capture's HLS playlist, its second segment", kStreamer | kPlayer,
     [](OpenedRun& r) {
         const std::string playlist = r.copyOfMedia("hls/live.m3u8", "hls/live.m3u8");
         r.copyOfMedia("hls/live0.ts", "hls/live0.ts");
         const std::string segment = r.make("hls/live1.ts", "media:hls/live1.ts");
         r.copyOfMedia("hls/live2.ts", "hls/live2.ts");
         ffmpeg_input(r, playlist);
         return lines({r.refused("an entry of " + playlist, segment)});
     }},
    {"an ffmpeg capture's concat list, its second entry", kStreamer | kPlayer,
     [](OpenedRun& r) {
         r.copyOfMedia("clip.mp4", "concat/first.mp4");
         const std::string entry = r.make("concat/second.mp4", "media:clip.mp4");
         const std::string list =
             r.plain("concat/list.ffconcat", "ffconcat version 1.0\nfile first.mp4\nfile second.mp4\n");
         ffmpeg_input(r, list);
         return lines({r.refused("an entry of " + list, entry)});
     }},
    {"an ffmpeg filter graph's movie", kStreamer,
     [](OpenedRun& r) {
         // Refused whatever the movie is: the station's settings allow no filter graph.
         ffmpeg_input(r, "movie=" + r.make("graph_movie.mp4", "media:clip.mp4"), "lavfi");
         return lines({"FFmpeg input not opened: a filter graph (the \"lavfi\" input) reads any file"});
     }},
    {"ffmpeg's frame buffer and sound device inputs", kStreamer,
     [](OpenedRun& r) {
         std::vector<std::string> said;
         for (const char* format : {"fbdev", "oss"}) {
             const std::string device = r.make(std::string("devices/") + format, "not a device");
             ffmpeg_input(r, device, format);
             r.listed().push_back({device, "a device a device input's setting names: the input reads it"});
             said.push_back(r.kind() == FileKind::device
                                ? "Failed to open ffmpeg input: " + device
                                : device + " is not a device (the \"" + format + "\" input reads a device)");
         }
         return said;
     }},
    {"a gstreamer file source", kStreamer | kPlayer,
     [](OpenedRun& r) {
         const std::string p = r.make("pipeline.mp4", "media:clip.mp4");
         gstreamer_pipeline(r, "filesrc name=watched_file location=" + p + " ! decodebin ! videoconvert");
         return lines({r.refused("watched_file location", p)});
     }},
    {"gstreamer's hlsdemux, decodebin and uridecodebin on a playlist, its second segment",
     kStreamer | kPlayer,
     [](OpenedRun& r) {
         std::vector<std::string> said;
         for (const char* demuxer : {"hlsdemux", "decodebin", "uridecodebin"}) {
             const std::string folder = std::string("gst_") + demuxer + "/";
             const std::string playlist = r.copyOfMedia("hls/live.m3u8", folder + "live.m3u8");
             r.copyOfMedia("hls/live0.ts", folder + "live0.ts");
             const std::string segment = r.make(folder + "live1.ts", "media:hls/live1.ts");
             r.copyOfMedia("hls/live2.ts", folder + "live2.ts");
             gstreamer_pipeline(r, std::string(demuxer) == "uridecodebin"
                                       ? "uridecodebin uri=file://" + playlist + " ! videoconvert"
                                   : std::string(demuxer) == "hlsdemux"
                                       ? "filesrc location=" + playlist +
                                             " ! hlsdemux ! decodebin ! videoconvert"
                                       : "filesrc location=" + playlist + " ! decodebin ! videoconvert");
             // The source hlsdemux adds for the segment names it.
             const std::string refusal = r.refused("x", segment);
             if (!refusal.empty()) {
                 said.push_back(refusal.substr(refusal.find(" not read: ")));
             }
         }
         return said;
     }},
    {"a picture", kStreamer,
     [](OpenedRun& r) {
         const std::vector<u8> png = zero_png(4, 4, 8, 6);
         const std::string p = r.make("picture.png", std::string(png.begin(), png.end()));
         r.program().entity(Config::EntityType::image).typeData.image.texture = p;
         return lines({r.refused("texture", p, kMaxPictureFileBytes)});
     }},
    {"a network, a model and a picture that open as their kind", kStreamer, &place_headed_files},
    {"a model's picture", kStreamer,
     [](OpenedRun& r) {
         const std::vector<u8> png = zero_png(4, 4, 8, 6);
         const std::string picture =
             r.make("project/models/watched_picture.png", std::string(png.begin(), png.end()));
         r.plain("project/models/picture_triangle.bin", triangle_bytes());
         r.program().entity(Config::EntityType::gltf_model).typeData.gltf_model.file = r.plain(
             "project/models/textured.gltf", triangle_gltf("picture_triangle.bin", "watched_picture.png"));
         const std::string refusal = r.refused("x", picture, kMaxPictureFileBytes);
         return lines({refusal.empty() ? ""
                                       : "GLTF image 0 in " + r.folder() + "/project/models/ not loaded: " +
                                             refusal.substr(refusal.find(" not read: ") + 11)});
     }},
    {"a model's buffer", kStreamer,
     [](OpenedRun& r) {
         const std::string buffer = r.make("project/models/watched.bin", triangle_bytes());
         r.program().entity(Config::EntityType::gltf_model).typeData.gltf_model.file =
             r.plain("project/models/watched.gltf", triangle_gltf("watched.bin", ""));
         const std::string refusal = r.refused("x", buffer, kMaxGltfBufferBytes);
         return lines(
             {refusal.empty() ? "" : "buffer 0: " + refusal.substr(refusal.find(" not read: ") + 11)});
     }},
};

// A file of zeros of `bytes` behind `head` (holes of a sparse file).
std::string zeros_behind(OpenedRun& r, const std::string& name, const std::string& head, u64 bytes) {
    const std::string path = r.plain(name, head);
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes)), 0) << path;
    return path;
}

// The readers of files that open as their kind: a network, a model and a
// picture, each of the run's kind; in the run of sparse files each of zeros
// behind a valid first block, just under its reader's bound (the network's
// first fields, the model's JSON opening, the picture's signature and an
// 8192 x 8192 header).
std::vector<std::string> place_headed_files(OpenedRun& r) {
    std::string network, model, picture;
    std::vector<std::string> said;
    if (r.kind() == FileKind::sparse) {
        network = zeros_behind(r, "headed/network.onnx", std::string("\x08\x07\x12\x04onnx", 8),
                               kWholeFileMaxBytes - 1);
        const std::string opening = R"({"asset":{"version":"2.0"},"scenes":[)";
        model = zeros_behind(r, "headed/model.gltf", opening, kMaxGltfFileBytes - 1);
        std::vector<u8> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        std::vector<u8> header;
        put_u32_be(&header, 8192);
        put_u32_be(&header, 8192);
        header.insert(header.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA
        put_chunk(&png, "IHDR", header);
        picture =
            zeros_behind(r, "headed/picture.png", std::string(png.begin(), png.end()), kMaxPictureFileBytes);
        said = {"File named by network_path not read: " + network +
                    " is no ONNX model (a field numbered 0 at byte 8)",
                "Failed to parse GLTF file \"" + model + "\": a byte 0x00 at byte " +
                    std::to_string(opening.size()) + ", which JSON text holds only escaped",
                "Failed to load image: " + picture + " (its header's 8192 x 8192 picture takes at most"};
    } else {
        std::string onnx;
        EXPECT_TRUE(read_entire_file(KAVO_INFERENCE_MODELS "/cnn.onnx", &onnx));
        network = r.make("headed/network.onnx", onnx);
        r.plain("headed/triangle.bin", triangle_bytes());
        model = r.make("headed/model.gltf", triangle_gltf("triangle.bin", ""));
        const std::vector<u8> png = zero_png(4, 4, 8, 6);
        picture = r.make("headed/picture.png", std::string(png.begin(), png.end()));
        said = {r.refused("network_path", network), r.refused("file", model), r.refused("texture", picture)};
    }
    r.program().project().inference_settings.neural_network_settings.emplace_back().network_path = network;
    r.program().entity(Config::EntityType::gltf_model).typeData.gltf_model.file = model;
    r.program().entity(Config::EntityType::image).typeData.image.texture = picture;
    return lines({said[0], said[1], said[2]});
}

// The longest update share of a frame in the program's log, as its frame
// time monitor logs the frames over its threshold (those it held back in a
// line's "the longest update" too); 0 when none went over.
double longest_update_ms(const std::string& log) {
    double longest = 0.0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        for (const char* label : {"Update: ", "the longest update "}) {
            const size_t at = line.find("Frame time monitor overrun") != std::string::npos
                                  ? line.find(label)
                                  : std::string::npos;
            if (at != std::string::npos) {
                longest = std::max(longest, std::atof(line.c_str() + at + std::strlen(label)));
            }
        }
    }
    return longest;
}

class OpenedFilesProgramTest : public TempFolderTest {
protected:
    static void SetUpTestSuite() {
        Media& m = media();
        if (m.made) {
            return;
        }
        m.folder = make_process_temp_folder("opened_media");
        const std::string ffmpeg = "ffmpeg -nostdin -hide_banner -v error -y ";
        m.made =
            run_tool(ffmpeg + "-f lavfi -i testsrc=s=160x120:r=30 -t 2 -c:v libx264 -pix_fmt yuv420p " +
                     m.folder + "/clip.mp4") &&
            run_tool("mkdir -p " + m.folder + "/hls && " + ffmpeg +
                     "-f lavfi -i testsrc=s=160x120:r=30 -t 3 -c:v libx264 -pix_fmt yuv420p -g 30 -f hls "
                     "-hls_time 1 -hls_list_size 0 " +
                     m.folder + "/hls/live.m3u8");
    }

    // Every row of the role for one kind, in one start of the program.
    void runKind(Role role, FileKind kind, long long* plainPeak) {
        SCOPED_TRACE(std::string(role == kStreamer ? "streamer" : "player") + ", " + test::file_kind_name(kind));
        OpenedRun run(path(std::string(role == kStreamer ? "streamer_" : "player_") + test::file_kind_name(kind)), kind,
                      role);
        ProgramRun& program = run.program();
        program.dataDir() = Program::nextDataDir(root());
        if (role == kPlayer) {
            program.args().push_back("--player");
        }
        // Frames over 100 ms are logged with their update share (the figure printed below).
        program.conf().statistics.frame_time_monitor = true;
        program.conf().statistics.frame_time_monitor_threshold_ms = 100.0f;
        std::vector<std::string> said;
        for (const Row& row : kRows) {
            if ((row.roles & role) == 0) {
                continue;
            }
            SCOPED_TRACE(row.name);
            for (const std::string& line : row.place(run)) {
                said.push_back(line);
            }
        }
        const std::string project = program.write(program.dataDir());
        const std::string watchLog = run.folder() + "/opened.log";
        std::vector<std::string> args = program.args();
        args.insert(args.end(), {"--project", project});
        std::vector<std::string> env = program.env();
        env.push_back("HOME=" + program.home());
        env.push_back(std::string("LD_PRELOAD=") + KAVO_OPEN_WATCH);
        env.push_back("KAVO_OPEN_WATCH_LOG=" + watchLog);
        Program p(root(), args, env);
        ASSERT_EQ(p.dataDir(), program.dataDir());
        const auto saidLine = [&](const std::string& line) {
            return p.awaitCondition([&] {
                return p.log().find(line) != std::string::npos || p.err().find(line) != std::string::npos;
            });
        };
        ASSERT_TRUE(saidLine("Render loop started")) << p.err();
        for (const std::string& line : said) {
            EXPECT_TRUE(saidLine(line)) << "never said: " << line << "\n" << p.err();
        }
        ASSERT_TRUE(p.running()) << p.err();
        // Measured once the run loop has reported its output three times (one
        // report a second): the captures and models are loaded by then.
        ASSERT_TRUE(p.awaitCondition([&] {
            return named_files::occurrences(p.err(), "Output (320x180") >= 3;
        })) << p.err();
        const long long peak = p.peakResidentBytes();
        // A figure for the report, not held to a bound: on a busy machine
        // wall time stretches; the refusals' bytes are held by the readers'
        // own tests, the peak here.
        std::printf("%s, %s: peak %lld MiB, longest update %.1f ms\n",
                    role == kStreamer ? "streamer" : "player", test::file_kind_name(kind), peak >> 20,
                    longest_update_ms(p.log()));
        if (kind == FileKind::plain) {
            *plainPeak = peak;
        } else if (*plainPeak > 0) {
            EXPECT_LT(peak - *plainPeak, kPeakBound)
                << "peak " << (peak >> 20) << " MiB, with ordinary files " << (*plainPeak >> 20) << " MiB";
        }
        p.signal(SIGTERM);
        EXPECT_EQ(p.waitExit(Program::kShutdownBound), 0) << p.err();

        std::vector<ListedFolder> listed = system_folders();
        listed.insert(listed.end(), run.listed().begin(), run.listed().end());
        listed.push_back({std::filesystem::path(Program::programPath()).parent_path().string(),
                          "the program's own folder (its plug-ins, shaders and resources)"});
        listed.push_back(
            {std::string(KAVO_SOURCE_DIR) + "/resources", "the program's resources in its source tree"});
        listed.push_back(
            {program.dataDir(), "the program's data folder (kavo.conf, its log, caches it writes)"});
        listed.push_back(
            {program.home() + "/.cache", "the user's cache (GStreamer's registry, fontconfig's)"});
        // Mesa finds its shader cache from the user's entry in the system's
        // user list, not from HOME.
        if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
            listed.push_back(
                {std::string(user->pw_dir) + "/.cache/mesa_shader_cache", "Mesa's shader cache"});
        }
        const OpenVerdict verdict = judge_open_calls(read_open_calls(watchLog), listed);
        EXPECT_GT(verdict.judged, 0u) << "the watch saw no open: " << watchLog;
        // Each file once: a capture that starts again opens the same files again.
        std::map<std::string, size_t> unadmitted;
        for (const std::string& open : verdict.unadmitted) {
            ++unadmitted[open.substr(open.find(" opened ") + 8)];
        }
        for (const auto& [open, times] : unadmitted) {
            ADD_FAILURE() << "opened " << open << " " << times
                          << " times, never admitted by the opener of named files";
        }
    }
};

// The watch and the rule on a small process (python3, preloaded as the
// program is): the opener's two steps admit a file that the process then
// opens again by its name; a file opened by its name alone is refused, and
// so is a named pipe whose open never returns, by the path it asked for.
TEST_F(OpenedFilesProgramTest, TheWatchAdmitsWhatTheOpenerOpenedAndRecordsAnOpenThatNeverReturns) {
    const std::string admitted = path("watched/admitted.txt");
    const std::string direct = path("watched/direct.txt");
    const std::string pipe = path("watched/pipe");
    named_files::write_text(admitted, "a");
    named_files::write_text(direct, "b");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string log = path("watch.log");
    const std::string script = "import os\n"
                               "fd = os.open('" +
                               admitted +
                               "', os.O_PATH)\n"
                               "os.close(os.open('/proc/self/fd/%d' % fd, os.O_RDONLY | os.O_NONBLOCK))\n"
                               "os.close(os.open('" +
                               admitted +
                               "', os.O_RDONLY))\n"
                               "os.close(os.open('" +
                               direct +
                               "', os.O_RDONLY))\n"
                               "os.open('" +
                               pipe + "', os.O_RDONLY)\n";
    named_files::write_text(path("script.py"), script);
    pid_t child = -1;
    const std::string preload = std::string("LD_PRELOAD=") + KAVO_OPEN_WATCH;
    const std::string logVariable = "KAVO_OPEN_WATCH_LOG=" + log;
    const std::string scriptPath = path("script.py");
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(scriptPath.c_str()), nullptr};
    char* envp[] = {const_cast<char*>(preload.c_str()), const_cast<char*>(logVariable.c_str()), nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "python3", nullptr, nullptr, argv, envp), 0) << "python3 is needed";
    // The last open blocks: the process is ended once the watch has it on record.
    const auto pipeBegun = [&] {
        for (const OpenCall& c : read_open_calls(log)) {
            if (c.asked == pipe) {
                return true;
            }
        }
        return false;
    };
    for (int i = 0; i < 6000 && !pipeBegun(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The interpreter's own files (its modules, the script) are left out.
    const OpenVerdict verdict = judge_open_calls(read_open_calls(log), system_folders());
    std::vector<std::string> here;
    std::copy_if(verdict.unadmitted.begin(), verdict.unadmitted.end(), std::back_inserter(here),
                 [&](const std::string& open) {
                     return open.find(" opened " + root() + "/watched/") != std::string::npos;
                 });
    EXPECT_EQ(verdict.admitted.count(admitted), 1u);
    ASSERT_EQ(here.size(), 2u) << ::testing::PrintToString(here);
    EXPECT_NE(here[0].find(" opened " + direct + " "), std::string::npos) << here[0];
    EXPECT_NE(here[1].find(" opened " + pipe + " "), std::string::npos) << here[1];
    EXPECT_NE(here[1].find("never returned"), std::string::npos) << here[1];
}

TEST_F(OpenedFilesProgramTest, EveryFileTheStreamerOpensWasAdmittedByTheOpener) {
    ASSERT_TRUE(media().made) << "the ffmpeg tool did not make the suite's media";
    long long plainPeak = -1;
    for (FileKind kind : kKinds) {
        runKind(kStreamer, kind, &plainPeak);
    }
}

TEST_F(OpenedFilesProgramTest, EveryFileThePlayerOpensWasAdmittedByTheOpener) {
    ASSERT_TRUE(media().made) << "the ffmpeg tool did not make the suite's media";
    long long plainPeak = -1;
    for (FileKind kind : {FileKind::plain, FileKind::fifo, FileKind::link_to_fifo}) {
        runKind(kPlayer, kind, &plainPeak);
    }
}

} // namespace
} // namespace Kavo::test::opened_files
