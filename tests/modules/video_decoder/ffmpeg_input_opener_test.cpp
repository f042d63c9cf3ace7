// The opener of FFmpeg inputs against every way a location reaches FFmpeg
// (the input itself, a playlist's segment, a concat list's entry, a list in
// a list, a "concat:" URL's part, a "cache:" URL, a device input's device)
// and every kind of file there (an ordinary file, a named pipe nobody
// writes, a device, a folder, a link to a named pipe): an ordinary file is
// read to its packets, any other is refused by name and nothing waits on
// it. An open still waiting after a minute fails the case (its pipes are
// then opened for writing, so the case ends). Clips and playlists are made
// by the ffmpeg tool.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include "h264_fixture.h"
#include "modules/video_decoder/ffmpeg_input_opener.h"
#include "modules/video_decoder/ffmpeg_lock.h"
#include "utils/file_kinds.h"
#include "utils/log_lines.h"
#include "utils/temp_folder.h"

namespace Kavo {
namespace {

namespace fs = std::filesystem;

using test::FileKind;
using Kind = FileKind;
constexpr Kind kKinds[] = {Kind::plain,  Kind::fifo,         Kind::device,
                           Kind::folder, Kind::link_to_fifo, Kind::sparse};

void write_text(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class FfmpegInputOpenerTest : public test::TempFolderTest {
protected:
    static void SetUpTestSuite() {
        media = test::make_process_temp_folder("ffmpeg_inputs");
        made =
            test::run_ffmpeg(
                "-f lavfi -i testsrc=s=96x64:r=30 -t 1 -c:v libx264 -pix_fmt yuv420p -f mpegts " + media +
                "/clip.ts") &&
            test::run_ffmpeg(
                "-f lavfi -i testsrc=s=96x64:r=30 -t 3 -c:v libx264 -pix_fmt yuv420p -g 30 -f hls "
                "-hls_time 1 -hls_list_size 0 " +
                media + "/live.m3u8") &&
            test::run_ffmpeg("-f lavfi -i testsrc=s=96x64:r=30 -t 1 -c:v libx264 -pix_fmt yuv420p -f h264 " +
                             media + "/clip.h264");
    }
    void SetUp() override {
        test::TempFolderTest::SetUp();
        ASSERT_TRUE(made) << "the ffmpeg tool did not make the clips";
    }

    // A file of the kind at name in folder: the clip (or `plain` text, or a
    // copy of the suite's "media:<name>") for an ordinary file.
    std::string make(const std::string& folder, const std::string& name, Kind kind, const std::string& plain = "") {
        const std::string p = folder + "/" + name;
        std::string bytes = plain;
        if (kind == Kind::plain && (plain.empty() || plain.rfind("media:", 0) == 0)) {
            std::ifstream in(media + "/" + (plain.empty() ? std::string("clip.ts") : plain.substr(6)), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        test::make_file_of_kind(p, kind, bytes);
        return p;
    }

    // The opener's line for a file of the kind that `by` names ("" for an ordinary file).
    static std::string refusal(const std::string& by, const std::string& path, Kind kind) {
        const std::string head = "File named by " + by + " not read: " + path;
        switch (kind) {
        case Kind::plain:
        case Kind::sparse:
            return "";
        case Kind::folder:
            return head + " is a folder, not a file";
        default:
            return head + " is not a regular file";
        }
    }

    struct Outcome {
        bool finished = false;
        int opened = 0;
        std::string refused;
        int packets = 0;
        i64 bytesRead = 0; // the most the input's files gave, as its interrupt saw it
    };
    // Reads end once the input's files gave this much, as the capture's
    // interrupt ends a read of bytes without packets.
    static constexpr i64 kMostBytesRead = i64{64} << 20;
    struct Interrupt {
        const AVFormatContext* context = nullptr;
        i64 most = 0;
    };
    static int interrupt(void* opaque) {
        auto* i = static_cast<Interrupt*>(opaque);
        i->most = std::max(i->most, ffmpeg_input_bytes_read(i->context));
        return i->most > kMostBytesRead ? 1 : 0;
    }

    // Opens url, finds its streams and reads its packets on a thread of its
    // own, as the capture does; gives up after a minute, opening every pipe
    // below the folder for writing so that a held open returns.
    Outcome play(const std::string& url, const std::string& formatName = "",
                 AVDictionary* options = nullptr) {
        auto run = std::async(std::launch::async, [&] {
            Outcome o;
            AVFormatContext* context = avformat_alloc_context();
            Interrupt watch{context, 0};
            context->interrupt_callback = AVIOInterruptCB{interrupt, &watch};
            const AVInputFormat* format = nullptr;
            if (!formatName.empty()) {
                ffmpeg_register_devices();
                format = av_find_input_format(formatName.c_str());
                EXPECT_NE(format, nullptr) << formatName;
            }
            o.opened = open_ffmpeg_input(
                &context, url, format, &options, [] {}, &o.refused);
            if (o.opened >= 0 && locked_avformat_find_stream_info(context, nullptr) >= 0) {
                AVPacket* packet = av_packet_alloc();
                while (o.packets < 1000 && av_read_frame(context, packet) >= 0) {
                    ++o.packets;
                    av_packet_unref(packet);
                }
                av_packet_free(&packet);
            }
            close_ffmpeg_input(&context);
            av_dict_free(&options);
            o.bytesRead = watch.most;
            o.finished = true;
            return o;
        });
        if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            test::release_pipes_below(root());
            Outcome held = run.get();
            held.finished = false;
            return held;
        }
        return run.get();
    }

    static std::string media;
    static bool made;
};

std::string FfmpegInputOpenerTest::media;
bool FfmpegInputOpenerTest::made = false;

TEST_F(FfmpegInputOpenerTest, EveryFileAnInputLeadsToIsReadWhenOrdinaryAndRefusedByNameOtherwise) {
    const std::string clips = media;
    struct Case {
        const char* name;
        // Gives the URL; sets *by and *file.
        std::function<std::string(const std::string& folder, Kind kind, std::string* by, std::string* file)>
            put;
        std::string format = ""; // the input format it is read with ("": probed)
    };
    const Case cases[] = {
        {"a raw stream named by its format",
         [&](const std::string& f, Kind k, std::string* by, std::string* file) {
             // A parser holds what it reads until a packet ends: zeros are read
             // only as far as the interrupt lets them.
             *by = "file";
             *file = make(f, "raw.h264", k, "media:clip.h264");
             return *file;
         },
         "h264"},
        {"the input itself",
         [&](const std::string& f, Kind k, std::string* by, std::string* file) {
             *by = "file";
             *file = make(f, "input.ts", k);
             return *file;
         }},
        {"a playlist's segment",
         [&](const std::string& f, Kind k, std::string* by, std::string* file) {
             for (const char* name : {"live.m3u8", "live0.ts", "live2.ts"}) {
                 fs::copy_file(clips + "/" + name, f + "/" + name);
             }
             *file = k == Kind::plain ? (fs::copy_file(clips + "/live1.ts", f + "/live1.ts"), f + "/live1.ts")
                                      : make(f, "live1.ts", k);
             *by = "an entry of " + f + "/live.m3u8";
             return f + "/live.m3u8";
         }},
        {"a concat list's entry",
         [&](const std::string& f, Kind k, std::string* by, std::string* file) {
             fs::copy_file(clips + "/clip.ts", f + "/first.ts");
             *file = make(f, "second.ts", k);
             write_text(f + "/list.ffconcat", "ffconcat version 1.0\nfile 'first.ts'\nfile 'second.ts'\n");
             *by = "an entry of " + f + "/list.ffconcat";
             return f + "/list.ffconcat";
         }},
        {"an entry of a list in a list",
         [&](const std::string& f, Kind k, std::string* by, std::string* file) {
             *file = make(f, "inner/entry.ts", k);
             write_text(f + "/inner/inner.ffconcat", "ffconcat version 1.0\nfile entry.ts\n");
             write_text(f + "/outer.ffconcat", "ffconcat version 1.0\nfile inner/inner.ffconcat\n");
             *by = "an entry of " + f + "/inner/inner.ffconcat";
             return f + "/outer.ffconcat";
         }},
        {"a concat: URL's part",
         [&](const std::string& f, Kind k, std::string* by, std::string* file) {
             fs::copy_file(clips + "/clip.ts", f + "/first.ts");
             *file = make(f, "second.ts", k);
             *by = "file";
             return "concat:" + f + "/first.ts|" + *file;
         }},
        {"a cache: URL",
         [&](const std::string& f, Kind k, std::string* by, std::string* file) {
             *file = make(f, "cached.ts", k);
             *by = "file";
             return "cache:" + *file;
         }},
    };
    for (const Case& c : cases) {
        for (Kind kind : kKinds) {
            SCOPED_TRACE(std::string(c.name) + ", " + test::file_kind_name(kind));
            const std::string folder = path(std::string(c.name).substr(0, 12) + "_" + test::file_kind_name(kind));
            fs::create_directories(folder);
            std::string by, file;
            const std::string url = c.put(folder, kind, &by, &file);
            test::LogLines log;
            const Outcome o = play(url, c.format);
            ASSERT_TRUE(o.finished) << "still reading after a minute, held by " << file;
            if (kind == Kind::plain) {
                EXPECT_TRUE(o.refused.empty()) << o.refused;
                EXPECT_GE(o.opened, 0);
                EXPECT_GT(o.packets, 10);
            } else if (kind == Kind::sparse) {
                // A regular file: read, its zeros counted (the capture's
                // interrupt ends a read that finds no packet in them).
                EXPECT_TRUE(o.refused.empty()) << o.refused;
                EXPECT_LE(o.bytesRead, kMostBytesRead + (i64{4} << 20));
            } else {
                const std::string line = refusal(by, file, kind);
                EXPECT_TRUE(log.has(line)) << "never said: " << line << "\n"
                                           << ::testing::PrintToString(log.lines());
            }
        }
    }
}

// A device input reads what its location names only when that is a device
// (or a name of no file, as a display or a sound card has); the filter graph
// input only where the station allows it.
TEST_F(FfmpegInputOpenerTest, ADeviceInputOpensOnlyADeviceAndAFilterGraphOnlyWhereAllowed) {
    for (const char* format : {"fbdev", "oss"}) {
        for (Kind kind : kKinds) {
            SCOPED_TRACE(std::string(format) + ", " + test::file_kind_name(kind));
            const std::string folder = path(std::string(format) + "_" + test::file_kind_name(kind));
            fs::create_directories(folder);
            const std::string device = make(folder, "device", kind, "not a device");
            test::LogLines log;
            const Outcome o = play(device, format);
            ASSERT_TRUE(o.finished) << "still reading after a minute, held by " << device;
            if (kind == Kind::device) {
                // The zero device is a device: the input's own checks end it.
                EXPECT_TRUE(o.refused.empty()) << o.refused;
                EXPECT_LT(o.opened, 0);
            } else {
                EXPECT_EQ(o.opened, AVERROR(EPERM));
                EXPECT_TRUE(
                    log.has(device + " is not a device (the \"" + format + "\" input reads a device)"))
                    << ::testing::PrintToString(log.lines());
            }
        }
    }
    const std::string pipe = make(root(), "movie_pipe.ts", Kind::fifo);
    set_ffmpeg_filter_graph_inputs(false);
    {
        test::LogLines log;
        const Outcome o = play("movie=" + pipe, "lavfi");
        ASSERT_TRUE(o.finished) << "still reading after a minute, held by " << pipe;
        EXPECT_EQ(o.opened, AVERROR(EPERM));
        EXPECT_TRUE(log.has("kavo.conf's ffmpeg_filter_graph_inputs allows it"))
            << ::testing::PrintToString(log.lines());
    }
    set_ffmpeg_filter_graph_inputs(true);
    const Outcome allowed = play("testsrc2=size=96x64:rate=30:duration=1", "lavfi");
    set_ffmpeg_filter_graph_inputs(false);
    EXPECT_TRUE(allowed.refused.empty()) << allowed.refused;
    EXPECT_GT(allowed.packets, 10);
}

// What an input's settings may not loosen: the whitelists (a list's option
// directive, which would set them for its entries, among them).
TEST_F(FfmpegInputOpenerTest, SettingsAndListsThatWouldWidenTheWhitelistsAreRefused) {
    const std::string clip = make(root(), "clip.ts", Kind::plain);
    for (const char* option : {"protocol_whitelist", "protocol_blacklist", "format_whitelist"}) {
        SCOPED_TRACE(option);
        AVDictionary* options = nullptr;
        av_dict_set(&options, option, "file,pipe", 0);
        const Outcome o = play(clip, "", options);
        EXPECT_EQ(o.opened, AVERROR(EPERM));
        EXPECT_NE(o.refused.find(option), std::string::npos) << o.refused;
    }
    write_text(path("optioned.ffconcat"),
               "ffconcat version 1.0\nfile clip.ts\noption protocol_whitelist file,pipe\n");
    const Outcome o = play(path("optioned.ffconcat"));
    EXPECT_EQ(o.opened, AVERROR(EPERM));
    EXPECT_NE(o.refused.find("an option directive in a list is not taken"), std::string::npos) << o.refused;
}

} // namespace
} // namespace Kavo
