// The TensorRT binding: version checks of both libraries, an incomplete
// runtime library, missing libraries, and what the service and its
// accessors do without TensorRT.
#include "inference_test_support.h"
#include "modules/inference/tensorrt/tensorrt_inference.h"

namespace Kavo {
namespace {

using test::LogLines;
using test::StandinSettings;

// 8000 and 8001 sit on either side of the limit. The last case follows two successful loads, so it
// also shows that a refusal replaces an earlier binding and the version goes back to 0.
TEST(TensorRtBinding, RuntimeVersionsBelow801AreRefused) {
    const struct {
        const char* settings;
        bool loads;
    } cases[] = {{"version=8000", false}, {"version=8001", true}, {"version=8601", true}, {"version=7103", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        // A new log for each case, so that a refusal from an earlier round cannot satisfy or break
        // this round's check.
        LogLines log;
        StandinSettings settings(c.settings);
        EXPECT_EQ(load_and_initialize_libnvinfer(), c.loads);
        // Adding 8 skips the eight characters of "version=", so "version=8601" gives 8601. The
        // same offset builds the number in the refusal text.
        EXPECT_EQ(tensorrt_version(), c.loads ? std::atoi(c.settings + 8) : 0);
        const std::string refusal = "Tensor RT >= 8.0.1 is required. Found " + std::string(c.settings + 8);
        EXPECT_EQ(log.has(refusal), !c.loads);
        if (c.loads) {
            EXPECT_TRUE(tensorrt_is_standin());
            EXPECT_TRUE(load_and_initialize_libnvinfer()) << "a bound library stays bound";
        }
    }
}

// 99 and 100 sit on either side of the limit. The offset of 15 below skips "parser_version=",
// which leaves the number that the log line must quote.
TEST(TensorRtBinding, ParserVersionsBelow100AreRefused) {
    const struct {
        const char* settings;
        bool loads;
    } cases[] = {{"parser_version=99", false}, {"parser_version=100", true}, {"parser_version=0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        LogLines log;
        StandinSettings settings(c.settings);
        EXPECT_EQ(load_and_initialize_libnvonnxparser(), c.loads);
        EXPECT_EQ(log.has("TensorRT ONNX parser version is too low. At least version 100 is needed, you have " +
                          std::string(c.settings + 15)),
                  !c.loads);
    }
}

TEST(TensorRtBinding, ARuntimeWithoutTheRefitterEntryIsRefused) {
    StandinSettings settings("");
    // This has to follow StandinSettings, whose constructor sets the library names itself and
    // would otherwise undo the choice.
    tensorrt_set_runtime_library_names(KAVO_NVINFER_WITHOUT_REFITTER, "");
    EXPECT_FALSE(load_and_initialize_libnvinfer());
    // The library reports a version that is new enough, yet nothing of it may remain after the
    // refusal: the version reads 0 as if nothing had been loaded.
    EXPECT_EQ(tensorrt_version(), 0);
    EXPECT_FALSE(tensorrt_is_standin());
}

TEST(TensorRtBinding, WithoutLibrariesThereIsNoServiceAndTheAccessorsSaySo) {
    LogLines log;
    StandinSettings settings("");
    tensorrt_set_runtime_library_names("libkavo_missing_nvinfer.so.8", "");
    tensorrt_set_parser_library_names("libkavo_missing_nvonnxparser.so.8", "");
    EXPECT_FALSE(load_and_initialize_libnvinfer());
    EXPECT_FALSE(load_and_initialize_libnvonnxparser());
    EXPECT_TRUE(log.has("libkavo_missing_nvinfer.so.8"));

    std::unique_ptr<TensorRtInference> service = TensorRtInference::create();
    ASSERT_EQ(service, nullptr);
    Config::InferenceSettings project;
    project.neural_network_settings.emplace_back();
    InferenceTensorData data;
    // An arbitrary marker. The trigger must leave the caller's run number alone when it fails, so
    // -7 has to be there afterwards.
    i32 run = -7;
    EXPECT_EQ(getTensorData(service.get(), project.neural_network_settings[0].uuid, "input", &data),
              InferenceStatus::notAvailable);
    EXPECT_EQ(triggerNetwork(service.get(), project.neural_network_settings[0].uuid, project, &run),
              InferenceStatus::notAvailable);
    EXPECT_EQ(run, -7);
    EXPECT_FALSE(project.neural_network_settings[0].manually_trigger);
    // The service pointer is null in all of these calls. The accessors must answer with a status
    // or an empty list and not dereference it.
    EXPECT_TRUE(getNetworks(service.get()).empty());
    inference_collect_results(service.get()); // nothing to do, nothing to crash
}

TEST(TensorRtBinding, TheStandInIsAnnouncedOnce) {
    // The log has to exist before the library is loaded, as the announcement is written during the
    // load.
    LogLines log;
    StandinSettings settings("");
    ASSERT_TRUE(load_and_initialize_libnvinfer());
    EXPECT_TRUE(log.has("No TensorRT runtime found: using the CPU stand-in of TensorRT"));
}

} // namespace
} // namespace Kavo
