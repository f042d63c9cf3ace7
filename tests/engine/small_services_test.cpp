#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/bandwidth_mode_store.h"
#include "graphics/texture/bitmap.h"
#include "engine/entity_messages.h"
#include "engine/plugin_image_callbacks.h"
#include "engine/recording_reader_lease.h"
#include "engine/window_settings_upgrade.h"

namespace {

using Kavo::Uuid;

// --- Entity messages ---

class EntityMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        board = Kavo::EntityMessages::New::create();
        ASSERT_TRUE(board.isValid());
        // The lookup appends to out and leaves it alone for an entity without an entry, so
        // grandchild is a leaf. It reads the children member through this; children is declared
        // before board and so is destroyed after it.
        board.setChildrenLookup([this](const Uuid& e, std::vector<Uuid>* out) {
            if (auto it = children.find(e); it != children.end()) {
                out->insert(out->end(), it->second.begin(), it->second.end());
            }
        });
    }
    // Copies the texts into strings so that EXPECT_EQ compares characters; vectors of const char*
    // would compare addresses.
    static std::vector<std::string> texts(const std::vector<const char*>& out) {
        return std::vector<std::string>(out.begin(), out.end());
    }
    Uuid parent = Uuid::fromWords(1, 0), child = Uuid::fromWords(2, 0), grandchild = Uuid::fromWords(3, 0);
    std::map<Uuid, std::vector<Uuid>> children{{parent, {child}}, {child, {grandchild}}};
    Kavo::EntityMessages board;
};

TEST_F(EntityMessagesTest, SameTextShownOnceAndErrorsApartFromWarnings) {
    board.addError(parent, "Flexbox calculation failed. Try to adjusting the settings.");
    board.addError(parent, "Flexbox calculation failed. Try to adjusting the settings.");
    board.addWarning(parent, "w");
    std::vector<const char*> out;
    EXPECT_TRUE(board.collectErrors(parent, out, false));
    EXPECT_EQ(texts(out),
              std::vector<std::string>{"Flexbox calculation failed. Try to adjusting the settings."});
    out.clear();
    EXPECT_TRUE(board.collectWarnings(parent, out, false));
    EXPECT_EQ(texts(out), std::vector<std::string>{"w"});
}

TEST_F(EntityMessagesTest, CollapsedParentSeesDescendantsDepthFirst) {
    board.addWarning(grandchild, "deep");
    board.addWarning(child, "middle");
    board.addWarning(parent, "deep"); // same text as the grandchild's: once
    std::vector<const char*> out;
    EXPECT_TRUE(board.collectWarnings(parent, out, true));
    // Three warnings give two lines: parent and grandchild share one text, and it comes ahead of
    // the child's.
    EXPECT_EQ(texts(out), (std::vector<std::string>{"deep", "middle"}));

    board.clear();
    board.addWarning(grandchild, "only below");
    out.clear();
    EXPECT_FALSE(board.collectWarnings(parent, out, false)); // expanded row: own messages only
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(board.collectWarnings(parent, out, true));
    // Descending into the children does not mix the kinds: the warning below does not count as an
    // error.
    EXPECT_FALSE(board.collectErrors(parent, out, true));
}

TEST_F(EntityMessagesTest, ClearLeavesOnlyTheNextFramesMessages) {
    board.addError(child, "old");
    board.clear();
    std::vector<const char*> out;
    EXPECT_FALSE(board.collectErrors(child, out, true));
    EXPECT_TRUE(out.empty());
}

// --- Bandwidth mode ---

TEST(BandwidthModeStore, StartsHighAndKeepsTheLastMode) {
    Kavo::BandwidthModeStore store = Kavo::BandwidthModeStore::New::create();
    ASSERT_TRUE(store.isValid());
    EXPECT_EQ(store.get(), Kavo::BandwidthModeStore::kHigh);
    store.set(Kavo::BandwidthModeStore::kLow);
    EXPECT_EQ(store.get(), Kavo::BandwidthModeStore::kLow);
    EXPECT_STREQ(Kavo::bandwidth_mode_name(store.get()), "Low");
    EXPECT_STREQ(Kavo::bandwidth_mode_name(1), "Medium");
    // A number outside the modes still yields a printable name, not a null pointer.
    EXPECT_STREQ(Kavo::bandwidth_mode_name(7), "Unknown");
}

// --- Bitmap ---

TEST(Bitmap, FillSetPixelAndClear) {
    Kavo::Bitmap bitmap = Kavo::Bitmap::New::create({3, 2}, {10, 20, 30});
    ASSERT_TRUE(bitmap.isValid());
    EXPECT_EQ(bitmap.getSize().x, 3);
    Kavo::Slice<u8> data = bitmap.getData();
    // 3 x 2 pixels of 3 bytes make 18, with no padding between rows. Pixel (2, 1) has index 1 * 3
    // + 2 = 5 and so starts at byte 15.
    ASSERT_EQ(data.count, 18);
    EXPECT_EQ(data[15], 10);
    EXPECT_EQ(data[17], 30);

    bitmap.setPixel(2, 1, {1, 2, 3}); // last pixel: index 5
    // The slice was taken before setPixel and still shows the new value, because it views the
    // bitmap's own memory.
    EXPECT_EQ(data[15], 1);
    EXPECT_EQ(data[16], 2);
    bitmap.clear(7);
    for (u8 byte : bitmap.getData()) {
        EXPECT_EQ(byte, 7);
    }

    const Kavo::Vec4 c = Kavo::rgb8_to_vec4({255, 0, 51});
    EXPECT_FLOAT_EQ(c.x, 1.0f);
    EXPECT_FLOAT_EQ(c.z, 0.2f);
    EXPECT_FLOAT_EQ(c.w, 1.0f);

    // A zero side is accepted, unlike a negative one: 0 x 5 pixels need no bytes, and clear then
    // has nothing to write.
    Kavo::Bitmap empty = Kavo::Bitmap::New::create({0, 5}, {});
    EXPECT_EQ(empty.getData().count, 0);
    empty.clear(1);
}

TEST(BitmapDeathTest, PixelOutsideTheImageAborts) {
    Kavo::Bitmap bitmap = Kavo::Bitmap::New::create({2, 2}, {});
    // EXPECT_DEATH runs the statement in a child process, so the abort does not end the test run.
    // Row 2 is one past the last row; its index would be 2 * 2 + 0 = 4, while the last pixel is 3.
    EXPECT_DEATH(bitmap.setPixel(0, 2, {}), "Assertion failed");
    EXPECT_DEATH(bitmap.setPixel(-1, 0, {}), "Assertion failed");
    EXPECT_DEATH(Kavo::Bitmap::New::create({-1, 2}, {}), "negative");
}

// --- Plug-in image callbacks ---

struct Calls {
    std::vector<std::string> seen;
};

// The callback is a plain function, so userData is its only way to the Calls object of its
// registration. That object must live until dispatch has returned.
void record_call(const Kavo::PluginImageCallbackData* data) {
    auto* calls = static_cast<Calls*>(data->userData);
    calls->seen.push_back(std::to_string(data->frame.width) + "x" + std::to_string(data->frame.height));
}

std::shared_ptr<Kavo::LockedImageCallback> registration(const char* filter, void* user) {
    auto entry = std::make_shared<Kavo::LockedImageCallback>();
    entry->value = {filter, user, record_call};
    return entry;
}

// The filter must equal the entity, a colon and the stream number. "abc:02" fails although it
// means the same number, and an empty filter matches nothing here instead of acting as a wildcard.
TEST(PluginImageCallbacks, FilterMatchesEntityAndStreamExactly) {
    struct Case {
        const char* filter;
        bool matches;
    };
    for (const Case& c :
         {Case{"abc:2", true}, Case{"abc", false}, Case{"abc:2:x", false}, Case{"abc:3", false},
          Case{"ab:2", false}, Case{"abc:02", false}, Case{"", false}}) {
        EXPECT_EQ(Kavo::plugin_image_filter_matches(c.filter, "abc", 2), c.matches) << c.filter;
    }
}

TEST(PluginImageCallbacks, DispatchCallsMatchingRegistrationsInOrder) {
    Kavo::PluginImageCallbackList list;
    Calls first, second, other;
    list.entries = {registration("cam:1", &first), registration("cam:0", &other),
                    registration("cam:1", &second)};
    list.entries.push_back(std::make_shared<Kavo::LockedImageCallback>()); // removed: no callback
    Kavo::PluginImageCallbacks callbacks = Kavo::PluginImageCallbacks::New::create(&list);
    Kavo::PluginImageFrame frame;
    frame.width = 64;
    frame.height = 32;
    callbacks.dispatch("cam", 1, frame);
    EXPECT_EQ(first.seen, std::vector<std::string>{"64x32"});
    EXPECT_EQ(second.seen, std::vector<std::string>{"64x32"});
    EXPECT_TRUE(other.seen.empty());
}

// A plug-in registering from inside its callback must not deadlock: the list
// mutex is not held while callbacks run.
TEST(PluginImageCallbacks, CallbackMayRegisterAnother) {
    struct Context {
        Kavo::PluginImageCallbackList* list;
        int calls = 0;
    };
    // The callback lambda captures nothing, so it reaches the test's locals through this static
    // pointer. It is set to null at the end so that it does not keep pointing at a dead local.
    static Context* context = nullptr;
    Kavo::PluginImageCallbackList list;
    Context ctx{&list};
    context = &ctx;
    auto entry = std::make_shared<Kavo::LockedImageCallback>();
    entry->value.filter = "e:0";
    entry->value.callback = [](const Kavo::PluginImageCallbackData*) {
        context->calls += 1;
        // This line is the actual check: std::mutex is not recursive, so locking it here could not
        // work if dispatch still held it on the same thread.
        std::lock_guard<std::mutex> lock(context->list->mutex);
        context->list->entries.push_back(std::make_shared<Kavo::LockedImageCallback>());
    };
    list.entries.push_back(entry);
    Kavo::PluginImageCallbacks callbacks = Kavo::PluginImageCallbacks::New::create(&list);
    callbacks.dispatch("e", 0, {});
    EXPECT_EQ(ctx.calls, 1);
    EXPECT_EQ(list.entries.size(), 2u);
    context = nullptr;
}

// --- Recording reader lease ---

class FakeReader : public Kavo::RecordingReaderInterface {
public:
    // The two overloads log different texts, so the tests see both calls and their order.
    void release() override { events.push_back("release"); }
    void release(i32 id) override { events.push_back("release " + std::to_string(id)); }
    std::vector<std::string> events;
};

TEST(RecordingReaderLease, EndingTheLeaseReleasesItOnce) {
    FakeReader reader;
    {
        Kavo::RecordingReaderLease lease = Kavo::RecordingReaderLease::New::create(&reader, 4);
        EXPECT_EQ(lease.id(), 4);
        Kavo::RecordingReaderLease moved = std::move(lease);
        // Moving passes on the duty to release without releasing anything itself.
        EXPECT_TRUE(reader.events.empty());
        // The new lease on 5 is built before the assignment ends the one on 4, and ending it calls
        // release() and then release(4).
        moved = Kavo::RecordingReaderLease::New::create(&reader, 5); // the old lease ends first
        EXPECT_EQ(reader.events, (std::vector<std::string>{"release", "release 4"}));
    }
    // Two leases go out of scope here, but the moved-from one adds nothing, so only the pair for 5
    // is new.
    EXPECT_EQ(reader.events, (std::vector<std::string>{"release", "release 4", "release", "release 5"}));
}

// --- Window settings of older versions ---

TEST(WindowSettingsUpgrade, PerMonitorFlagBecomesSeparateProjections) {
    using Kavo::Config::RenderingMode;
    Kavo::Config::KavoSettingsWindow window;
    window.rendering_mode = RenderingMode::dome;
    // The result tells whether the settings were changed; without the flag the mode stays as it
    // was.
    EXPECT_FALSE(Kavo::upgrade_legacy_window_settings(window));
    EXPECT_EQ(window.rendering_mode, RenderingMode::dome);

    window.per_monitor_projections = true;
    EXPECT_TRUE(Kavo::upgrade_legacy_window_settings(window));
    EXPECT_EQ(window.rendering_mode, RenderingMode::separate_projections);
    EXPECT_FALSE(window.per_monitor_projections); // saved with the flag false
    // Since the flag was cleared, a second upgrade finds nothing to do, so running it on settings
    // already upgraded is harmless.
    EXPECT_FALSE(Kavo::upgrade_legacy_window_settings(window));
}

} // namespace
