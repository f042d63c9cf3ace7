// The network loader and engine cache on the CPU stand-in: cache keys, cache
// files cut short or damaged, conversion without the parser, file kinds, the
// optimisation profile, builder flags, INT8 calibration, bad model files and
// the loader thread.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "inference_test_support.h"
#include "modules/inference/tensorrt/tensorrt_logger.h"
#include "modules/inference/tensorrt/tensorrt_network_loader.h"
#include "utils/file.h"
#include "utils/peak_memory.h"

namespace Kavo {
namespace {

using test::LogLines;
using test::model_path;
using test::StandinSettings;
using test::TempFolder;

// A file already at the target is replaced. Other failures throw
// std::filesystem::filesystem_error, which gtest reports as a failure of the running test.
void copy(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// gtest builds a new fixture object for each test, so each has its own TempFolder and context.
// Members are destroyed in reverse order: standin_ goes first, then the context, then the folder.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override { bind("version=8601"); }
    // Loads both libraries under the given settings and refreshes parserLoaded to match. It
    // returns void because the ASSERT macros need that. A failed ASSERT leaves only bind, not a
    // test body that called it; during SetUp, however, gtest skips the body after such a failure.
    void bind(const char* settings) {
        standin_.reset(); // its destructor clears the settings: before the new ones
        standin_ = std::make_unique<StandinSettings>(settings);
        ASSERT_TRUE(load_and_initialize_libnvinfer());
        context_.parserLoaded = load_and_initialize_libnvonnxparser();
        ASSERT_TRUE(context_.parserLoaded);
    }
    // Hands out a copy, so a test can change the renderer, the parser flag or the folder without
    // touching the fixture. bind must have run before, since parserLoaded is carried over from it.
    // The GL strings are constants, so the cache keys do not vary with the machine's own driver.
    TensorRtLoadContext context() {
        context_.cacheFolder = temp_ / "trt_cache/";
        std::filesystem::create_directories(context_.cacheFolder);
        context_.glVendor = "Mesa";
        context_.glRenderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
        context_.glVersion = "4.5 (Core Profile) Mesa 22.3.6";
        return context_;
    }
    std::vector<std::string> cacheFiles() const { return temp_.files("trt_cache"); }

    TempFolder temp_;
    TensorRtLoadContext context_;
    std::unique_ptr<StandinSettings> standin_;
};

TEST_F(LoaderTest, CacheKeysFollowTheDlaCoreAndTheGpu) {
    TensorRtLoadContext c = context();
    PodVec<u8> engine;
    handle_load_job(c, model_path("cnn.onnx"), 0, engine);
    ASSERT_FALSE(engine.empty());
    // Only the DLA core differs from the call above. Two files afterwards mean the core is part of
    // the key; otherwise this call would find the first engine and leave a single file.
    handle_load_job(c, model_path("cnn.onnx"), 1, engine);
    ASSERT_FALSE(engine.empty());
    EXPECT_EQ(cacheFiles().size(), 2u);
    for (const std::string& file : cacheFiles()) {
        const std::string key = path_stem(file);
        // This is the shape base64 gives 32 bytes: ten groups of three bytes make 40 characters,
        // and the two bytes left over make three more and one '='. The key serves as a file name,
        // so a '/' in it would be taken for a folder separator.
        EXPECT_EQ(key.size(), 44u);
        EXPECT_EQ(key.back(), '=');
        EXPECT_EQ(key.find_first_of("+/"), std::string::npos);
    }
    // The counter is compared with its value here, since the two conversions above have already
    // raised it. An unchanged count shows that the engine came from the cache file.
    const i32 builds = test::standin_stats().builds;
    handle_load_job(c, model_path("cnn.onnx"), 0, engine); // cached
    EXPECT_EQ(test::standin_stats().builds, builds);

    // The model and the core stay the same and only the renderer text changes, so a third file and
    // exactly one more build show that the driver is part of the key.
    c.glRenderer = "llvmpipe (LLVM 16.0.0, 256 bits)";
    handle_load_job(c, model_path("cnn.onnx"), 0, engine);
    EXPECT_EQ(cacheFiles().size(), 3u) << "a new driver gets a new file, the old ones stay";
    EXPECT_EQ(test::standin_stats().builds, builds + 1);
}

TEST_F(LoaderTest, AnEmptyOrDamagedCacheFileIsConvertedAgainAndRewritten) {
    TensorRtLoadContext c = context();
    const std::string model = model_path("cnn.onnx");
    const PodVec<u8> bytes = read_entire_file_pod(model);
    // The file name is derived from a hash of the model's bytes, not from its path. The test
    // computes the same name as the loader in order to overwrite exactly the file that the loader
    // will look up.
    const std::string cacheFile =
        tensorrt_cache_file(c, tensorrt_content_hash(bytes.data, static_cast<size_t>(bytes.len)), 0);
    // The third row's content is only a placeholder: half an engine can be cut off once a good one
    // has been built, so the loop fills it in.
    const struct {
        const char* what;
        std::string content;
    } cases[] = {{"zero bytes", ""}, {"random bytes", std::string(300, '\x5a')}, {"an engine cut short", ""}};
    PodVec<u8> good;
    // This first load also creates the cache file, and its length is the yardstick for each
    // repaired file below.
    handle_load_job(c, model, 0, good);
    ASSERT_FALSE(good.empty());
    for (const auto& kase : cases) {
        SCOPED_TRACE(kase.what);
        LogLines log;
        std::string content = kase.content;
        if (std::string(kase.what) == "an engine cut short") {
            content.assign(reinterpret_cast<const char*>(good.data), static_cast<size_t>(good.len / 2));
        }
        write_entire_file(cacheFile, content);
        PodVec<u8> engine;
        handle_load_job(c, model, 0, engine);
        // The damaged contents are all of another length than the good engine, so equal lengths
        // for the result and the file on disk show a new conversion that was also written back.
        EXPECT_EQ(engine.len, good.len);
        EXPECT_EQ(read_entire_file_pod(cacheFile).len, good.len) << "the cache file is whole again";
        // The two kinds of damage are noticed at different steps. An empty file already counts as
        // a failed read, while wrong or shortened bytes are read and then refused when the engine
        // is deserialized.
        if (content.empty()) {
            EXPECT_TRUE(log.has("Failed to read TensorRT engine data from " + cacheFile));
        } else {
            EXPECT_TRUE(log.has("could not be deserialized"));
        }
    }
}

TEST_F(LoaderTest, WithoutTheParserOnlyCachedModelsLoad) {
    TensorRtLoadContext c = context();
    PodVec<u8> engine;
    // Fills the cache for this model while the parser is still there; the load after parserLoaded
    // is cleared depends on it.
    handle_load_job(c, model_path("cnn.onnx"), 0, engine);
    ASSERT_FALSE(engine.empty());
    c.parserLoaded = false;
    LogLines log;
    handle_load_job(c, model_path("cnn.onnx"), 0, engine);
    EXPECT_FALSE(engine.empty());
    EXPECT_FALSE(log.has("onnx->trt conversion not possible"));
    // Another model has another content hash and so no cache file, which leaves conversion as the
    // only way. The engine still holds the bytes of the load before, so finding it empty also
    // shows that a failed job clears its output.
    handle_load_job(c, model_path("cnn_224.onnx"), 0, engine);
    EXPECT_TRUE(engine.empty());
    EXPECT_TRUE(log.has("nvonnxparser.dll not loaded, onnx->trt conversion not possible"));
}

TEST_F(LoaderTest, FileKindsGoByTheirEnding) {
    TensorRtLoadContext c = context();
    PodVec<u8> onnxEngine;
    handle_load_job(c, model_path("cnn.onnx"), 0, onnxEngine);
    ASSERT_FALSE(onnxEngine.empty());
    // A real engine goes under the .trt ending. The three copies below hold a valid ONNX model, so
    // whatever happens to them is due to their names alone. The comparison is case-sensitive:
    // model.ONNX is refused like an unknown ending.
    write_entire_file(temp_ / "net.trt", Slice<const u8>{onnxEngine.data, onnxEngine.len});
    copy(model_path("cnn.onnx"), temp_ / "net.engine");
    copy(model_path("cnn.onnx"), temp_ / "net");
    copy(model_path("cnn.onnx"), temp_ / "model.ONNX");
    const struct {
        std::string file;
        bool loads;
        const char* message; // null: nothing logged
    } cases[] = {
        {"net.trt", true, nullptr},
        {"net.engine", false, "Unknown model file extention on file, supported are onnx and trt: "},
        {"net", false, nullptr},
        {"model.ONNX", false, "Unknown model file extention on file, supported are onnx and trt: "},
        {"missing.trt", false, "Failed to read TensorRT engine data from "},
    };
    for (const auto& kase : cases) {
        SCOPED_TRACE(kase.file);
        LogLines log;
        PodVec<u8> engine;
        handle_load_job(c, temp_ / kase.file, 0, engine);
        EXPECT_EQ(!engine.empty(), kase.loads);
        if (kase.message != nullptr) {
            // The path must follow the message directly, so the log names the file that was
            // refused and not just the reason.
            EXPECT_TRUE(log.has(kase.message + (temp_ / kase.file)));
        } else if (!kase.loads) {
            EXPECT_FALSE(log.has(kase.file)) << "a path without a dot is ignored silently";
        }
    }
}

TEST_F(LoaderTest, AnOpenBatchIsBuiltWithAProfileOfOne) {
    PodVec<u8> engine;
    ASSERT_TRUE(convert_model(model_path("cnn_dynamic.onnx"), engine, 0));
    const KavoTrtStandinStats& stats = test::standin_stats();
    // The first entry is the number of dimensions and the sizes follow, so 4, 1, 3, 224, 224
    // stands for a 1x3x224x224 input. Minimum, optimum and maximum are all equal, which pins the
    // open batch to one picture.
    for (const std::atomic<int32_t>* dims : {stats.profileMin, stats.profileOpt, stats.profileMax}) {
        EXPECT_EQ(dims[0], 4);
        EXPECT_EQ(dims[1], 1);
        EXPECT_EQ(dims[2], 3);
        EXPECT_EQ(dims[3], 224);
        EXPECT_EQ(dims[4], 224);
    }
}

TEST_F(LoaderTest, BuilderFlagsFollowWhatThePlatformOffers) {
    using nvinfer1::BuilderFlag;
    // TensorRT's builder flags are bit positions, not masks: a flag of value n is bit 1 << n in
    // the recorded builderFlags.
    auto bit = [](BuilderFlag f) { return 1u << static_cast<int>(f); };
    const u32 dlaFlags = bit(BuilderFlag::kPREFER_PRECISION_CONSTRAINTS) | bit(BuilderFlag::kGPU_FALLBACK);
    // deviceType is nvinfer1::DeviceType as a number, 0 for the GPU and 1 for the DLA. The last
    // two rows ask for the same core on the same hardware and differ in the version only; the
    // older one falls back to a plain GPU build without the DLA flags.
    const struct {
        const char* settings;
        i32 dlaCore;
        u32 flags;
        i32 deviceType;
    } cases[] = {
        {"version=8601", 0, 0, 0},
        {"version=8601,fp16=1", 0, bit(BuilderFlag::kFP16), 0},
        {"version=8601,dla_cores=2", 1, dlaFlags, 1},
        {"version=8101,dla_cores=2", 1, 0, 0}, // DLA building needs 8.2
    };
    for (const auto& kase : cases) {
        SCOPED_TRACE(kase.settings);
        // Each row needs libraries bound under its own version and capabilities, so the binding
        // made by SetUp is replaced before converting.
        bind(kase.settings);
        PodVec<u8> engine;
        ASSERT_TRUE(convert_model(model_path("cnn.onnx"), engine, kase.dlaCore));
        EXPECT_EQ(test::standin_stats().builderFlags, kase.flags);
        EXPECT_EQ(test::standin_stats().defaultDeviceType, kase.deviceType);
        // The configured core is compared for DLA builds only, as it says nothing about a GPU
        // build.
        if (kase.deviceType == 1) {
            EXPECT_EQ(test::standin_stats().configDlaCore, kase.dlaCore);
        }
    }
}

TEST_F(LoaderTest, ACalibrationFileBesideTheModelMakesAnInt8Build) {
    bind("version=8601,int8=1");
    // The model is copied because the calibration file has to lie next to it under the same stem,
    // model.onnx and model.txt, and the shared model folder should stay as it is.
    copy(model_path("cnn.onnx"), temp_ / "model.onnx");
    const u32 int8 = 1u << static_cast<int>(nvinfer1::BuilderFlag::kINT8);
    PodVec<u8> engine;
    ASSERT_TRUE(convert_model(temp_ / "model.onnx", engine, 0));
    EXPECT_EQ(test::standin_stats().builderFlags & int8, 0u);
    // -1 marks a build that was given no calibration data, as opposed to 0 for an empty cache.
    // INT8 support alone therefore does not switch the flag on.
    EXPECT_EQ(test::standin_stats().calibrationCacheBytes, -1);

    const std::string calibration = "TRT-8601-EntropyCalibration2\ninput: 3c010a14\n";
    write_entire_file(temp_ / "model.txt", calibration);
    ASSERT_TRUE(convert_model(temp_ / "model.onnx", engine, 0));
    EXPECT_EQ(test::standin_stats().builderFlags & int8, int8);
    EXPECT_EQ(test::standin_stats().calibrationCacheBytes, static_cast<i64>(calibration.size()));

    Int8EntropyCalibrator2 calibrator(temp_ / "model.txt");
    std::size_t length = 0;
    EXPECT_NE(calibrator.readCalibrationCache(length), nullptr);
    EXPECT_EQ(length, calibration.size());
    // The calibrator only replays a stored cache. It has no pictures to offer, so the batch size
    // is 0 and getBatch refuses without touching its null arguments.
    EXPECT_EQ(calibrator.getBatchSize(), 0);
    EXPECT_FALSE(calibrator.getBatch(nullptr, nullptr, 0));
    EXPECT_EQ(calibrator.getAlgorithm(), nvinfer1::CalibrationAlgoType::kENTROPY_CALIBRATION_2);
    Int8EntropyCalibrator2 missing(temp_ / "missing.txt");
    EXPECT_EQ(missing.readCalibrationCache(length), nullptr);
}

TEST_F(LoaderTest, BadModelFilesGiveAnErrorAndNoEngine) {
    TensorRtLoadContext c = context();
    std::string model;
    ASSERT_TRUE(read_entire_file(model_path("cnn.onnx"), &model));
    std::string random(2000, '\0');
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The u32 product
    // wraps by definition. The top eight bits are taken because the low bits of such a generator
    // repeat after short periods.
    u32 state = 12345;
    for (char& ch : random) {
        state = state * 1103515245u + 12345u;
        ch = static_cast<char>(state >> 24);
    }
    const struct {
        const char* file;
        std::string content;
    } cases[] = {
        {"truncated.onnx", model.substr(0, model.size() / 2)},
        {"random.onnx", random},
        {"empty.onnx", ""},
        {"text.onnx", "ir_version: 6\n"},
    };
    for (const auto& kase : cases) {
        SCOPED_TRACE(kase.file);
        LogLines log;
        write_entire_file(temp_ / kase.file, kase.content);
        PodVec<u8> engine;
        handle_load_job(c, temp_ / kase.file, 0, engine);
        EXPECT_TRUE(engine.empty());
        EXPECT_TRUE(log.has(temp_ / kase.file)) << "the error names the file";
    }
    PodVec<u8> engine;
    // Here the file cannot even be opened. The last check covers all five failed loads together:
    // none of them may leave a cache file behind.
    handle_load_job(c, temp_ / "no_such_folder/model.onnx", 0, engine);
    EXPECT_TRUE(engine.empty());
    EXPECT_TRUE(cacheFiles().empty());
}

// A model whose protocol buffer fields do not fit its file: zeros behind
// its first fields (2 GiB, sparse), a graph of zeros, a field running past
// the end, a field of a wire type no model has. Each is refused by name
// before the file is read whole: its peak and its bytes read are a window's.
TEST_F(LoaderTest, AModelWhoseFieldsDoNotFitItsFileIsRefusedBeforeItIsRead) {
    TensorRtLoadContext c = context();
    // The length is given explicitly and the bytes add up to 8: two for field 1, two for the key
    // and length of field 2, four for its text. Whatever follows starts at byte 8, which is the
    // offset the refusals name.
    const std::string firstFields = std::string("\x08\x07\x12\x04onnx", 8); // ir_version 7, producer "onnx"
    struct Case {
        const char* file;
        std::string head;
        u64 bytes; // the file's size, zeros after head
        const char* refusal;
    };
    // A key byte is the field number times 8 plus the wire type, so a zero byte reads as field 0.
    // 0x3a is field 7 of type 2, and its five length bytes give 2147483632, which with the 14
    // bytes before it makes 2147483646. 0x1a 0x64 announces 100 bytes where three follow; that
    // literal is split because "abc" would otherwise extend the hex escape. 0x0b is field 1 of
    // type 3.
    const Case cases[] = {
        {"zeros.onnx", firstFields, kWholeFileMaxBytes - 1, "a field numbered 0 at byte 8"},
        // The graph (field 7) declaring the rest of the file.
        {"graph_of_zeros.onnx", firstFields + std::string("\x3a\xf0\xff\xff\xff\x07", 6), kWholeFileMaxBytes - 1,
         "a field numbered 0 at byte 14"},
        {"past_the_end.onnx", firstFields + "\x1a\x64" "abc", 13, "a field of 100 bytes at byte 8 runs past"},
        {"a_group.onnx", firstFields + "\x0b", 9, "a field of wire type 3 at byte 8"},
    };
    for (const Case& kase : cases) {
        SCOPED_TRACE(kase.file);
        const std::string file = temp_ / kase.file;
        write_entire_file(file, kase.head);
        // Growing a file by truncate appends zeros without writing them, so the 2 GiB cases take
        // almost no disk space. For the two short cases the size equals the head and nothing
        // changes.
        ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(kase.bytes)), 0);
        LogLines log;
        // Both measurements start after the file has been prepared, so the test's own work on it
        // is not charged to the loader.
        const u64 before = test::bytes_read_so_far();
        const long start = test::start_peak_measurement();
        PodVec<u8> engine;
        handle_load_job(c, file, 0, engine);
        EXPECT_LT(test::peak_rise_kb(start), 16L * 1024) << "kB resident above the start";
        EXPECT_LT(test::bytes_read_so_far() - before, u64{1} << 20) << "bytes read before the refusal";
        EXPECT_TRUE(engine.empty());
        EXPECT_TRUE(log.has("File named by network_path not read: " + file + " is no ONNX model (" + kase.refusal))
            << ::testing::PrintToString(log.lines());
    }
}

TEST_F(LoaderTest, AFailedCacheWriteIsReportedAndTheEngineStillLoads) {
    TensorRtLoadContext c = context();
    // The folder's path leads through a regular file, so nothing can be created below it. The
    // write fails whatever rights the test runs with.
    c.cacheFolder = temp_ / "not_a_folder/";
    write_entire_file(temp_ / "not_a_folder", std::string("a file"));
    LogLines log;
    PodVec<u8> engine;
    handle_load_job(c, model_path("cnn.onnx"), 0, engine);
    EXPECT_FALSE(engine.empty());
    EXPECT_TRUE(log.has("Failed to write TensorRT engine cache " + c.cacheFolder));
}

TEST_F(LoaderTest, TheThreadHandsBackEveryJobWithItsFields) {
    TensorRtNetworkLoader loader(context());
    const Uuid a = generate_uuid(), b = generate_uuid();
    loader.pushJob(TensorRtLoadJob{a, model_path("cnn.onnx"), 0, FileTime{5, 6}});
    // A path without a dot is ignored without a log line, yet it must still come back as a result
    // with an empty engine. Otherwise whoever pushed the job would wait for it forever.
    loader.pushJob(TensorRtLoadJob{b, temp_ / "net", 1, FileTime{7, 8}});
    std::vector<TensorRtLoadResult> results;
    // The deadline turns a stuck thread into a failed test instead of a hanging one. Results may
    // arrive over several polls, so they are gathered until both are there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (results.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        for (auto& r : loader.takeFinished()) {
            results.push_back(std::move(r));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(results.size(), 2u) << "waited for the loader to convert one model";
    // Results come back in the order the jobs were pushed, so the index identifies the job.
    EXPECT_EQ(results[0].network, a);
    EXPECT_FALSE(results[0].engine.empty());
    EXPECT_EQ(results[0].modified, (FileTime{5, 6}));
    EXPECT_EQ(results[1].network, b);
    EXPECT_TRUE(results[1].engine.empty());
    EXPECT_EQ(results[1].dlaCore, 1);
    EXPECT_EQ(results[1].path, temp_ / "net");
}

TEST(TensorRtLogger, RoutineAllocationReportsAreDropped) {
    LogLines log;
    using S = nvinfer1::ILogger::Severity;
    tensorrt_logger().log(S::kINFO, "Loaded engine size: 12 MiB");
    tensorrt_logger().log(S::kVERBOSE, "TensorRT-managed allocation in engine deserialization: CPU +0");
    tensorrt_logger().log(S::kINFO, "TensorRT-managed allocation in IExecutionContext creation: GPU +1");
    tensorrt_logger().log(S::kERROR, "an error from the builder");
    tensorrt_logger().log(S::kWARNING, "a warning from the builder");
    // 9 matches no enumerator of Severity. The logger has to cope with such a value and drops the
    // message.
    tensorrt_logger().log(static_cast<S>(9), "an unknown severity");
    EXPECT_FALSE(log.has("MiB"));
    EXPECT_FALSE(log.has("CPU +0"));
    EXPECT_FALSE(log.has("GPU +1"));
    EXPECT_TRUE(log.has("an error from the builder"));
    EXPECT_TRUE(log.has("a warning from the builder"));
    EXPECT_FALSE(log.has("an unknown severity"));
}

} // namespace
} // namespace Kavo
