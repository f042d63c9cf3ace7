// The files a parsed pipeline's elements name, judged before it plays: each
// element that opens a location, with a named pipe where its file should be.
#include <gtest/gtest.h>
#include <gst/gst.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "modules/gstreamer/pipeline_locations.h"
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
        {"multifilesrc name=m location=" + path("p%s%n.png") + " ! fakesink", "not a file name with at most one index"},
        {"multifilesrc name=m location=" + path("p%d%d.png") + " ! fakesink", "not a file name with at most one index"},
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

} // namespace
} // namespace Kavo
