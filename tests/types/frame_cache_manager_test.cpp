/*
 * Checks that a pushed frame reaches both a recorder and the plug-in dispatch, the latter under
 * the entity id set last, while coded data goes to the recorder alone. Two fakes stand in for
 * those ends and log what arrives. The manager takes ownership of the dispatch object, so each
 * test copies its shared log pointer before moving it in. The recorder is passed as a plain
 * pointer and declared first, so it outlives the manager. The last test changes the id on a second
 * thread while frames are pushed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "types/frame_cache_manager.h"

namespace Kavo {
namespace {

struct RecorderFake : RawRecorderThreadedApi {
    void pushFrame(const Frame& frame, i32 streamIndex, Option<std::vector<u8>>* extra) override {
        frames.push_back({frame.width, streamIndex});
        // A missing extra is logged as an empty vector, which keeps extras in step with frames,
        // index by index.
        extras.push_back(extra->has_value() ? **extra : std::vector<u8>{});
    }
    void pushCodedData(Slice<const u8> bytes, i32 kind, i32 streamIndex) override {
        // Folds two numbers into one: kind 2 on stream 4 is logged as 204.
        coded.push_back({bytes.count, kind * 100 + streamIndex});
    }
    std::vector<std::pair<i32, i32>> frames;
    std::vector<std::vector<u8>> extras;
    std::vector<std::pair<i32, i32>> coded;
};

// Registrations as filter texts ("<entity id>:<stream index>"); records the calls that match.
bool filter_matches(const std::string& filter, const std::string& entityId, i32 streamIndex) {
    // Plain text equality with no wildcards: "cam:-1" matches stream -1 and nothing else.
    return filter == entityId + ":" + std::to_string(streamIndex);
}

struct CallbacksFake : PluginImageDispatch {
    explicit CallbacksFake(std::vector<std::string> f) : filters(std::move(f)) {}
    void dispatch(const std::string& entityId, i32 streamIndex, const Frame&) override {
        for (const std::string& f : filters) {
            if (filter_matches(f, entityId, streamIndex)) {
                calls->push_back(f);
            }
        }
        // Logged once per dispatch, whether or not a filter matched.
        seenIds->push_back(entityId);
    }
    std::vector<std::string> filters;
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::vector<std::string>> seenIds = std::make_shared<std::vector<std::string>>();
};

TEST(FrameCacheManager, FramesReachRecorderAndMatchingPlugins) {
    RecorderFake recorder;
    auto callbacks = std::make_unique<CallbacksFake>(std::vector<std::string>{":0", "cam:1", "cam:-1", "cam:1:x", "other:1"});
    auto calls = callbacks->calls;
    FrameCacheManager manager(FrameCacheManager::createImpl(&recorder, std::move(callbacks)));
    ASSERT_TRUE(manager.isValid());
    EXPECT_FALSE(FrameCacheManager().isValid());
    Frame f;
    f.width = 7;
    manager.pushFrame(f, 0, Option<std::vector<u8>>(std::vector<u8>{1, 2}));
    EXPECT_EQ(*calls, (std::vector<std::string>{":0"})); // empty id before setEntityId
    manager.setEntityId("cam");
    manager.pushFrame(f, 1, Option<std::vector<u8>>());
    manager.pushFrame(f, -1, Option<std::vector<u8>>());
    EXPECT_EQ(*calls, (std::vector<std::string>{":0", "cam:1", "cam:-1"}));
    EXPECT_EQ(recorder.frames.size(), 3u);
    EXPECT_EQ(recorder.extras[0], (std::vector<u8>{1, 2}));
    const u8 bytes[3] = {1, 2, 3};
    manager.pushCodedFrame({bytes, 3}, 2, 4);
    EXPECT_EQ(recorder.coded, (std::vector<std::pair<i32, i32>>{{3, 204}}));
    EXPECT_EQ(calls->size(), 3u); // coded frames never reach plug-ins
}

TEST(FrameCacheManager, ConcurrentIdChangeIsSeenWhole) {
    RecorderFake recorder;
    auto callbacks = std::make_unique<CallbacksFake>(std::vector<std::string>{});
    auto seen = callbacks->seenIds;
    FrameCacheManager manager(FrameCacheManager::createImpl(&recorder, std::move(callbacks)));
    // Different letters and lengths make a mix of the two ids, or a wrong length, visible in the
    // check below.
    const std::string a(200, 'a'), b(300, 'b');
    std::atomic<bool> stop{false};
    std::thread renderer([&] {
        for (int i = 0; !stop.load(); ++i) {
            manager.setEntityId(i % 2 ? a : b);
        }
    });
    Frame f;
    for (int i = 0; i < 2000; ++i) {
        manager.pushFrame(f, 0, Option<std::vector<u8>>());
    }
    stop.store(true);
    renderer.join();
    for (const std::string& id : *seen) {
        // An empty id is valid too, since frames may be pushed before the renderer thread sets its
        // first one.
        ASSERT_TRUE(id.empty() || id == a || id == b);
    }
}

} // namespace
} // namespace Kavo
