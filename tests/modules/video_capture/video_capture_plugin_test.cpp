// The plug-in capture against a fake plug-in host: callbacks of a test video
// source written here, delivering raw frames on real GL and coded frames;
// options, crashes and reloads.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <map>
#include <stdexcept>

#include "capture_test_support.h"
#include "modules/video_capture/video_capture_factory.h"
#include "modules/video_capture/video_capture_plugin.h"
#include "utils/chrono.h"

namespace Kavo {
namespace {

// Two views of the registrations: `current` holds the latest one added for an id, `all` holds
// every one ever added. Both store plain pointers, so a registration must outlive the host's use
// of it and any capture made from it.
class FakePluginHost final : public PluginCaptureHost {
public:
    RegisteredVideoCapture* findVideoCaptureById(const std::string& id) override {
        auto found = current.find(id);
        return found != current.end() ? found->second : nullptr;
    }
    // Searches `all` rather than `current`, so a registration that a newer generation has replaced
    // can still be found, for instance to run its own shutdown.
    RegisteredVideoCapture* findVideoCapture(const std::string& id, i32 generation) override {
        for (RegisteredVideoCapture* r : all) {
            if (r->id == id && r->generation == generation) {
                return r;
            }
        }
        return nullptr;
    }
    void add(RegisteredVideoCapture* r) {
        // Overwrites the entry of the same id. After generation 1 and then 2 are added, a lookup
        // by id gives 2, while 1 is reachable only by asking for its generation.
        current[r->id] = r;
        all.push_back(r);
    }
    // A GUI host: the widget block gets a marker in its first slot.
    void runSourceGui(const std::string& name, KavoVideoCaptureGuiParams_s* record,
                      const std::function<void()>& call) override {
        guiNames.push_back(name);
        if (withWidgets) {
            // Has to be written before `call()` runs the source's callback, otherwise the callback
            // would see the slot without the marker. The address is only compared, never called as
            // a function.
            record->gui_functions[0] = reinterpret_cast<void*>(&widgetMarker);
        }
        call();
    }
    bool withWidgets = true;
    int widgetMarker = 0;
    std::vector<std::string> guiNames;
    std::map<std::string, RegisteredVideoCapture*> current;
    std::vector<RegisteredVideoCapture*> all;
};

class PluginEngine final : public test::FakeCaptureEngine {
public:
    using FakeCaptureEngine::FakeCaptureEngine;
    PluginCaptureHost* getPluginCaptureHost() override { return &host; }
    FakePluginHost host;
};

// What the test source saw and does, per test.
struct Source {
    i32 inits = 0, updates = 0, shutdowns = 0, guis = 0;
    bool throwInUpdate = false;
    bool pushBeforeCoded = true;
    std::string cutText;
    // `emptyResult` starts as true, the opposite of what the test expects, so a callback that
    // never ran can't pass for a refusal.
    bool cutResult = false, emptyResult = true;
    KavoVideoCaptureFrameOutput_s output{};
    KavoVideoCaptureCodedInput_s coded{};
    // Any negative value selects the raw path: init creates the frame output and updates fill it.
    // From 0 upwards no frame output is created.
    i32 codec = -1; // create a coded input with this codec in the first update
    bool pushResult = false, pushAfterDestroy = true, badCodecRefused = false;
    void* guiWidget = nullptr; // the first widget slot the gui callback saw
};
// The callbacks are plain functions without captured variables, so they share their state with the
// tests through this global. SetUp resets it; a test changes it afterwards, and `codec` before the
// capture is created, because init already reads it.
Source g_source;
int g_instance = 42;

void source_init(KavoVideoCaptureInitParams_s* p) {
    ++g_source.inits;
    // Only the address matters: shutdown and getState() are checked against it.
    p->state = &g_instance;
    p->options.set_option_string("name", "a fairly long text");
    p->options.set_option_int("count", 7);
    p->options.set_option_int("name2", 1);
    p->options.set_option_string("name2", "now a string"); // another type: int emptied, string set
    char cut[5];
    g_source.cutResult = p->options.get_option_string("name", cut, sizeof cut);
    g_source.cutText = cut;
    // A size of zero leaves no room even for the terminator. The cut text was copied out before
    // this call, so whatever happens to the buffer here can't change it.
    g_source.emptyResult = p->options.get_option_string("name", cut, 0);
    if (g_source.codec < 0) {
        g_source.output = p->create_frame_output(8, 4, static_cast<int32_t>(VideoCaptureFormat::rgb));
    }
}

void source_update(KavoVideoCaptureUpdateParams_s* p) {
    ++g_source.updates;
    // Checked after the counter went up, so the call that throws is counted too.
    if (g_source.throwInUpdate) {
        throw std::runtime_error("source failed");
    }
    // The copy in `g_source.coded` keeps its capture pointer after the input is destroyed, so once
    // creation has succeeded this branch doesn't run again. Later updates fall through to the
    // frame output, which is empty in this mode.
    if (g_source.codec >= 0 && g_source.coded.capture == nullptr) {
        g_source.badCodecRefused = p->create_coded_input(7).capture == nullptr;
        g_source.coded = p->create_coded_input(g_source.codec);
        const u8 bytes[] = {0, 0, 0, 1, 0x09, 0x10};
        g_source.pushResult = g_source.coded.push_coded_frame(g_source.coded.capture, bytes, sizeof bytes);
        p->destroy_coded_input();
        // Goes through the saved copy on purpose: a source may hold on to the record after
        // destroying the input, and the push must then be refused.
        g_source.pushAfterDestroy = g_source.coded.push_coded_frame(g_source.coded.capture, bytes, sizeof bytes);
        return;
    }
    if (g_source.output.capture != nullptr) {
        KavoVideoCaptureFrame_s frame = g_source.output.acquire_frame(g_source.output.capture);
        // A null first plane means there is no frame to fill. Nothing is committed then, and the
        // next update tries again.
        if (frame.planes[0] != nullptr) {
            for (int y = 0; y < frame.height; ++y) {
                for (int x = 0; x < frame.width; ++x) {
                    // Rows are a stride apart, which may be more than width times 3 bytes. Pixel
                    // x=2, y=1 starts at strides[0] + 6.
                    u8* px = frame.planes[0] + y * frame.strides[0] + 3 * x;
                    px[0] = 200;
                    px[1] = 10;
                    px[2] = 20;
                }
            }
            g_source.output.commit_frame(g_source.output.capture);
        }
    }
}

void source_shutdown(KavoVideoCaptureShutdownParams_s* p) {
    ++g_source.shutdowns;
    EXPECT_EQ(p->state, &g_instance);
}

void source_gui(KavoVideoCaptureGuiParams_s* p) {
    ++g_source.guis;
    g_source.guiWidget = p->gui_functions[0];
}

class PluginCaptureTest : public test::GlCaptureTest {
protected:
    void SetUp() override {
        g_source = Source{};
        registration.id = "6f1d2a8e-0000-4000-8000-000000000001";
        registration.name = "Test Source";
        registration.init = source_init;
        registration.update = source_update;
        registration.shutdown = source_shutdown;
        registration.gui = source_gui;
        registration.generation = 1;
        Config::PanoramaVideoStream stream;
        stream.id = 2;
        stream.type = Config::PanoramaVideoStreamType::video;
        // Deliberately not the source's 8x4, so a test can tell that the size came from the frame
        // output.
        stream.typeData.video.width = 16;
        stream.typeData.video.height = 16;
        stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::plugin;
        stream.typeData.video.capture.implData.plugin.type_id = registration.id;
        settings.streams.push_back(stream);
        ImGui::CreateContext();
        // Without a file name ImGui neither loads nor saves its settings, so test runs leave no
        // file and don't influence each other.
        ImGui::GetIO().IniFilename = nullptr;
    }
    void TearDown() override { ImGui::DestroyContext(); }
    Config::PanoramaVideoStream& stream() { return settings.streams[0]; }
    // Gives null when the key is absent. The pointer leads into the options list, so it should not
    // be kept while options are being added.
    const Config::PluginEntitySettingsEntry* option(const std::string& key) {
        for (const auto& entry : stream().typeData.video.capture.implData.plugin.options) {
            if (entry.key == key) {
                return &entry;
            }
        }
        return nullptr;
    }

    // The `host` passed here is not PluginEngine::host, which is the fake plug-in host the engine
    // owns itself.
    PluginEngine plugins{host};
    RegisteredVideoCapture registration;
    Config::PanoramaVideoSettings settings;
};

TEST_F(PluginCaptureTest, SourceInitialisesWithOptionsAndDeliversRawFrames) {
    plugins.host.add(&registration);
    auto capture = instance_video_capture(&plugins, stream().id, &owner, settings);
    ASSERT_NE(capture, nullptr);
    auto& plugin = *static_cast<VideoCapturePlugin*>(capture.get());
    EXPECT_EQ(g_source.inits, 1);
    EXPECT_EQ(plugin.getState(), &g_instance);
    EXPECT_EQ(stream().typeData.video.capture.implData.plugin.type_name, "Test Source");
    EXPECT_STREQ(capture->getName(), "Test Source");
    EXPECT_EQ(stream().typeData.video.width, 8); // the frame output's size, at once
    EXPECT_TRUE(g_source.cutResult);
    EXPECT_EQ(g_source.cutText, "a fa"); // cut, NUL in the last byte
    EXPECT_FALSE(g_source.emptyResult);
    ASSERT_NE(option("count"), nullptr);
    EXPECT_EQ(option("count")->type, Config::PluginEntitySettingsValueType::int32);
    EXPECT_EQ(option("count")->typeData.int32.data, 7);
    ASSERT_NE(option("name2"), nullptr);
    EXPECT_EQ(option("name2")->type, Config::PluginEntitySettingsValueType::string);
    EXPECT_EQ(option("name2")->typeData.int32.data, 0);
    EXPECT_EQ(option("name2")->typeData.string.data, "now a string");

    ASSERT_TRUE(test::run_until_pictures(*capture, stream(), 1));
    const std::vector<u8> rgba = test::read_rgba(
        capture->getImageTransfer(&stream())->getTexture(stream().typeData.video.image_transfer, false));
    ASSERT_GE(rgba.size(), 4u);
    EXPECT_EQ(rgba[0], 200);
    EXPECT_EQ(rgba[1], 10);
    EXPECT_EQ(rgba[2], 20);

    test::draw_stream_panel(*capture, stream());
    EXPECT_EQ(g_source.guis, 1);
    // The host's widgets reach the source's settings GUI through its record.
    EXPECT_EQ(g_source.guiWidget, &plugins.host.widgetMarker);
    EXPECT_EQ(plugins.host.guiNames, (std::vector<std::string>{"Test Source"}));
    // Destroys the capture while registration and host are still alive, so that shutdown can be
    // counted here.
    capture.reset();
    EXPECT_EQ(g_source.shutdowns, 1);
}

TEST_F(PluginCaptureTest, CodedInputAcceptsFramesOnlyWhileItExists) {
    g_source.codec = 0;
    plugins.host.add(&registration);
    VideoCapturePlugin capture(&plugins, &stream(), &owner);
    capture.update(CaptureUpdateParams{}, &stream());
    EXPECT_TRUE(g_source.badCodecRefused);
    EXPECT_EQ(stream().typeData.video.image_transfer.nvdec_codec, Config::NvdecCodec::h264);
    EXPECT_TRUE(g_source.pushResult);
    EXPECT_FALSE(g_source.pushAfterDestroy);
}

TEST_F(PluginCaptureTest, AThrowingSourceIsNeverCalledAgain) {
    plugins.host.add(&registration);
    {
        VideoCapturePlugin capture(&plugins, &stream(), &owner);
        // Set only after construction: init has to succeed so that the failure comes from update.
        g_source.throwInUpdate = true;
        capture.update(CaptureUpdateParams{}, &stream());
        EXPECT_TRUE(capture.hasCrashed());
        EXPECT_EQ(registration.name, "CRASHED: Test Source");
        capture.update(CaptureUpdateParams{}, &stream());
        // Still 1 after two updates: the first call was counted before it threw, the second never
        // reached the source.
        EXPECT_EQ(g_source.updates, 1);
        test::draw_stream_panel(capture, stream());
        EXPECT_EQ(g_source.guis, 0);
    }
    // Checked outside the block, once the capture's destructor has run.
    EXPECT_EQ(g_source.shutdowns, 0);
}

TEST_F(PluginCaptureTest, ReloadMovesTheInstanceAndAMissingTypeCallsNothing) {
    // Declared before the capture and therefore destroyed after it; the host keeps only its
    // address.
    RegisteredVideoCapture reloaded = registration;
    reloaded.generation = 2;
    plugins.host.add(&registration);
    VideoCapturePlugin capture(&plugins, &stream(), &owner);
    plugins.host.add(&reloaded);
    // This one update does the whole move: shutdown, init, then the regular update call.
    capture.update(CaptureUpdateParams{}, &stream());
    EXPECT_EQ(g_source.shutdowns, 1); // through the old registration
    EXPECT_EQ(g_source.inits, 2);     // then the new one
    EXPECT_EQ(g_source.updates, 1);

    Config::PanoramaVideoStream missing = stream();
    missing.typeData.video.capture.implData.plugin.type_id = "not-registered";
    missing.typeData.video.capture.implData.plugin.type_name = "Gone";
    // The count is already 2 from the reload, so the orphan is checked against this value rather
    // than zero.
    const i32 inits = g_source.inits;
    VideoCapturePlugin orphan(&plugins, &missing, &owner);
    orphan.update(CaptureUpdateParams{}, &missing);
    test::draw_stream_panel(orphan, missing);
    EXPECT_EQ(g_source.inits, inits);
    EXPECT_EQ(orphan.getState(), nullptr);
}

} // namespace
} // namespace Kavo
