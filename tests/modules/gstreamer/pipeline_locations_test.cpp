// The files a parsed pipeline's elements name, judged before it plays: each
// element that opens a location, with a named pipe where its file should be;
// and the sources demuxers and bins add as it plays, judged as they start.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "modules/gstreamer/pipeline_locations.h"
#include "utils/file_kinds.h"
#include "utils/log_lines.h"
#include "utils/temp_folder.h"

namespace Kavo {
namespace {

class PipelineLocationsTest : public test::TempFolderTest {
protected:
    void SetUp() override {
        test::TempFolderTest::SetUp();
        if (!gst_is_initialized()) {
            gst_init(nullptr, nullptr);
        }
        std::ofstream(path("p0.png")) << "x";
        std::ofstream(path("part.0")) << "x";
        ASSERT_EQ(::mkfifo(path("p1.png").c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo(path("part.1").c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo(path("pipe.ts").c_str(), 0600), 0);
    }
    // The refusal of the pipeline's text, "" when admitted.
    std::string judge(const std::string& text) {
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(text.c_str(), &error);
        EXPECT_EQ(error, nullptr) << text << ": " << (error != nullptr ? error->message : "");
        if (error != nullptr) {
            g_error_free(error);
        }
        std::string why;
        const bool admitted = pipeline != nullptr && admit_pipeline_locations(pipeline, &why);
        if (pipeline != nullptr) {
            gst_object_unref(pipeline);
        }
        return admitted ? std::string() : why;
    }
};

TEST_F(PipelineLocationsTest, EveryElementThatOpensAPathHasItsFilesJudged) {
    const std::string fifo = " is not a regular file";
    struct Case {
        std::string text;
        std::string refused; // "" when admitted
    };
    const Case cases[] = {
        {"filesrc name=f location=" + path("p0.png") + " ! fakesink", ""},
        {"filesrc name=f location=" + path("pipe.ts") + " ! fakesink",
         "File named by f location not read: " + path("pipe.ts") + fifo},
        // Every index from the start on, until the first missing one.
        {"multifilesrc name=m location=" + path("p%d.png") + " ! fakesink",
         "File named by m location not read: " + path("p1.png") + fifo},
        {"multifilesrc name=m location=" + path("p%d.png") + " stop-index=0 ! fakesink", ""},
        // A location without an index is one file, read again and again.
        {"multifilesrc name=m location=" + path("p0.png") + " ! fakesink", ""},
        {"multifilesrc name=m location=" + path("pipe.ts") + " ! fakesink",
         "File named by m location not read: " + path("pipe.ts") + fifo},
        // What would have the element read arguments it was never given.
        {"multifilesrc name=m location=" + path("p%s%n.png") + " ! fakesink",
         "not a file name with at most one index"},
        {"multifilesrc name=m location=" + path("p%d%d.png") + " ! fakesink",
         "not a file name with at most one index"},
        // Every match of the name pattern.
        {"splitfilesrc name=s location=" + path("part.*") + " ! fakesink",
         "File named by s location not read: " + path("part.1") + fifo},
        {"uridecodebin name=u uri=file://" + path("pipe.ts") + " ! fakesink",
         "File named by u uri not read: " + path("pipe.ts") + fifo},
        {"uridecodebin name=u uri=rtsp://127.0.0.1:1/x ! fakesink", ""},
        {"uridecodebin name=u uri=fd://0 ! fakesink", "the scheme \"fd\""},
        // A sink writes: its location is not a source's.
        {"fakesrc num-buffers=1 ! filesink location=" + path("pipe.ts"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string why = judge(c.text);
        if (c.refused.empty()) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_NE(why.find(c.refused), std::string::npos) << why;
        }
    }
}

// The sources a demuxer or bin adds as the pipeline plays: an HLS
// playlist's segment (hlsdemux, the one decodebin adds, the one inside
// uridecodebin) and the media playlist a master playlist names (fetched by
// hlsdemux's downloader, in no bin), each an ordinary file, a named pipe
// nobody writes, a device, a folder or a link to a named pipe. An ordinary
// file plays to its end; any other is refused by name as its source starts,
// and the pipeline ends without waiting on it. A pipeline still running
// after a minute fails the case (its pipes are then opened for writing, so
// that it ends).
TEST_F(PipelineLocationsTest, SourcesThatDemuxersAndBinsAddAreJudgedAsTheyStart) {
    judge_sources_as_they_start();
    const std::string media = path("media");
    std::filesystem::create_directories(media);
    ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i testsrc=s=96x64:r=30 -t 3 "
                           "-c:v libx264 -pix_fmt yuv420p -g 30 -f hls -hls_time 1 -hls_list_size 0 " +
                           media + "/live.m3u8")
                              .c_str()),
              0)
        << "the ffmpeg tool makes the playlist";
    using test::FileKind;
    const FileKind kinds[] = {FileKind::plain, FileKind::fifo, FileKind::device, FileKind::folder,
                              FileKind::link_to_fifo};
    // A file of the kind at p, the `plain` file's bytes for an ordinary one.
    const auto make = [&](const std::string& p, FileKind kind, const std::string& plain) {
        std::ifstream in(plain, std::ios::binary);
        test::make_file_of_kind(p, kind, std::string(std::istreambuf_iterator<char>(in), {}));
    };
    struct Case {
        const char* name;
        const char* text; // %s: the playlist
        bool master;      // the playlist names a media playlist of the kind, not a segment
    };
    const Case cases[] = {
        {"hlsdemux", "filesrc location=%s ! hlsdemux ! fakesink sync=false", false},
        {"decodebin", "filesrc location=%s ! decodebin ! fakesink sync=false", false},
        {"uridecodebin", "uridecodebin uri=file://%s ! fakesink sync=false", false},
        {"a master playlist", "filesrc location=%s ! hlsdemux ! fakesink sync=false", true},
    };
    for (const Case& c : cases) {
        for (const FileKind kind : kinds) {
            const char* kindName = test::file_kind_name(kind);
            SCOPED_TRACE(std::string(c.name) + ", " + kindName);
            std::string name = c.name;
            std::replace(name.begin(), name.end(), ' ', '_'); // pipeline texts split at spaces
            const std::string folder = path(name + "_" + kindName);
            std::filesystem::create_directories(folder);
            for (const char* name : {"live.m3u8", "live0.ts", "live2.ts"}) {
                std::filesystem::copy_file(media + "/" + name, folder + "/" + name);
            }
            std::string playlist = folder + "/live.m3u8";
            std::string hostile = folder + "/live1.ts";
            if (c.master) {
                std::filesystem::copy_file(media + "/live1.ts", folder + "/live1.ts");
                hostile = folder + "/media.m3u8";
                make(hostile, kind, playlist);
                playlist = folder + "/master.m3u8";
                std::ofstream(playlist) << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\nmedia.m3u8\n";
            } else {
                make(hostile, kind, media + "/live1.ts");
            }
            char text[1024];
            std::snprintf(text, sizeof text, c.text, playlist.c_str());
            test::LogLines log;
            GstElement* pipeline = gst_parse_launch(text, nullptr);
            ASSERT_NE(pipeline, nullptr) << text;
            auto played = std::async(std::launch::async, [pipeline] {
                gst_element_set_state(pipeline, GST_STATE_PLAYING);
                GstBus* bus = gst_element_get_bus(pipeline);
                GstMessage* end = gst_bus_timed_pop_filtered(
                    bus, GST_CLOCK_TIME_NONE,
                    static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
                const bool eos = GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
                gst_message_unref(end);
                gst_object_unref(bus);
                gst_element_set_state(pipeline, GST_STATE_NULL);
                return eos;
            });
            if (played.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                ADD_FAILURE() << "still playing after a minute, held by " << hostile;
                gst_bus_post(GST_ELEMENT_BUS(pipeline), gst_message_new_eos(GST_OBJECT(pipeline)));
                test::release_pipes_below(folder);
            }
            const bool eos = played.get();
            gst_object_unref(pipeline);
            const std::string refused =
                std::string(" not read: ") + hostile +
                (kind == FileKind::folder ? " is a folder, not a file" : " is not a regular file");
            if (kind == FileKind::plain) {
                EXPECT_TRUE(eos) << "the playlist did not play to its end";
                EXPECT_FALSE(log.has(" not read: ")) << ::testing::PrintToString(log.lines());
            } else {
                EXPECT_TRUE(log.has(refused)) << "never said: " << refused << "\n"
                                              << ::testing::PrintToString(log.lines());
            }
        }
    }
}

} // namespace
} // namespace Kavo
