// The neural network functions against the project's inference settings and
// a fake inference service.
#include <cstring>

#include "plugin_test_support.h"
#include "services/plugin_manager/plugin_neural_networks.h"

namespace Kavo::test {
namespace {

// Plays the inference service for these tests. The settings are a plain member handed out by
// reference, so a test can seed the network list directly and then read back what the plug-in
// functions did to it.
class FakeNeuralNetworks : public PluginNeuralNetworks {
public:
    Config::InferenceSettings& settings() override { return inference; }
    i32 tensor(const Uuid& network, const char* name, KavoPluginTensor_s* out) override {
        if (network != known || std::strcmp(name, "scores") != 0) {
            return KAVO_NN_NOT_FOUND;
        }
        // The data pointer leads to a member array, so it stays good for as long as the fake does.
        // The size is in bytes: two floats of four bytes give the 8 the test expects.
        out->name = "scores";
        out->dimension_count = 1;
        out->dimensions[0] = 2;
        out->data = values;
        out->size = sizeof(values);
        out->run = 5;
        return KAVO_NN_OK;
    }
    i32 trigger(const Uuid& network, i32* run) override {
        *run = 6;
        // An unknown network yields 10, a value the test looks for unchanged, which shows that the
        // service's own result reaches the plug-in. The run number is written in both cases.
        return network == known ? KAVO_NN_OK : 10;
    }
    bool captureUuid(const std::string& selector, i32 streamIndex, Uuid* out) override {
        if (selector != "camera" || streamIndex > 1) {
            return false;
        }
        *out = Uuid{};
        // The first byte carries the stream index, so a test can tell from a stored id which
        // stream was chosen: index 0 gives 0xc0 and index 1 gives 0xc1.
        out->bytes[0] = static_cast<u8>(0xc0 + streamIndex);
        return true;
    }
    Config::InferenceSettings inference;
    Uuid known;
    float values[2] = {0.25f, 0.75f};
};

class PluginNeuralNetworksTest : public PluginInstanceTest {
protected:
    void SetUp() override {
        PluginInstanceTest::SetUp();
        host_.networks = &fake_;
    }
    FakeNeuralNetworks fake_;
};

TEST_F(PluginNeuralNetworksTest, ListEdits) {
    // An ASSERT that fails in here leaves only the lambda, not the test body.
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        uint8_t a[16], b[16];
        ASSERT_EQ(r.add_neural_network(a), KAVO_NN_OK);
        ASSERT_EQ(r.add_neural_network(b), KAVO_NN_OK);
        EXPECT_NE(std::memcmp(a, b, 16), 0);
        // This refers to the vector and not to an element, so it stays valid while networks are
        // added and removed below.
        auto& list = fake_.inference.neural_network_settings;
        ASSERT_EQ(list.size(), 2u);
        // A refused add must leave no entry behind; the size check of 2 further down covers that.
        EXPECT_EQ(r.add_neural_network(nullptr), KAVO_NN_NO_UUID);

        EXPECT_EQ(r.set_neural_network_path(a, "nets/detector.onnx"), KAVO_NN_OK);
        EXPECT_EQ(list[0].network_path, "nets/detector.onnx");
        EXPECT_EQ(r.set_neural_network_path(a, nullptr), KAVO_NN_NO_PATH);
        EXPECT_EQ(r.set_neural_network_dla_core(b, 1), KAVO_NN_OK);
        EXPECT_EQ(list[1].dla_core, 1);

        // The same input name replaces the stream; a new one is appended.
        EXPECT_EQ(r.set_neural_network_input(a, "image", "camera", 0), KAVO_NN_OK);
        EXPECT_EQ(r.set_neural_network_input(a, "image", "camera", 1), KAVO_NN_OK);
        EXPECT_EQ(r.set_neural_network_input(a, "mask", "camera", 0), KAVO_NN_OK);
        ASSERT_EQ(list[0].inputs.size(), 2u);
        // Three accepted calls leave two inputs. The first holds 0xc0 + 1, so the second call for
        // "image" took the place of stream 0.
        EXPECT_EQ(list[0].inputs[0].video_stream_uuid.bytes[0], 0xc1);
        EXPECT_EQ(r.set_neural_network_input(a, "image", "camera", 2), KAVO_NN_NO_STREAM);
        EXPECT_EQ(r.set_neural_network_input(a, "image", "lamp", 0), KAVO_NN_NO_STREAM);
        EXPECT_EQ(r.set_neural_network_input(a, nullptr, "camera", 0), KAVO_NN_NO_NAME);

        KavoPluginNeuralNetwork_s record;
        std::memset(&record, 0, sizeof(record));
        EXPECT_EQ(r.get_neural_network(a, &record), KAVO_NN_OK);
        EXPECT_STREQ(record.network_path, "nets/detector.onnx");
        EXPECT_EQ(record.input_count, 2);
        EXPECT_STREQ(record.inputs[1].input_name, "mask");
        EXPECT_EQ(r.get_neural_network(a, nullptr), KAVO_NN_NO_OUTPUT_RECORD);

        // Only the first byte is set, the rest are zero. For an id that is not in the list, remove
        // and set report NOT_FOUND while get reports NO_UUID, so a caller can't test for one code
        // everywhere.
        const uint8_t unknown[16] = {9};
        EXPECT_EQ(r.remove_neural_network(unknown), KAVO_NN_NOT_FOUND);
        EXPECT_EQ(r.get_neural_network(unknown, &record), KAVO_NN_NO_UUID);
        EXPECT_EQ(r.set_neural_network_path(unknown, "x"), KAVO_NN_NOT_FOUND);
        EXPECT_EQ(list.size(), 2u);
        EXPECT_EQ(r.remove_neural_network(a), KAVO_NN_OK);
        ASSERT_EQ(list.size(), 1u);
        // The count alone would not show which network went, so the id of the remaining one is
        // compared with b.
        EXPECT_EQ(std::memcmp(list[0].uuid.bytes, b, 16), 0);
    });
}

TEST_F(PluginNeuralNetworksTest, ListHoldsAtMost32AndInputsAtMost8) {
    // The vector is resized directly, which puts more in the settings than the plug-in's record
    // takes: of 40 networks 32 are reported, and of 10 inputs 8. The call still returns OK, so the
    // cut is silent.
    fake_.inference.neural_network_settings.resize(40);
    fake_.inference.neural_network_settings[0].inputs.resize(10);
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        auto list = std::make_unique<KavoPluginNeuralNetworkList_s>();
        EXPECT_EQ(r.list_neural_networks(list.get()), KAVO_NN_OK);
        EXPECT_EQ(list->count, 32);
        EXPECT_EQ(list->networks[0].input_count, 8);
        EXPECT_EQ(std::memcmp(list->networks[31].uuid, fake_.inference.neural_network_settings[31].uuid.bytes, 16), 0);
        EXPECT_EQ(r.list_neural_networks(nullptr), KAVO_NN_NO_LIST);
    });
}

TEST_F(PluginNeuralNetworksTest, TensorsAndRunsFromTheService) {
    fake_.known.bytes[0] = 1;
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        const uint8_t known[16] = {1};
        const uint8_t other[16] = {2};
        KavoPluginTensor_s tensor;
        std::memset(&tensor, 0, sizeof(tensor));
        EXPECT_EQ(r.neural_network_tensor(known, "scores", &tensor), KAVO_NN_OK);
        EXPECT_EQ(tensor.size, 8u);
        EXPECT_EQ(static_cast<const float*>(tensor.data)[1], 0.75f);
        EXPECT_EQ(r.neural_network_tensor(known, "boxes", &tensor), KAVO_NN_NOT_FOUND);
        // The fake hands the name straight to strcmp and writes through the output pointer, so
        // both nulls have to be refused before the service is called.
        EXPECT_EQ(r.neural_network_tensor(known, nullptr, &tensor), KAVO_NN_NO_NAME);
        EXPECT_EQ(r.neural_network_tensor(known, "scores", nullptr), KAVO_NN_NO_OUTPUT);
        int32_t run = 0;
        EXPECT_EQ(r.trigger_neural_network(known, &run), KAVO_NN_OK);
        EXPECT_EQ(run, 6);
        EXPECT_EQ(r.trigger_neural_network(other, &run), 10);
    });
    host_.networks = nullptr; // no inference service
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        uint8_t id[16];
        // The id is never filled, because the add fails. Both calls must therefore answer from the
        // missing service alone, whatever the array holds.
        EXPECT_EQ(r.add_neural_network(id), KAVO_NN_NOT_AVAILABLE);
        int32_t run = 0;
        EXPECT_EQ(r.trigger_neural_network(id, &run), KAVO_NN_NOT_AVAILABLE);
    });
}

} // namespace
} // namespace Kavo::test
