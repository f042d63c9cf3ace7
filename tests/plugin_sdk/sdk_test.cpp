// The SDK against a fake host that fills record slots by their byte offsets
// (written out here, not taken from the shared header).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kavo_plugin_sdk/kavo_log.h"
#include "kavo_plugin_sdk/kavo_plugin.h"
#include "kavo_plugin_sdk/named_shared_data.h"

namespace {

using namespace kavo_sdk;

// --- Fake host ---

struct LogLine {
    int level;
    std::string file;
    int line;
    std::string tag;
    std::string message;
};
std::vector<LogLine> g_log;

void host_log(int32_t level, const char* file, const char*, int32_t line, const char* tag, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char buffer[4096];
    std::vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    g_log.push_back({level, file, line, tag, buffer});
}

bool logged(const std::string& text) {
    for (const LogLine& line : g_log) {
        if (line.message.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A record of size bytes, zero-filled, 8-byte aligned.
struct Record {
    explicit Record(size_t size) : words((size + 7) / 8, 0) {}
    template <typename Fn> void put(size_t offset, Fn fn) { std::memcpy(bytes() + offset, &fn, sizeof(fn)); }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
    template <typename T> T* as() { return reinterpret_cast<T*>(words.data()); }
    void* state() {
        void* s = nullptr;
        std::memcpy(&s, bytes(), 8);
        return s;
    }
    void setState(void* s) { std::memcpy(bytes(), &s, 8); }
    std::vector<uint64_t> words;
};

int g_crashReports = 0;
void host_set_has_crashed() {
    ++g_crashReports;
}
int32_t host_application_type() {
    return 2;
}
std::map<std::string, std::vector<uint8_t>> g_registry;
void host_publish(const char* name, const void* data, int32_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> value(bytes, bytes + size);
    value.push_back(0);
    g_registry[name] = value;
}
int32_t host_query(const char* name, KavoQueryDataInfo_s*, const void** data, int32_t size) {
    auto it = g_registry.find(name);
    if (it == g_registry.end()) {
        return 1;
    }
    if (size != -1 && static_cast<size_t>(size) != it->second.size() - 1) {
        return 2;
    }
    *data = it->second.data();
    return 0;
}
bool host_instance_uuid(uint8_t out[16]) {
    for (int i = 0; i < 16; ++i) {
        out[i] = static_cast<uint8_t>(i + 1);
    }
    return true;
}
std::string g_projectPath;
bool host_project_path(char* buf, int32_t* len) {
    if (buf == nullptr) {
        *len = static_cast<int32_t>(g_projectPath.size() + 1);
        return true;
    }
    std::memcpy(buf, g_projectPath.c_str(), static_cast<size_t>(*len));
    return true;
}
std::map<std::string, int32_t> g_ints;
bool host_get_int(const char* key, int32_t* out) {
    auto it = g_ints.find(key);
    if (it == g_ints.end()) {
        return false;
    }
    *out = it->second;
    return true;
}

// Init record (1496 bytes) with the offsets of the init table.
Record init_record(bool withGlLoader = true) {
    Record r(1496);
    r.put(0x08, host_get_int);
    r.put(0x48, host_application_type);
    r.put(0x50, host_set_has_crashed);
    r.put(0x80, host_project_path);
    r.put(0x98, host_instance_uuid);
    if (withGlLoader) {
        r.put(0x1d8, +[]() -> KavoGlLoaderFn { return nullptr; });
    }
    r.put(0x1e0, host_publish);
    r.put(0x1e8, host_query);
    return r;
}

Record update_record(void* state) {
    Record r(6128);
    r.setState(state);
    r.put(0x08, host_get_int);
    r.put(0x50, host_set_has_crashed);
    r.put(0x80, host_project_path);
    r.put(0xa70, host_publish);
    r.put(0xa78, host_query);
    r.put(0xda0, host_instance_uuid);
    return r;
}

// --- A plug-in implementation driven by the test ---

struct Script {
    bool failInit = false;
    bool failUpdate = false;
    bool askGlLoader = false;
    int updates = 0;
    int draws = 0;
    int shutdowns = 0;
    Uuid initUuid{};
    Uuid updateUuid{};
};
Script g_script;

class TestPlugin : public Plugin {
public:
    void update(UpdateParams& params) override {
        ++g_script.updates;
        g_script.updateUuid = *params.instance_uuid();
        if (g_script.failUpdate) {
            fatal("update went wrong");
        }
    }
    bool hasDraw() const override { return true; }
    void draw(DrawParams&) override { ++g_script.draws; }
    void shutdown(ShutdownParams&) override { ++g_script.shutdowns; }
};

std::unique_ptr<Plugin> create_test_plugin(InitParams& params) {
    g_script.initUuid = *params.instance_uuid();
    if (g_script.askGlLoader) {
        params.gl_loader();
    }
    if (g_script.failInit) {
        fatal("init went wrong");
    }
    return std::make_unique<TestPlugin>();
}

} // namespace

KAVO_PLUGIN_ENTRY("4a1e4382-1d26-445a-8218-b320ed56ed69", "Fleet Client", create_test_plugin, "test_plugin")

namespace {

std::vector<uint8_t> g_descriptor;
void host_instantiate_global(const KavoPluginEntityDescriptor_s* descriptor) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(descriptor);
    g_descriptor.assign(bytes, bytes + 272);
}

class SdkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static Record global(3032);
        global.put(24, host_log);
        Record table(128);
        table.put(8, host_instantiate_global);
        kavo_plugin_register(table.as<KavoPluginRegisterFunctions_s>(), global.as<KavoPluginGlobalFunctions_s>());
    }
    void SetUp() override {
        g_log.clear();
        g_script = Script{};
        g_crashReports = 0;
        g_registry.clear();
    }
    // Runs init through the descriptor's callback at offset 72.
    void* runInit(Record& record) {
        call<72, KavoPluginInitParams_s>(record);
        return record.state();
    }
    // Calls the descriptor's callback at Offset with the record as Params.
    template <size_t Offset, typename Params> void call(Record& record) {
        void (*fn)(Params*) = nullptr;
        std::memcpy(&fn, g_descriptor.data() + Offset, 8);
        fn(record.as<Params>());
    }
};

TEST_F(SdkTest, RegistersAGlobalEntityWithItsDescriptor) {
    EXPECT_EQ(kavo_plugin_version(), 13);
    ASSERT_EQ(g_descriptor.size(), 272u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_descriptor.data())), "4a1e4382-1d26-445a-8218-b320ed56ed69");
    EXPECT_EQ(g_descriptor[36], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_descriptor.data() + 37)), "Fleet Client");
    for (size_t offset = 72; offset <= 112; offset += 8) {
        uint64_t slot = 0;
        std::memcpy(&slot, g_descriptor.data() + offset, 8);
        EXPECT_NE(slot, 0u) << offset;
    }
    for (size_t offset = 120; offset < 272; ++offset) {
        EXPECT_EQ(g_descriptor[offset], 0) << offset;
    }
}

TEST_F(SdkTest, LogLinesReachTheHostUnchanged) {
    log_record(LogLevel::info, "test_plugin::worker", "worker.cpp", 12, "100% done");
    log_record(LogLevel::trace, "", "", 0, std::string("ends in nul\0\0", 13));
    log_record(LogLevel::error, "t", "f", 1, std::string("inner\0nul", 9));
    ASSERT_EQ(g_log.size(), 3u);
    EXPECT_EQ(g_log[0].level, 2);
    EXPECT_EQ(g_log[0].tag, "test_plugin::worker");
    EXPECT_EQ(g_log[0].file, "worker.cpp");
    EXPECT_EQ(g_log[0].line, 12);
    EXPECT_EQ(g_log[0].message, "100% done");
    EXPECT_EQ(g_log[1].level, 0);
    EXPECT_EQ(g_log[1].message, "ends in nul");
    EXPECT_EQ(g_log[2].message, "Invalid log message, message has internal null bytes");

    // A second registration keeps the first sink and warns.
    Record table(128);
    kavo_plugin_register(table.as<KavoPluginRegisterFunctions_s>(), nullptr);
    EXPECT_TRUE(logged("Failed to initialize logger, this is likely because the plugin was loaded twice."));
    Record registration(128);
    registration.put(8, host_instantiate_global);
    Record global(3032);
    kavo_plugin_register(registration.as<KavoPluginRegisterFunctions_s>(), global.as<KavoPluginGlobalFunctions_s>());
}

TEST_F(SdkTest, FatalErrorInUpdateIsContainedAndShutdownStillRuns) {
    Record init = init_record();
    void* state = runInit(init);
    ASSERT_NE(state, nullptr);
    Record update = update_record(state);
    Record draw(3528);
    draw.setState(state);
    draw.put(0x50, host_set_has_crashed);

    call<88, KavoPluginUpdateParams_s>(update);
    call<96, KavoPluginDrawParams_s>(draw);
    EXPECT_EQ(g_script.initUuid, g_script.updateUuid); // 0x98 in init, 0xda0 in update
    g_script.failUpdate = true;
    call<88, KavoPluginUpdateParams_s>(update);
    EXPECT_EQ(g_crashReports, 1);
    EXPECT_TRUE(logged("Panic occurred in Fleet Client Update"));
    EXPECT_TRUE(logged("update went wrong"));
    EXPECT_TRUE(logged("backtrace "));
    call<88, KavoPluginUpdateParams_s>(update);
    call<96, KavoPluginDrawParams_s>(draw);
    EXPECT_EQ(g_script.updates, 2);
    EXPECT_EQ(g_script.draws, 1);

    Record shutdown(1080);
    shutdown.setState(state);
    shutdown.put(0x50, host_set_has_crashed);
    call<80, KavoPluginShutdownParams_s>(shutdown);
    EXPECT_EQ(g_script.shutdowns, 1);
}

TEST_F(SdkTest, MissingHostFunctionInInitLeavesTheInstanceCrashed) {
    g_script.askGlLoader = true;
    Record init = init_record(false);
    void* state = runInit(init);
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(logged("This version of Kavo is too old to have the gl_loader function"));
    EXPECT_TRUE(logged("Panic occurred in Fleet Client Init"));
    EXPECT_EQ(g_crashReports, 1);
    Record update = update_record(state);
    call<88, KavoPluginUpdateParams_s>(update);
    EXPECT_EQ(g_script.updates, 0);
    Record shutdown(1080);
    shutdown.setState(state);
    call<80, KavoPluginShutdownParams_s>(shutdown); // frees the state without an implementation
    EXPECT_EQ(g_script.shutdowns, 0);
}

TEST_F(SdkTest, AccessorsConvertTextsAndResults) {
    Record init = init_record();
    InitParams params(init.bytes());
    g_ints = {{"two", 2}, {"one", 1}};
    EXPECT_EQ(params.get_setting_bool("two"), false);
    EXPECT_EQ(params.get_setting_bool("one"), true);
    EXPECT_EQ(params.get_setting_int32(std::string("one\0", 4)), 1); // trailing NUL dropped
    EXPECT_EQ(params.get_setting_int32("missing"), std::nullopt);
    EXPECT_THROW(params.get_setting_int32(std::string("o\0ne", 4)), FatalError);
    g_projectPath = "";
    EXPECT_EQ(params.project_path(), std::string());
    g_projectPath = "/projects/a.kavo";
    EXPECT_EQ(params.project_path(), g_projectPath);
    g_projectPath = "\xff\xfe";
    EXPECT_EQ(params.project_path(), std::nullopt); // not UTF-8
    EXPECT_EQ(params.project_directory(), std::nullopt); // slot not offered
    EXPECT_EQ(params.get_application_type(), 2u);

    host_publish("fleet_address", "x", 1);
    EXPECT_EQ(params.query_data_text("fleet_address"), "x");
    QueryError error;
    EXPECT_EQ(params.query_data("fleet_address", 8, &error), std::nullopt);
    EXPECT_EQ(error.kind, 1);
    EXPECT_EQ(params.query_data("nothing", 8, &error), std::nullopt);
    EXPECT_EQ(error.kind, 0);
}

TEST_F(SdkTest, WindowEventsDecodeByKind) {
    struct Case {
        uint32_t kind;
        int32_t a, b;
        bool fails;
        std::string text;
    };
    const Case cases[] = {
        {0, 65, 30, false, ""},
        {8, 7, 2, false, ""},
        {8, 7, 3, true, "Unknown touch action 3"},
        {10, 0, 0, true, "Unknown event type 10"},
        {9, 0, 0, false, ""},
    };
    for (const Case& c : cases) {
        uint8_t record[24] = {};
        std::memcpy(record, &c.kind, 4);
        std::memcpy(record + 8, &c.a, 4);
        std::memcpy(record + 12, &c.b, 4);
        if (c.fails) {
            try {
                decode_window_events(record, 1);
                ADD_FAILURE() << c.kind;
            } catch (const FatalError& e) {
                EXPECT_EQ(std::string(e.what()), c.text);
            }
            continue;
        }
        const auto events = decode_window_events(record, 1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(static_cast<uint32_t>(events[0].kind), c.kind);
        EXPECT_EQ(events[0].values[0], c.a);
    }
    EXPECT_TRUE(decode_window_events(nullptr, 0).empty());
}

TEST_F(SdkTest, MessageQueueHoldsAtMost128Blocks) {
    Record init = init_record();
    void* state = runInit(init);
    for (int i = 0; i < 129; ++i) {
        uint8_t byte = static_cast<uint8_t>(i);
        Record message(24);
        message.setState(state);
        const uint8_t* data = &byte;
        std::memcpy(message.bytes() + 8, &data, 8);
        int32_t size = i == 0 ? 0 : 1;
        std::memcpy(message.bytes() + 16, &size, 4);
        call<112, KavoPluginPlaybackDataParams_s>(message);
    }
    auto* internal = static_cast<PluginInternalState*>(state);
    std::vector<uint8_t> block;
    int count = 0;
    while (internal->queue.tryPop(&block)) {
        EXPECT_EQ(block.size(), count == 0 ? 0u : 1u);
        ++count;
    }
    EXPECT_EQ(count, 128);
    Record shutdown(1080);
    shutdown.setState(state);
    call<80, KavoPluginShutdownParams_s>(shutdown);
}

TEST_F(SdkTest, DataBlockWithNegativeLengthIsDroppedAndLogged) {
    Record init = init_record();
    void* state = runInit(init);
    uint8_t byte = 1;
    Record message(24);
    message.setState(state);
    const uint8_t* data = &byte;
    std::memcpy(message.bytes() + 8, &data, 8);
    int32_t size = -5;
    std::memcpy(message.bytes() + 16, &size, 4);
    call<112, KavoPluginPlaybackDataParams_s>(message);
    auto* internal = static_cast<PluginInternalState*>(state);
    std::vector<uint8_t> block;
    EXPECT_FALSE(internal->queue.tryPop(&block));
    EXPECT_TRUE(logged("Data block with a negative length (-5) dropped"));
    Record shutdown(1080);
    shutdown.setState(state);
    call<80, KavoPluginShutdownParams_s>(shutdown);
}

struct Counter {
    int value = 0;
};
struct Wide {
    int64_t a = 0, b = 0;
};

TEST_F(SdkTest, NamedSharedDataAndChannelsByNameAndType) {
    std::vector<uint8_t> expected = {0x61, 0x62, 0x63, 0xff};
    for (uint8_t value : {8, 24, 2, 3, 4}) {
        expected.push_back(value);
        expected.insert(expected.end(), 7, 0);
    }
    expected.insert(expected.end(), {0xff, 0xff});
    EXPECT_EQ(fingerprint_message("abc", 24, {2, 3, 4, "", ""}), expected);
    // SipHash-1-3, zero keys (reference values of an independent implementation).
    EXPECT_EQ(siphash13(reinterpret_cast<const uint8_t*>("abc"), 3), 13851880170939887858ULL);
    EXPECT_EQ(siphash13(reinterpret_cast<const uint8_t*>("0123456789abcdefXYZ"), 19), 2899885535711926331ULL);
    EXPECT_EQ(shared_data_key("map", 42), "map_42");
    EXPECT_EQ(channel_key("map", 42), "map_42_channel");
    EXPECT_EQ(shared_data_key("map", 0), "map_0");

    Record init = init_record();
    InitParams params(init.bytes());
    const NamedDataAccess access = params.namedData();
    {
        auto a = get_named_shared_data<Counter>(access, "counter", "test::Counter");
        auto b = get_named_shared_data<Counter>(access, "counter", "test::Counter");
        a->value = 5;
        EXPECT_EQ(b->value, 5);
        auto other = get_named_shared_data<Wide>(access, "counter", "test::Wide");
        EXPECT_EQ(other->a, 0);
    }
    EXPECT_EQ(get_named_shared_data<Counter>(access, "counter", "test::Counter")->value, 0); // all dropped: default

    auto* channel = get_named_channel<Counter>(access, "events", "test::Counter", 2);
    EXPECT_TRUE(channel->trySend(Counter{7})); // before any receiver
    auto* again = get_named_channel<Counter>(access, "events", "test::Counter", 100);
    EXPECT_EQ(again, channel);
    EXPECT_TRUE(again->trySend(Counter{8}));
    EXPECT_FALSE(again->trySend(Counter{9})); // the first capacity holds
    EXPECT_EQ(channel->tryReceive()->value, 7);
    EXPECT_NE(get_named_channel<Wide>(access, "events", "test::Wide", 2), static_cast<void*>(channel));
}

} // namespace
