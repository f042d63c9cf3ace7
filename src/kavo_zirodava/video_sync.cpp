#include "kavo_zirodava/video_sync.h"

#include <chrono>
#include <thread>

#include "kavo_zirodava/frame_pacing.h"
#include "utils/checked_cast.h"
#include "utils/chrono.h"
#include "utils/kavo_assert.h"
#include "utils/thread.h"
#include "utils/uuid.h"

namespace Kavo {

bool is_legacy_sync_source_id(const std::string& id) {
    return !id.empty() && id.find(':') == std::string::npos && !is_valid_uuid(id.c_str());
}

bool upgrade_legacy_sync_source_id(std::string* id, const std::vector<SyncSourceScene>& scenes) {
    if (!is_legacy_sync_source_id(*id)) {
        return false;
    }
    for (const SyncSourceScene& scene : scenes) {
        for (const std::string& name : scene.captureEntityNames) {
            if (name == *id) {
                *id = scene.displayName + "@" + name + ":0";
                return true;
            }
        }
    }
    return false;
}

void precise_delay_us(i64 microseconds) {
    const Timer timer;
    const i64 ns = microseconds * 1000;
    if (ns > 2000000) {
        time_sleep_ns(ns - 2000000);
    }
    while (timer.elapsedNanos() < ns) {
        std::this_thread::yield();
    }
}

bool pace_frame(const Config::RealtimeZirodavaSettings& rt, i32 framesToSkip, SyncSource* source,
                const std::function<bool()>& playerSync, const Timer& frameTimer, FramePacer& pacer,
                SyncCounters* counters) {
    bool synced = false;
    if (source != nullptr) {
        synced = sync_to_video_source(*source, framesToSkip, rt.zirodava_min_fps, rt.sync_delay_us,
                                      frameTimer, counters);
    }
    if (!synced && playerSync) {
        synced = playerSync();
    }
    if (!synced) {
        pacer.wait(frame_period_seconds(rt, framesToSkip), frameTimer.startSeconds());
    }
    return synced;
}

bool sync_to_video_source(SyncSource& source, i32 framesToSkip, r32 minFps, i64 syncDelayUs,
                          const Timer& frameTimer, SyncCounters* counters) {
    NewFrameSignal* signal = source.getNewFrameSignal();
    if (signal == nullptr) {
        return false;
    }
    const i32 n = framesToSkip > 0 ? framesToSkip : 0;
    const r64 budget = static_cast<r64>(n + 1) / sanitize_rate_limit(minFps);
    bool synced = false;
    for (i32 i = 0;; ++i) {
        const i32 received = source.takeFramesReceived();
        KAVO_ASSERT(received >= 0);
        if (received == 1) {
            counters->lateFrames += 1;
        } else if (received > 1) {
            counters->lateFrames += 1;
            counters->droppedFrames += received - 1;
            i += received - 1;
        } else {
            const r64 left = budget - frameTimer.elapsedSeconds();
            if (left <= 0.0) {
                std::lock_guard<std::mutex> lock(signal->mutex);
                signal->count = 0;
                break;
            }
            const i32 target = i < 2 ? 1 : 2;
            const i64 leftMs = static_cast<i64>(left * 1000.0);
            const auto wait = std::chrono::milliseconds(KAVO_CAST(i32, leftMs > 0 ? leftMs : 1));
            bool arrived = false;
            // Asleep with the shortest slice: on a busy machine the picture's
            // arrival lets this thread on a core at once; it renders in the
            // default slice.
            use_waking_time_slice();
            {
                std::unique_lock<std::mutex> lock(signal->mutex);
                arrived = signal->condition.wait_for(lock, wait, [&] { return signal->count >= target; });
                if (arrived) {
                    signal->count = 0;
                }
            }
            use_working_time_slice();
            if (arrived) {
                synced = true;
                if (syncDelayUs > 0) {
                    precise_delay_us(syncDelayUs);
                }
            }
        }
        if (i >= n) {
            break;
        }
    }
    return synced;
}

} // namespace Kavo
