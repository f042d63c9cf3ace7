// The inference service on real GL (headless) and the CPU stand-ins: a
// stream showing a known picture through the test CNN, run numbers, manual
// triggers, unassigned inputs, reloads, removal while a run is in flight and
// the plug-in accessors' statuses.
#include <chrono>
#include <map>
#include <thread>

#include "graphics/gl/gl_api.h"
#include "gui_test_support.h"
#include "inference_test_support.h"
#include "modules/inference/tensorrt/tensorrt_inference.h"
#include "utils/file.h"

namespace Kavo {
namespace {

using test::LogLines;
using test::model_path;
using test::StandinSettings;
using test::TempFolder;

// Tests drive the streams through the map: raising frameTime stands for a newer upload, and a uuid
// that is not in the map is a stream that shows nothing.
class FakePictures : public InferencePictureSource {
public:
    std::string projectFolder() override { return folder; }
    bool currentPicture(const Uuid& capture, InferenceInputPicture* picture) override {
        auto it = pictures.find(capture);
        if (it == pictures.end()) {
            return false;
        }
        *picture = it->second;
        return true;
    }
    std::string folder;
    std::map<Uuid, InferenceInputPicture> pictures;
};

// An RGBA8 picture of a gradient with a few hard edges, bottom row first.
std::vector<u8> test_picture(int w, int h) {
    std::vector<u8> rgba(static_cast<size_t>(w * h * 4));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            u8* p = &rgba[static_cast<size_t>((y * w + x) * 4)];
            // Up to a width of 64 this does not wrap: x = 63 gives 252.
            p[0] = static_cast<u8>(x * 4);
            // Wraps at 256 and so makes the hard edges: x = 10, y = 40 gives 280 + 30 = 310,
            // stored as 54.
            p[1] = static_cast<u8>((y * 7 + x * 3) % 256);
            // A checkerboard of 8 x 8 squares: (8, 0) gives 200, while (8, 8) gives 0.
            p[2] = static_cast<u8>(((x / 8 + y / 8) % 2) * 200);
            p[3] = 255;
        }
    }
    return rgba;
}

class InferenceServiceTest : public test::GuiFixture {
protected:
    void SetUp() override {
        test::GuiFixture::SetUp();
        // The settings must be in place before the service is created and stay until it is gone.
        // TearDown() resets the service, and this member is destroyed later.
        standin_ = std::make_unique<StandinSettings>("");
        TensorRtLoadContext context;
        context.parserLoaded = true;
        context.cacheFolder = temp_ / "trt_cache/";
        context.glRenderer = "llvmpipe";
        service_ = TensorRtInference::create(context);
        ASSERT_NE(service_, nullptr);
        // Loading the parser after create() is early enough, because no network is added before
        // SetUp() ends.
        ASSERT_TRUE(load_and_initialize_libnvonnxparser());
        pictures_.folder = temp_.path();
        std::filesystem::copy_file(model_path("cnn.onnx"), temp_ / "cnn.onnx");
        std::filesystem::copy_file(model_path("two_inputs.onnx"), temp_ / "two_inputs.onnx");
    }
    void TearDown() override {
        // The service goes first, while its input textures and the GL context still exist; the
        // base class is torn down last.
        service_.reset();
        for (u32 t : textures_) {
            glDeleteTextures(1, &t);
        }
        test::GuiFixture::TearDown();
    }
    u32 texture(const std::vector<u8>& rgba, int w, int h) {
        u32 t = 0;
        glCreateTextures(GL_TEXTURE_2D, 1, &t);
        glTextureStorage2D(t, 1, GL_RGBA8, w, h);
        glTextureSubImage2D(t, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        textures_.push_back(t);
        return t;
    }
    // The reference points into a vector: adding another network may move the entries and clearing
    // the list destroys them. Tests that do either copy the uuid and look the entry up again.
    Config::NeuralNetworkSettings& addNetwork(const std::string& path) {
        Config::NeuralNetworkSettings entry;
        entry.network_path = path;
        settings_.neural_network_settings.push_back(entry);
        return settings_.neural_network_settings.back();
    }
    void frame() {
        // Results come first, so that a run which has finished since the last frame is taken in
        // before update() decides what to submit. This also hides the base fixture's frame(),
        // which takes a drawing body.
        service_->collectResults();
        service_->update(pictures_, settings_);
    }
    // Frames until the condition holds; false after a bound far above what it needs.
    template <typename F> bool framesUntil(F condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            // The frame comes before the check because the service knows nothing of a new entry
            // until update() has seen it, and the conditions usually call record().
            frame();
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Only for networks the service already knows: findNetwork() returns null for others, and the
    // result is dereferenced unchecked.
    const TensorRtInference::Network& record(const Uuid& network) { return *service_->findNetwork(network); }
    // -2 means that the tensor could not be read at all. It differs from -1, which the service
    // reports for a readable tensor without a completed run; the first run is number 0.
    i32 completedRun(const Uuid& network, const char* tensor = "scores") {
        InferenceTensorData data;
        return getTensorData(service_.get(), network, tensor, &data) == InferenceStatus::success ? data.run : -2;
    }

    TempFolder temp_;
    std::unique_ptr<StandinSettings> standin_;
    std::unique_ptr<TensorRtInference> service_;
    Config::InferenceSettings settings_;
    FakePictures pictures_;
    std::vector<u32> textures_;
};

TEST_F(InferenceServiceTest, AStreamThroughTheTestNetworkGivesTheReferenceOutputs) {
    const std::vector<u8> rgba = test_picture(64, 64);
    const Uuid stream = generate_uuid();
    pictures_.pictures[stream] = InferenceInputPicture{texture(rgba, 64, 64), 1.0};
    const Uuid network = addNetwork("cnn.onnx").uuid; // relative to the project folder
    // No frame has passed since the entry was added, so the service does not know it yet. One
    // frame later the same question gets the answer "loading".
    EXPECT_EQ(getTensorData(service_.get(), network, "scores", nullptr), InferenceStatus::notFound);
    frame();
    InferenceTensorData data;
    EXPECT_EQ(getTensorData(service_.get(), network, "scores", &data), InferenceStatus::loading);
    ASSERT_TRUE(framesUntil([&] { return !record(network).loading; })) << "waited for the model to load";
    frame(); // the entry's inputs follow the engine on the next frame
    ASSERT_EQ(settings_.neural_network_settings[0].inputs.size(), 1u) << "inputs follow the engine";
    EXPECT_EQ(settings_.neural_network_settings[0].inputs[0].input_name, "input");
    settings_.neural_network_settings[0].inputs[0].video_stream_uuid = stream;
    ASSERT_TRUE(framesUntil([&] { return completedRun(network) == 0; })) << "waited for the first run";

    ASSERT_EQ(getTensorData(service_.get(), network, "scores", &data), InferenceStatus::success);
    EXPECT_STREQ(data.name, "scores");
    EXPECT_EQ(data.nbDims, 2);
    EXPECT_EQ(data.dims[1], 5);
    // Five float scores of 4 bytes each.
    ASSERT_EQ(data.length, 20);
    std::vector<float> nchw(3 * 64 * 64);
    // The expected scores take a path of their own: the reference conversion of the same pixels,
    // then the plain C++ version of the network. The small tolerance below allows for rounding in
    // a different order.
    rgb_to_nchw_float_reference(rgba.data(), 64, 64, nchw.data(), 64, 64, 3);
    const std::vector<float> expected = test::cnn_reference(nchw, 64);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(reinterpret_cast<const float*>(data.data)[i], expected[i], 1e-4) << i;
    }
    // The same picture again does not run; a newer upload does.
    for (int i = 0; i < 5; ++i) {
        frame();
    }
    // The counter holds the number of runs started, which is also the next run's number: 1 after
    // run 0.
    EXPECT_EQ(record(network).runCounter, 1);
    // Only the time changes, not the texture, so the time alone decides whether a picture counts
    // as new.
    pictures_.pictures[stream].frameTime = 2.0;
    ASSERT_TRUE(framesUntil([&] { return completedRun(network) == 1; })) << "waited for the second run";
    const auto networks = getNetworks(service_.get());
    ASSERT_EQ(networks.size(), 1u);
    EXPECT_EQ(networks[0].network, network);
    EXPECT_EQ(std::string(networks[0].path), temp_ / "cnn.onnx");
    EXPECT_GT(networks[0].runtime, 0.0f);
}

TEST_F(InferenceServiceTest, ManualNetworksRunOncePerTrigger) {
    const Uuid stream = generate_uuid();
    pictures_.pictures[stream] = InferenceInputPicture{texture(test_picture(32, 32), 32, 32), 1.0};
    auto& entry = addNetwork(temp_ / "cnn.onnx");
    entry.manually_trigger = true;
    // The input is assigned before the engine exists. The triggered run below can only complete if
    // this assignment survives the matching of inputs to the loaded engine.
    entry.inputs.push_back(Config::NeuralNetworkInput{"input", stream});
    const Uuid network = entry.uuid;
    i32 run = -1;
    EXPECT_EQ(triggerNetwork(service_.get(), network, settings_, &run), InferenceStatus::notFound);
    frame();
    EXPECT_EQ(triggerNetwork(service_.get(), network, settings_, &run), InferenceStatus::loading);
    ASSERT_TRUE(framesUntil([&] { return !record(network).loading; }));
    for (int i = 0; i < 10; ++i) {
        pictures_.pictures[stream].frameTime += 1.0;
        frame();
    }
    EXPECT_EQ(record(network).runCounter, 0) << "pictures alone never start a manual network";
    // The number handed out here is the one getTensorData() later reports with the results, so a
    // caller can tell when its own run is done.
    ASSERT_EQ(triggerNetwork(service_.get(), network, settings_, &run), InferenceStatus::success);
    EXPECT_EQ(run, 0);
    // The trigger must not turn the entry into an automatic one; ten more pictures below start
    // nothing.
    EXPECT_TRUE(settings_.neural_network_settings[0].manually_trigger);
    ASSERT_TRUE(framesUntil([&] { return completedRun(network) == 0; })) << "waited for the triggered run";
    for (int i = 0; i < 10; ++i) {
        pictures_.pictures[stream].frameTime += 1.0;
        frame();
    }
    EXPECT_EQ(record(network).runCounter, 1) << "one trigger, one run";
}

TEST_F(InferenceServiceTest, ANetworkWithAnUnassignedInputNeverRuns) {
    const Uuid stream = generate_uuid();
    pictures_.pictures[stream] = InferenceInputPicture{texture(test_picture(64, 64), 64, 64), 1.0};
    const Uuid network = addNetwork("two_inputs.onnx").uuid;
    ASSERT_TRUE(framesUntil([&] { return !record(network).loading; }));
    frame();
    auto& inputs = settings_.neural_network_settings[0].inputs;
    ASSERT_EQ(inputs.size(), 2u);
    // Only one of the two inputs gets a stream. New pictures on it must not start a run with the
    // other input unfilled.
    inputs[0].video_stream_uuid = stream;
    for (int i = 0; i < 10; ++i) {
        pictures_.pictures[stream].frameTime += 1.0;
        frame();
    }
    EXPECT_EQ(record(network).runCounter, 0);
    EXPECT_FALSE(record(network).busy);
    // Having a stream assigned is not enough: each input also needs a picture.
    inputs[1].video_stream_uuid = generate_uuid(); // a stream that shows nothing
    for (int i = 0; i < 10; ++i) {
        pictures_.pictures[stream].frameTime += 1.0;
        frame();
    }
    EXPECT_EQ(record(network).runCounter, 0);
    // Both inputs may share one stream, and the run starts without a reload.
    inputs[1].video_stream_uuid = stream;
    ASSERT_TRUE(framesUntil([&] { return completedRun(network, "features") == 0; }));
}

TEST_F(InferenceServiceTest, ANewDlaCoreOrModelFileReloads) {
    auto& entry = addNetwork("cnn.onnx");
    const Uuid network = entry.uuid;
    // Waits for the instance and not just for the end of loading, since a failed load also ends
    // but leaves no engine.
    ASSERT_TRUE(framesUntil([&] { return record(network).instance != nullptr; }));
    EXPECT_EQ(temp_.files("trt_cache").size(), 1u);
    const TensorRtInstance* first = record(network).instance.get();
    settings_.neural_network_settings[0].dla_core = 1;
    // One frame is enough for update() to notice the changed setting and mark the network as
    // loading.
    frame();
    EXPECT_TRUE(record(network).loading);
    ASSERT_TRUE(framesUntil([&] { return !record(network).loading; }));
    EXPECT_NE(record(network).instance.get(), first);
    EXPECT_EQ(temp_.files("trt_cache").size(), 2u) << "another DLA core, another cache file";

    settings_.neural_network_settings[0].network_path = "two_inputs.onnx";
    frame();
    EXPECT_TRUE(record(network).loading);
    ASSERT_TRUE(framesUntil([&] { return !record(network).loading; }));
    frame();
    EXPECT_EQ(settings_.neural_network_settings[0].inputs.size(), 2u);

    const Uuid missing = addNetwork("missing.onnx").uuid;
    // A missing file ends the loading too. The network stays known but has no engine, so the
    // accessors answer noEngine and not notFound.
    ASSERT_TRUE(framesUntil([&] { return !record(missing).loading; }));
    InferenceTensorData data;
    EXPECT_EQ(getTensorData(service_.get(), missing, "features", &data), InferenceStatus::noEngine);
    EXPECT_EQ(triggerNetwork(service_.get(), missing, settings_, nullptr), InferenceStatus::noEngine);
}

TEST_F(InferenceServiceTest, RemovingOrReloadingANetworkMidRunIsClean) {
    const Uuid stream = generate_uuid();
    pictures_.pictures[stream] = InferenceInputPicture{texture(test_picture(64, 64), 64, 64), 1.0};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "removed" : "reloaded");
        auto& entry = addNetwork("cnn.onnx");
        const Uuid network = entry.uuid;
        ASSERT_TRUE(framesUntil([&] { return !record(network).loading; }));
        frame();
        ASSERT_EQ(settings_.neural_network_settings.back().inputs.size(), 1u);
        settings_.neural_network_settings.back().inputs[0].video_stream_uuid = stream;
        pictures_.pictures[stream].frameTime += 1.0;
        // Leaving out collectResults() keeps the run in flight: the network is still busy when it
        // is removed or reloaded below.
        service_->update(pictures_, settings_); // submits without collecting
        ASSERT_TRUE(record(network).busy);
        if (round == 0) {
            settings_.neural_network_settings.clear();
            service_->update(pictures_, settings_);
            EXPECT_EQ(service_->findNetwork(network), nullptr);
        } else {
            settings_.neural_network_settings.back().dla_core = 3;
            ASSERT_TRUE(framesUntil([&] { return !record(network).loading; }));
            pictures_.pictures[stream].frameTime += 1.0;
            // The run counter survives the reload. The discarded instance took number 0, so the
            // first run of the new one is number 1.
            ASSERT_TRUE(framesUntil([&] { return completedRun(network) == 1; }))
                << "the new instance runs; the old one's result does not count for it";
        }
        // At least 100 ms of further frames give a late result of the discarded run time to arrive
        // and be collected without its network or instance.
        for (int i = 0; i < 20; ++i) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

TEST_F(InferenceServiceTest, AccessorsReportWhatTheyCannotGive) {
    const Uuid network = addNetwork("cnn_fp16.onnx").uuid;
    // The copy may follow addNetwork() because the service first sees the path in the next frame.
    std::filesystem::copy_file(model_path("cnn_fp16_output.onnx"), temp_ / "cnn_fp16.onnx");
    ASSERT_TRUE(framesUntil([&] { return !record(network).loading; }));
    InferenceTensorData data;
    EXPECT_EQ(getTensorData(service_.get(), network, "features_half", &data), InferenceStatus::notFound);
    EXPECT_EQ(getTensorData(service_.get(), network, "no_such_tensor", &data), InferenceStatus::notFound);
    EXPECT_EQ(getTensorData(service_.get(), generate_uuid(), "scores", &data), InferenceStatus::notFound);
    // Success only says that the tensor exists and can be read. Whether it holds results is told
    // by the run number.
    ASSERT_EQ(getTensorData(service_.get(), network, "scores", &data), InferenceStatus::success);
    EXPECT_EQ(data.run, -1) << "no run completed yet";
    EXPECT_EQ(triggerNetwork(service_.get(), generate_uuid(), settings_, nullptr), InferenceStatus::notFound);
}

TEST(InferenceRuntime, TheAverageMovesByOnePercentOfEachRun) {
    // One percent of 0.020 s added to an average of 0 gives 0.0002 s, or 0.2 ms. In the second
    // case the run equals the average, which must then stay put.
    EXPECT_FLOAT_EQ(inference_runtime_average(0.0f, 0.020f) * 1000.0f, 0.2f);
    EXPECT_FLOAT_EQ(inference_runtime_average(0.010f, 0.010f), 0.010f);
}

} // namespace
} // namespace Kavo
