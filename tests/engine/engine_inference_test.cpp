// The engine's inference service, on the headless EGL context and the CPU
// stand-ins of CUDA and TensorRT: made with the CUDA device, fed by the
// engine with the pictures of the scenes' captures, driven by its update;
// with a driver that refuses the conversion kernel, the CPU converts.
#include <chrono>
#include <memory>
#include <thread>

#include "common/refused_module_images.h"
#include "engine/engine_fixture.h"
#include "entity/entity.h"
#include "modules/inference/tensorrt/tensorrt_inference.h"
#include "modules/video_capture/picture_source.h"
#include "utils/thread.h"

namespace Kavo::test {
namespace {

class EngineInferenceTest : public EngineTest {
protected:
    // One scene holding an entity whose one capture shows a 64 x 64 picture;
    // returns the capture's uuid.
    Uuid addPictureCapture() {
        CaptureOwnerEntity* made = nullptr;
        engine.rebuildScenes([this] { engine.getProjectSettings().scene_manager.scenes.emplace_back(); });
        Entity* root = engine.getSceneManager()->getActiveScene()->getRootEntity();
        auto owner = std::make_unique<CaptureOwnerEntity>(engine.getSceneHost(), nullptr);
        Config::PanoramaVideoStream& stream = owner->addStream(1, false);
        stream.uuid = generate_uuid();
        auto capture = std::make_unique<PictureCapture>(engine.getCaptureEngine(), stream);
        capture->transfer.picture = pattern_texture(Vec2i{64, 64});
        owner->captures[0] = std::move(capture);
        made = owner.get();
        Config::EntitySettings record;
        record.id = "camera";
        record.uuid = generate_uuid();
        root->addChild(std::move(owner), record);
        owner_ = made;
        return stream.uuid;
    }

    // Captures are destroyed on the render thread (they check it), which in
    // the program is another thread than the one that made the engine: the
    // entity leaves its scene here and goes on a thread in that role.
    void removePictureCapture() {
        Entity* root = engine.getSceneManager()->getActiveScene()->getRootEntity();
        static_cast<PictureCapture*>(owner_->captures[0].get())->transfer.picture = Texture(); // GL, on this thread
        Entity::Detached detached = root->detachChild(owner_);
        owner_ = nullptr;
        engine.getEntityRegister().rebuild(*engine.getSceneManager());
        std::thread render([&detached] {
            set_thread_info("Kavo Render", thread_role_render);
            detached.entity.reset();
        });
        render.join();
    }

    // Frames until the condition holds; false after a bound far above what it needs.
    template <typename F> bool framesUntil(F condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            frame();
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    CaptureOwnerEntity* owner_ = nullptr;
};

TEST_F(EngineInferenceTest, APictureOfTheSceneRunsThroughTheProjectsNetwork) {
    start();
    ASSERT_NE(engine.getInferenceService(), nullptr) << "the CPU stand-in of TensorRT serves without a GPU";
    const Uuid capture = addPictureCapture();
    Config::NeuralNetworkSettings network;
    network.network_path = std::string(KAVO_INFERENCE_MODELS) + "/cnn.onnx";
    network.inputs.push_back(Config::NeuralNetworkInput{"input", capture});
    engine.getProjectSettings().inference_settings.neural_network_settings = {network};

    InferenceTensorData data;
    const auto ran = [&] {
        return getTensorData(engine.getInferenceService().get(), network.uuid, "scores", &data) ==
                   InferenceStatus::success &&
               data.run >= 0;
    };
    ASSERT_TRUE(framesUntil(ran)) << "waited for the network to load and run once";
    EXPECT_EQ(data.run, 0);
    EXPECT_EQ(data.length, 20); // five floats
    const auto networks = getNetworks(engine.getInferenceService().get());
    ASSERT_EQ(networks.size(), 1u);
    EXPECT_EQ(networks[0].network, network.uuid);
    removePictureCapture();
    frame(); // a network whose stream went away stays, and does not run
    EXPECT_EQ(engine.getInferenceService()->findNetwork(network.uuid)->runCounter, 1);
}

// A driver that refuses the input conversion's module image (as a real one
// refuses the program's): the network still runs, its input read back and
// converted on the CPU, and gives the scores the kernel's input gave.
TEST_F(EngineInferenceTest, WithoutTheConversionKernelTheInputIsConvertedOnTheCpuToTheSameScores) {
    start();
    ASSERT_NE(engine.getInferenceService(), nullptr);
    const Uuid capture = addPictureCapture();
    // A network of its own (a fresh load, so a fresh instance) run once; its scores.
    const auto scores = [&] {
        Config::NeuralNetworkSettings network;
        network.network_path = std::string(KAVO_INFERENCE_MODELS) + "/cnn.onnx";
        network.inputs.push_back(Config::NeuralNetworkInput{"input", capture});
        engine.getProjectSettings().inference_settings.neural_network_settings = {network};
        InferenceTensorData data;
        const bool ran = framesUntil([&] {
            return getTensorData(engine.getInferenceService().get(), network.uuid, "scores", &data) ==
                       InferenceStatus::success &&
                   data.run >= 0;
        });
        EXPECT_TRUE(ran) << "waited for the network to load and run once";
        return ran ? std::vector<u8>(data.data, data.data + data.length) : std::vector<u8>{};
    };
    const std::vector<u8> withKernel = scores();
    ASSERT_EQ(withKernel.size(), 20u);
    std::vector<u8> onCpu;
    {
        test::RefusedModuleImages refused;
        onCpu = scores();
    }
    ASSERT_EQ(onCpu.size(), 20u);
    const auto* a = reinterpret_cast<const float*>(withKernel.data());
    const auto* b = reinterpret_cast<const float*>(onCpu.data());
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(a[i], b[i], 1e-5f) << "score " << i;
    }
    removePictureCapture();
}

TEST_F(EngineInferenceTest, ANewProjectGetsAFreshServiceAndAnUnassignedInputNeverRuns) {
    start();
    TensorRtInference* first = engine.getInferenceService().get();
    ASSERT_NE(first, nullptr);
    engine.requestNewProject();
    engine.processProjectChangeRequest({}, {}, {}, false);
    ASSERT_NE(engine.getInferenceService(), nullptr);

    Config::NeuralNetworkSettings network;
    network.network_path = std::string(KAVO_INFERENCE_MODELS) + "/cnn.onnx";
    engine.getProjectSettings().inference_settings.neural_network_settings = {network};
    // The entry's inputs follow the loaded engine; with none assigned nothing runs.
    ASSERT_TRUE(framesUntil([&] {
        return !engine.getProjectSettings().inference_settings.neural_network_settings[0].inputs.empty();
    })) << "waited for the network to load";
    for (int i = 0; i < 5; ++i) {
        frame();
    }
    const TensorRtInference::Network* record = engine.getInferenceService()->findNetwork(network.uuid);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->runCounter, 0);
}

} // namespace
} // namespace Kavo::test
