// The stand-in's streams and events. A stream made with a priority runs
// its work in order on a worker thread of its own; the default stream and
// plain streams run it when it is issued. An event completes when the work
// queued before its record has run.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "common/cuda/cuda_types.h"
#include "common/cuda/standin/cuda_standin_internal.h"
#include "platform/thread_name.h"

using namespace Kavo;
using namespace Kavo::cuda_standin;

namespace {

// The handle behind a CUstream. With worker false the mutex, queue and thread stay unused, because
// run_on then calls the work directly.
struct StandinStream {
    bool worker = false;
    std::mutex mutex; // guards queue, busy and stop; wake and idle wait on it
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> queue;
    bool busy = false;
    bool stop = false;
    std::thread thread;

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // Waking needs work or a stop request. Since the thread leaves only when the queue is
            // empty, a stop with three items queued still runs all three.
            wake.wait(lock, [this] { return stop || !queue.empty(); });
            if (queue.empty()) {
                return;
            }
            std::function<void()> work = std::move(queue.front());
            queue.pop_front();
            // Set before the lock is released: the item has left the queue by now, and without
            // busy a stream running its last item would look idle.
            busy = true;
            // The work runs unlocked so that other threads can queue more meanwhile, and so that
            // the work itself may call run_on for this stream.
            lock.unlock();
            work();
            lock.lock();
            busy = false;
            if (queue.empty()) {
                idle.notify_all();
            }
        }
    }
    // Waits for queued and running work. It must not be called from work on the same stream, since
    // busy stays true until that work returns and the wait would not end.
    void drain() {
        std::unique_lock<std::mutex> lock(mutex);
        idle.wait(lock, [this] { return queue.empty() && !busy; });
    }
    bool isIdle() {
        std::lock_guard<std::mutex> lock(mutex);
        return queue.empty() && !busy;
    }
};

std::mutex g_streamsMutex; // guards g_workerStreams
std::vector<StandinStream*> g_workerStreams;

StandinStream* worker_stream(CUstream stream) {
    const auto value = reinterpret_cast<uintptr_t>(stream);
    // These small values are markers and not pointers, so they must be sorted out before the
    // handle is dereferenced.
    if (value <= 2) { // the default stream, legacy or per thread
        return nullptr;
    }
    auto* s = reinterpret_cast<StandinStream*>(stream);
    return s->worker ? s : nullptr;
}

// Counters of one event: recorded is the number of the latest record, completed the highest number
// whose marker has run. The event is pending while completed is the smaller one.
struct StandinEventState {
    std::atomic<u64> recorded{0};
    std::atomic<u64> completed{0};
};
struct StandinEvent {
    // Shared with the queued markers, so an event may be destroyed while a record of it still
    // waits in a stream.
    std::shared_ptr<StandinEventState> state = std::make_shared<StandinEventState>();
};

} // namespace

namespace Kavo::cuda_standin {

// Entry point for all work in stream order. Without a worker stream the work has finished on
// return; otherwise it is only queued, so whatever it refers to must live until it runs.
void run_on(CUstream stream, std::function<void()> work) {
    StandinStream* s = worker_stream(stream);
    if (s == nullptr) {
        work();
        return;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    s->queue.push_back(std::move(work));
    s->wake.notify_one();
}

void drain_stream(CUstream stream) {
    if (StandinStream* s = worker_stream(stream)) {
        s->drain();
    }
}

void drain_all_streams() {
    // Held during the whole wait. cuStreamDestroy_v2 needs this mutex to take a stream off the
    // list before deleting it, so the pointers stay valid here, but creating or destroying a
    // worker stream blocks meanwhile.
    std::lock_guard<std::mutex> lock(g_streamsMutex);
    for (StandinStream* s : g_workerStreams) {
        s->drain();
    }
}

} // namespace Kavo::cuda_standin

namespace {
CUresult make_stream(CUstream* stream, bool worker) {
    if (stream == nullptr) {
        return kCudaErrorInvalidValue;
    }
    auto* s = new (std::nothrow) StandinStream();
    if (s == nullptr) {
        return kCudaErrorOutOfMemory;
    }
    s->worker = worker;
    if (worker) {
        // The thread keeps the raw pointer s, so the object must stay in place until the thread
        // has been joined.
        s->thread = std::thread([s] {
            Kavo::platform::set_current_thread_os_name("CUDA Stream");
            s->run();
        });
        std::lock_guard<std::mutex> lock(g_streamsMutex);
        g_workerStreams.push_back(s);
    }
    *stream = reinterpret_cast<CUstream>(s);
    return CUDA_SUCCESS;
}
} // namespace

KAVO_EXPORT CUresult cuStreamCreate(CUstream* stream, unsigned int) { return make_stream(stream, false); }
// The priority value is ignored; creating a stream through this call is what gives it a worker
// thread.
KAVO_EXPORT CUresult cuStreamCreateWithPriority(CUstream* stream, unsigned int, int) { return make_stream(stream, true); }
// In CUDA a lower number means a higher priority, so the range runs from 0 down to -1. Either
// pointer may be null.
KAVO_EXPORT CUresult cuCtxGetStreamPriorityRange(int* least, int* greatest) {
    if (least != nullptr) {
        *least = 0;
    }
    if (greatest != nullptr) {
        *greatest = -1;
    }
    return CUDA_SUCCESS;
}
KAVO_EXPORT CUresult cuStreamDestroy_v2(CUstream stream) {
    if (reinterpret_cast<uintptr_t>(stream) <= 2) {
        return kCudaErrorInvalidHandle;
    }
    auto* s = reinterpret_cast<StandinStream*>(stream);
    if (s->worker) {
        {
            // Unlisting comes first, so drain_all_streams can't pick up a stream that is about to
            // be deleted.
            std::lock_guard<std::mutex> lock(g_streamsMutex);
            g_workerStreams.erase(std::remove(g_workerStreams.begin(), g_workerStreams.end(), s),
                                  g_workerStreams.end());
        }
        // Queued work still completes, as on a device.
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            // Set under the stream's mutex, so the worker can't miss the wake between testing its
            // condition and going to sleep.
            s->stop = true;
            s->wake.notify_one();
        }
        // The join has to come before the delete, as the worker uses the mutex and queue until it
        // exits.
        s->thread.join();
    }
    delete s;
    return CUDA_SUCCESS;
}
KAVO_EXPORT CUresult cuStreamDestroy(CUstream stream) { return cuStreamDestroy_v2(stream); }
KAVO_EXPORT CUresult cuStreamSynchronize(CUstream stream) {
    drain_stream(stream);
    return CUDA_SUCCESS;
}
KAVO_EXPORT CUresult cuStreamQuery(CUstream stream) {
    StandinStream* s = worker_stream(stream);
    // Streams without a worker report success, since their work ran when it was issued.
    return s == nullptr || s->isIdle() ? CUDA_SUCCESS : CUDA_ERROR_NOT_READY;
}
KAVO_EXPORT CUresult cuEventCreate(CUevent* event, unsigned int) {
    if (event == nullptr) {
        return kCudaErrorInvalidValue;
    }
    auto* e = new (std::nothrow) StandinEvent();
    if (e == nullptr) {
        return kCudaErrorOutOfMemory;
    }
    *event = reinterpret_cast<CUevent>(e);
    return CUDA_SUCCESS;
}
KAVO_EXPORT CUresult cuEventDestroy_v2(CUevent event) {
    delete reinterpret_cast<StandinEvent*>(event);
    return CUDA_SUCCESS;
}
KAVO_EXPORT CUresult cuEventDestroy(CUevent event) { return cuEventDestroy_v2(event); }
namespace {
std::atomic<bool> g_failEventRecords{false};
}
// Test hook: while set, every event record fails with CUDA_ERROR_UNKNOWN.
KAVO_EXPORT void kavo_cuda_standin_fail_event_records(bool fail) { g_failEventRecords = fail; }

KAVO_EXPORT CUresult cuEventRecord(CUevent event, CUstream stream) {
    if (event == nullptr) {
        return kCudaErrorInvalidHandle;
    }
    // Tested before the counter moves, so a failed record leaves the event's earlier state as it
    // was.
    if (g_failEventRecords) {
        return kCudaErrorUnknown;
    }
    std::shared_ptr<StandinEventState> state = reinterpret_cast<StandinEvent*>(event)->state;
    // Raised before the marker is queued, so a query right after this call finds the event
    // pending. Recorded twice, an event gets generations 1 and 2, and stays pending after the
    // first marker because completed is 1 and recorded is 2.
    const u64 generation = ++state->recorded;
    run_on(stream, [state, generation] {
        u64 done = state->completed.load();
        // Raises completed but doesn't lower it. If the marker of generation 2 ran first on
        // another stream, the marker of generation 1 reads 2 and leaves it. A failed exchange
        // reloads done.
        while (done < generation && !state->completed.compare_exchange_weak(done, generation)) {
        }
    });
    return CUDA_SUCCESS;
}
// Complete, or never recorded.
KAVO_EXPORT CUresult cuEventQuery(CUevent event) {
    if (event == nullptr) {
        return kCudaErrorInvalidHandle;
    }
    const StandinEventState& state = *reinterpret_cast<StandinEvent*>(event)->state;
    return state.completed.load() >= state.recorded.load() ? CUDA_SUCCESS : CUDA_ERROR_NOT_READY;
}
KAVO_EXPORT CUresult cuEventSynchronize(CUevent event) {
    // Polls, and the query reads recorded afresh, so a new record made during the wait extends it.
    while (cuEventQuery(event) == CUDA_ERROR_NOT_READY) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return CUDA_SUCCESS;
}
