/*
 * Carries named messages between this station and its links, with the threads that use them kept
 * apart from the network by queues. Outgoing messages gather in lists per name, one set for the
 * frame and one for each other sending thread, and endFrame() or flush() moves a whole set to a
 * single send thread, which packs, compresses or fragments it. One receive thread per link decodes
 * datagrams and gives every registered reading thread its own entry; update() drains the render
 * thread's queue into the frame's lists, where getMessage() looks. A frame therefore runs
 * update(), then reads and sends, then endFrame(), which empties those lists. Adding or removing a
 * link stops all of these network threads, changes the link table and starts them again.
 */
#include "services/com_channel/com_channel_manager.h"

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "config/project_settings.h"
#include "network/network_manager_threaded_api.h"
#include "services/com_channel/com_channel_packets.h"
#include "services/com_channel/compression.h"
#include "utils/chrono.h"
#include "utils/crc32.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/log_rate_limit.h"
#include "utils/str.h"
#include "utils/thread.h"
#include "utils/timer.h"

namespace Kavo {

namespace {

using namespace com_channel;

// sendData, receiveData and interruptReceive must all get the same value, or a wake-up would not
// be aimed at the receive that is waiting.
constexpr i32 packet_type_com_channel = 2;
// A link's origin bits are the messages' own.
static_assert(static_cast<int>(com_channel_from_peer) == static_cast<int>(kReceiveFromPeer) &&
              static_cast<int>(com_channel_encrypted) == static_cast<int>(kReceiveEncrypted));
// While no data comes, a receive thread returns to its loop after this long and tests running_
// again, so a missed wake-up only delays a stop.
constexpr i32 receive_timeout_ms = 53;

// One message in either direction. A frame's list mixes both kinds, and received is what keeps the
// send thread from sending incoming messages back out.
struct QueuedMessage {
    PodVec<u8> payload;
    bool received = false;
    bool trusted = true;
    std::string source; // the sender's address:port; "" for this station's own
    r64 time = 0.0;
    // For an outgoing message the link to send to, with nil meaning every link; for a received one
    // the link it came in on.
    Uuid link;
};

// Messages that share one name. The id is the CRC-32 of the name and is what travels in the
// packets, so a queue created by an incoming message has an empty name until somebody asks for it
// by name.
struct MessageQueue {
    std::string name;
    u32 id = 0;
    std::vector<QueuedMessage> messages;
};
using QueueList = std::vector<std::unique_ptr<MessageQueue>>;

// What the send queue carries. The stop marker travels through the same queue as the batches, so
// it also wakes a send thread that is waiting for work.
struct SendDataContainer {
    u32 kind = 0; // 0 a batch, 1 stop
    QueueList queues;
};

// Inbox of one reading thread. It is held by a shared_ptr from two places, the thread's own state
// and the manager's list, and distribute() relies on that count.
struct ReceiveQueue {
    moodycamel::BlockingConcurrentQueue<MessageData> queue{1024};
};

// The network pointer is not owned. It must stay valid until removeLink() returns, because the
// worker threads hold copies of this entry.
struct LinkEntry {
    NetworkManagerThreadedApi* network = nullptr;
    Uuid linkUuid;
};

struct UuidHash {
    std::size_t operator()(const Uuid& u) const noexcept { return static_cast<std::size_t>(u.low() ^ u.high()); }
};

// Clamps instead of wrapping: a plain cast of 0x80000000 would turn negative and pass every "below
// the limit" test against the i32 queue size.
i32 approx_size(std::size_t n) {
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<i32>(n);
}

// Linear search that adds a nameless queue when the id is new, so it does not return null. The
// queues are held by unique_ptr, so a returned pointer survives growth of the list, but not its
// clear().
MessageQueue* find_by_id(QueueList& list, u32 id) {
    for (auto& q : list) {
        if (q->id == id) {
            return q.get();
        }
    }
    list.push_back(std::make_unique<MessageQueue>());
    list.back()->id = id;
    return list.back().get();
}

// The queue of a name, or null when another name with the same id owns it.
MessageQueue* get_message_queue_by_id(const char* name, QueueList& list) {
    const std::string_view text(name);
    MessageQueue* queue = find_by_id(list, crc32_of(text));
    // An empty name means the queue is new or was made by a received message. The first name with
    // this CRC claims it for as long as the list lives.
    if (queue->name.empty()) {
        queue->name = std::string(text);
    }
    if (queue->name != text) {
        KAVO_LOG_ERROR("Message ID hash collision: %s / %s has same hash (rename one to resolve this issue)", name,
                       queue->name.c_str());
        return nullptr;
    }
    return queue;
}

// Null data or a size of zero or less gives an empty message, which is still queued and sent like
// the others.
QueuedMessage make_outgoing(const Uuid& link, const u8* data, i32 size) {
    QueuedMessage m;
    if (data != nullptr && size > 0) {
        m.payload.append(data, size);
    }
    m.received = false;
    m.time = time_now_seconds();
    m.link = link;
    return m;
}

// Source of the keys for the per-thread states. A number is not handed out twice, so a new manager
// cannot pick up state that a destroyed one left behind in some thread, even if it sits at the
// same address.
std::atomic<u64> g_managerSerial{1};

// Outgoing messages of a batch (a frame's queues also hold what it received).
u64 message_count(const QueueList& queues) {
    u64 n = 0;
    for (const auto& q : queues) {
        for (const QueuedMessage& m : q->messages) {
            n += m.received ? 0 : 1;
        }
    }
    return n;
}

} // namespace

// The state and the worker threads behind ComChannelManager. The overridden methods may be called
// from several threads, since they work on the caller's ThreadState plus atomics, the queues and
// one mutex. The methods under "render thread" touch frame_ and links_ without a lock and must
// stay on one thread.
class ComChannelManager::Impl final : public ComChannelManagerThreadedApi {
public:
    Impl() : serial_(g_managerSerial.fetch_add(1)) {}
    ~Impl() override {
        // Must come first, because the worker threads use this object's members until they are
        // joined.
        stopThreads();
        // Removes only the calling thread's state. Other threads keep theirs until they end,
        // unreachable because the serial is not used again.
        threadStates().erase(serial_);
        std::lock_guard<std::mutex> lock(sharedLinkDataMutex_);
        receiveQueues_.clear();
    }

    // --- thread-safe side ---
    void sendMessage(const Uuid& linkUuid, const char* name, const u8* data, i32 size) override {
        if (name == nullptr || name[0] == '\0') {
            return;
        }
        ThreadState& state = threadState();
        MessageQueue* queue = get_message_queue_by_id(name, state.pending);
        if (queue == nullptr) {
            return;
        }
        // The limit counts messages of one name in one thread since its last successful hand-over.
        // At the limit the new message is refused and the older ones stay.
        if (approx_size(queue->messages.size()) >= queueSize_.load()) {
            countSendDrop(1, "a thread's pending queue of the name is full");
            return;
        }
        queue->messages.push_back(make_outgoing(linkUuid, data, size));
    }

    // Hands the calling thread's pending messages to the send thread as one batch. Until this is
    // called nothing from sendMessage() leaves the thread.
    void flush() override {
        ThreadState& state = threadState();
        if (limitSendRate_.load() && state.lastFlush.elapsedSeconds() < minFlushInterval_.load()) {
            return; // kept pending (each queue bounded) for the next allowed flush
        }
        bool any = false;
        for (const auto& q : state.pending) {
            any = any || !q->messages.empty();
        }
        // The size is approximate, so several threads flushing at once can push the queue slightly
        // over the limit; it is a brake on growth and not an exact bound.
        if (any && approx_size(sendQueue_.size_approx()) < queueSize_.load()) {
            SendDataContainer container;
            container.queues = std::move(state.pending);
            sendQueue_.enqueue(std::move(container));
            // Only a real hand-over restarts the interval, so an empty flush does not delay the
            // next message.
            state.lastFlush.start();
        } else if (any) {
            countSendDrop(message_count(state.pending), "the send queue is full");
        }
        // Reached after a hand-over, an empty flush or a refusal. In the last case the messages
        // are lost here, which is why they were counted just before.
        state.pending.clear();
    }

    bool isMessageId(u32 id, const char* name) override {
        return name != nullptr && crc32_of(name) == id;
    }

    // The first call on a thread, and the first after a restart of the worker threads, only
    // registers a new inbox and returns false at once, whatever the timeout. Messages that arrived
    // before that are not seen by this thread, so a reader has to keep calling.
    bool receiveMessage(MessageData* message, i32 timeoutMs) override {
        ThreadState& state = threadState();
        const u64 generation = generation_.load();
        // A changed generation means the manager has dropped its reference to the old inbox, so
        // nothing more would arrive there. Replacing it also discards what was still unread.
        if (!state.receiveQueue || state.generation != generation) {
            state.receiveQueue = std::make_shared<ReceiveQueue>();
            state.generation = generation;
            std::lock_guard<std::mutex> lock(sharedLinkDataMutex_);
            receiveQueues_.push_back(state.receiveQueue);
            return false;
        }
        if (message == nullptr) {
            return false;
        }
        if (timeoutMs > 0) {
            // The queue takes microseconds. Widening first keeps the product in range, as
            // 3,000,000 ms would already overflow an i32 when multiplied by 1000.
            return state.receiveQueue->queue.wait_dequeue_timed(*message, static_cast<i64>(timeoutMs) * 1000);
        }
        return state.receiveQueue->queue.try_dequeue(*message);
    }

    // --- render thread ---
    void addLink(const Uuid& networkManagerUuid, NetworkManagerThreadedApi* network, const Uuid& linkUuid) {
        KAVO_ASSERT(network != nullptr);
        // The threads work on copies of the link entries, so a changed table reaches them only
        // through a restart. An entry already stored under the same network manager is replaced.
        stopThreads();
        links_[networkManagerUuid] = LinkEntry{network, linkUuid};
        stats_.reset();
        startThreads();
    }

    void removeLink(const Uuid& networkManagerUuid) {
        // Has to run before the erase: stopThreads() walks links_ to wake the receivers, and an
        // entry removed earlier would not get its wake-up. An unknown network manager is fatal.
        stopThreads();
        const auto it = links_.find(networkManagerUuid);
        if (it == links_.end()) {
            dump_core_and_abort("Assertion failed: src/services/com_channel_manager.cpp, 1379");
        }
        links_.erase(it);
        stats_.reset();
        startThreads();
    }

    // Adds to the frame's lists, where frameMessage() finds it too until endFrame(). The count per
    // name is not limited here; the limit applies to whole batches in endFrame().
    void frameSend(const Uuid& linkUuid, const char* name, const u8* data, i32 size) {
        if (name == nullptr || name[0] == '\0') {
            return;
        }
        MessageQueue* queue = get_message_queue_by_id(name, frame_);
        if (queue == nullptr) {
            return;
        }
        queue->messages.push_back(make_outgoing(linkUuid, data, size));
        // Tells endFrame() that there is something to send, so a frame that only received messages
        // does not become a batch.
        sentThisFrame_ = true;
    }

    // Returns the message at the given index among those that match the link, and always counts
    // all matches. A nil link matches every message, while a given link does not match one that
    // was queued for all links. The pointer is good only until the name's list grows or the frame
    // ends.
    const QueuedMessage* frameMessage(const Uuid& linkUuid, const char* name, i32 index, i32* count) {
        *count = 0;
        if (name == nullptr || name[0] == '\0') {
            return nullptr;
        }
        MessageQueue* queue = get_message_queue_by_id(name, frame_);
        if (queue == nullptr) {
            return nullptr;
        }
        const QueuedMessage* found = nullptr;
        for (const QueuedMessage& m : queue->messages) {
            if (linkUuid.isNil() || m.link == linkUuid) {
                // The index counts matches, not list positions: with links A, B, A in the list,
                // index 1 for A is the third message. An index of -1 matches nothing and leaves
                // just the count.
                if (*count == index) {
                    found = &m;
                }
                *count += 1;
            }
        }
        return found;
    }

    void update(const Config::ComChannelManagerSettings& settings) {
        applySettings(settings);
        // No link means no worker threads, so nothing can have arrived. The settings are stored
        // first because a later addLink() starts threads that read them.
        if (!running_.load()) {
            return;
        }
        receiveFrame();
    }

    void applySettings(const Config::ComChannelManagerSettings& settings) {
        // At least 1, since a limit of 0 would make every test for room fail and refuse each
        // message.
        queueSize_ = std::clamp<i32>(settings.max_thread_queue_size, 1, 1 << 20);
        packetSize_ = std::clamp<i32>(settings.max_packet_size, min_packet_size, max_packet_size_limit);
        limitSendRate_ = settings.limit_send_rate;
        // Seconds between two flushes of one thread: 50 Hz gives 0.02. A rate of zero or below
        // counts as 1 Hz, which also avoids dividing by zero.
        minFlushInterval_ = 1.0 / static_cast<r64>(std::max<i32>(settings.max_async_send_rate_hz, 1));
        maxInvalid_ = std::max<i32>(settings.max_invalid_packets_in_a_row, 1);
    }

    void receiveFrame() {
        stats_.updateRates();
        ThreadState& state = threadState();
        if (!state.receiveQueue || state.generation != generation_.load()) {
            // Called only to register the render thread's inbox, which happens before the null
            // message is looked at. Messages can be read from the next update on.
            receiveMessage(nullptr, 0);
            return;
        }
        const i32 waiting = approx_size(state.receiveQueue->queue.size_approx());
        // The length is taken once, so a busy receive thread cannot hold the frame in this loop.
        // With 3 waiting there are at most 4 tries, and the loop ends early at the first empty
        // one.
        for (i32 k = 0; k <= waiting; ++k) {
            MessageData message;
            if (!receiveMessage(&message, 0)) {
                break;
            }
            // Only the id came over the wire, so this may create a queue without a name;
            // frameMessage() fills it in on the first lookup.
            MessageQueue* queue = find_by_id(frame_, message.messageId);
            QueuedMessage m;
            m.payload = std::move(message.payload);
            m.received = true;
            m.trusted = message.trusted();
            m.source = std::move(message.source);
            m.time = time_now_seconds();
            m.link = message.linkUuid;
            queue->messages.push_back(std::move(m));
        }
    }

    void endFrame() {
        // Bounded: without a link (or with a stalled send thread) batches would pile up.
        if (sentThisFrame_ && approx_size(sendQueue_.size_approx()) < queueSize_.load()) {
            SendDataContainer container;
            // Moves the received messages along as well, which is cheaper to write than sorting
            // them out; sendBatch() skips them.
            container.queues = std::move(frame_);
            sendQueue_.enqueue(std::move(container));
        } else if (sentThisFrame_) {
            countSendDrop(message_count(frame_), "the send queue is full");
        }
        // Runs on every path, including after the move, so each frame starts with empty lists.
        // Pointers from getMessage() end here.
        frame_.clear();
        sentThisFrame_ = false;
    }

    // Drops the frame's lists and the calling thread's pending messages, then restarts the
    // workers, which makes every reader register again. The links stay, and other threads keep
    // what they have pending.
    void reset() {
        stopThreads();
        threadState().pending.clear();
        frame_.clear();
        sentThisFrame_ = false;
        stats_.reset();
        startThreads();
    }

    // Each counter is read on its own while the workers go on counting, so the numbers need not
    // belong to the same instant.
    StatisticsView statistics() const {
        StatisticsView view = stats_.view();
        view.receiver.acceptedDatagrams = received_.acceptedDatagrams.load();
        view.receiver.ignoredDatagrams = received_.ignoredDatagrams.load();
        view.receiver.decompressFailures = received_.decompressFailures.load();
        view.receiver.corruptRecords = received_.corruptRecords.load();
        view.receiver.staleRecords = received_.staleRecords.load();
        view.receiver.droppedFragments = received_.droppedFragments.load();
        view.receiver.deliveredMessages = received_.deliveredMessages.load();
        view.receiver.deliveredLargeMessages = received_.deliveredLargeMessages.load();
        view.droppedOversized = droppedOversized_.load();
        view.droppedReceiveQueueFull = droppedReceiveQueueFull_.load();
        view.droppedSendQueueFull = droppedSendQueueFull_.load();
        view.sendQueueLength = sendQueue_.size_approx();
        return view;
    }

private:
    // What one thread keeps for one manager. Only that thread reaches it, so it needs no lock;
    // just the inbox is shared, with distribute().
    struct ThreadState {
        QueueList pending;
        Timer lastFlush;
        std::shared_ptr<ReceiveQueue> receiveQueue;
        u64 generation = 0;
    };
    // One state per manager on every thread that uses it.
    static std::unordered_map<u64, ThreadState>& threadStates() {
        thread_local std::unordered_map<u64, ThreadState> states;
        return states;
    }
    // Creates the state on a thread's first use. The reference must not be passed to another
    // thread.
    ThreadState& threadState() { return threadStates()[serial_]; }

    struct AtomicCounters {
        std::atomic<u64> acceptedDatagrams{0};
        std::atomic<u64> ignoredDatagrams{0};
        std::atomic<u64> decompressFailures{0};
        std::atomic<u64> corruptRecords{0};
        std::atomic<u64> staleRecords{0};
        std::atomic<u64> droppedFragments{0};
        std::atomic<u64> deliveredMessages{0};
        std::atomic<u64> deliveredLargeMessages{0};
    };

    // Expects the old threads to be joined. Clearing the inbox list and raising the generation
    // make every reading thread register anew, also when no link is left and no thread is started.
    void startThreads() {
        {
            std::lock_guard<std::mutex> lock(sharedLinkDataMutex_);
            receiveQueues_.clear();
        }
        generation_.fetch_add(1);
        if (links_.empty()) {
            return;
        }
        // Set before any thread exists, because their loops test it first and would otherwise end
        // at once.
        running_ = true;
        std::vector<LinkEntry> links;
        for (const auto& [uuid, entry] : links_) {
            links.push_back(entry);
        }
        sendThread_ = std::thread([this, links] { sendThreadFunction(links); });
        for (const LinkEntry& link : links) {
            receiveThreads_.emplace_back([this, link] { receiveThreadFunction(link); });
        }
    }

    // Stops the send thread by its marker and the receivers by running_ and a wake-up, and returns
    // when all are joined. It may be called when nothing runs. Batches the send thread did not
    // take stay queued for the next one.
    void stopThreads() {
        if (sendThread_.joinable()) {
            SendDataContainer stop;
            stop.kind = 1;
            sendQueue_.enqueue(std::move(stop));
            // Joined while running_ is still true, so the send thread leaves by taking its marker.
            // Were the flag cleared first, it could exit through the loop test and leave the
            // marker behind to end the next send thread.
            sendThread_.join();
        }
        running_ = false;
        // One wake-up per link's receiver; a thread that was between two
        // receives leaves its marker queued, which the next reader of that
        // network sees as one empty receive.
        for (const auto& [uuid, entry] : links_) {
            entry.network->interruptReceive(packet_type_com_channel);
        }
        for (std::thread& t : receiveThreads_) {
            t.join();
        }
        receiveThreads_.clear();
    }

    // --- send thread ---
    struct SendBuffers {
        std::vector<u8> packet;
        PodVec<u8> compressed;
        std::vector<u8> fragment;
        u64 sentSum = 0;
        u64 uncompressedSum = 0;
    };

    void finishPacket(const LinkEntry& link, SendBuffers& b, i32 w, u64* sentSize) {
        compression::compress(b.packet.data(), w, 2, &b.compressed);
        const u8* out = b.packet.data();
        i32 size = w;
        // The compressed form is used only when it is strictly smaller, and then carries a flag in
        // its first 16 bits; otherwise the packet goes out as it was built.
        if (b.compressed.len < w) {
            write_u16(b.compressed.data, static_cast<u16>(read_u16(b.compressed.data) | compressed_flag));
            out = b.compressed.data;
            size = b.compressed.len;
        }
        link.network->sendData(out, size, packet_type_com_channel);
        stats_.countTxPacket(static_cast<u64>(size));
        b.sentSum += static_cast<u64>(size);
        b.uncompressedSum += static_cast<u64>(w);
        *sentSize += static_cast<u64>(size);
        // Clears just the part that was used, so the next packet again starts on zeroed bytes.
        std::fill(b.packet.begin(), b.packet.begin() + w, 0);
    }

    // Returns the bytes sent.
    u64 sendLarge(const LinkEntry& link, SendBuffers& b, u32 id, const PodVec<u8>& payload, i32 packetSize,
                  u64* uncompressed) {
        const i32 n = payload.len;
        // Compressed as a whole before it is cut, so a fragment cannot be decompressed alone. The
        // shared compressed buffer must stay untouched until the loop has sent its last piece.
        compression::compress(payload.data, n, 0, &b.compressed);
        const bool compressed = b.compressed.len < n;
        const u8* content = compressed ? b.compressed.data : payload.data;
        const i32 total = compressed ? b.compressed.len : n;
        // One number for the whole message; the fragments differ in their offset, and the total in
        // each header is the size after compression.
        const u16 sequence = stats_.takeSequence();
        const i32 chunk = packetSize - fragment_header_size;
        b.fragment.resize(static_cast<std::size_t>(packetSize));
        u64 sent = 0;
        i32 fragments = 0;
        // Content of 2.5 chunks gives offsets 0, chunk and 2 * chunk, with half a chunk in the
        // last one. The chunk must be positive or the loop would not advance, so the packet size
        // has to exceed the fragment header.
        for (i32 offset = 0; offset < total; offset += chunk) {
            const i32 size = std::min(chunk, total - offset);
            write_fragment_header(b.fragment.data(), compressed, id, sequence, static_cast<u32>(total),
                                  static_cast<u32>(offset));
            std::memcpy(b.fragment.data() + fragment_header_size, content + offset, static_cast<std::size_t>(size));
            link.network->sendData(b.fragment.data(), fragment_header_size + size, packet_type_com_channel);
            stats_.countTxPacket(static_cast<u64>(fragment_header_size + size));
            sent += static_cast<u64>(fragment_header_size + size);
            fragments += 1;
        }
        *uncompressed = static_cast<u64>(n) + 16u * static_cast<u64>(fragments);
        return sent;
    }

    // Builds and sends the packets for each link in turn from the same batch, taking new sequence
    // numbers for each link. The batch is only read, and it may be empty, in which case at most a
    // statistics record goes out.
    void sendBatch(const std::vector<LinkEntry>& links, QueueList& batch, r64* lastStatistics, SendBuffers& b) {
        // Read once, so a settings change in the middle of a batch cannot make the buffer and the
        // limits disagree.
        const i32 packetSize = packetSize_.load();
        b.packet.assign(static_cast<std::size_t>(packetSize), 0);
        b.sentSum = 0;
        b.uncompressedSum = 0;
        std::vector<LinkStatistics::TxEntry> tx;
        for (std::size_t l = 0; l < links.size(); ++l) {
            const LinkEntry& link = links[l];
            const bool first = l == 0;
            i32 w = 0;
            u64 ignored = 0;
            const r64 now = time_now_seconds();
            if (now - *lastStatistics > 0.5) {
                // Placed at the start of a fresh packet, so the messages that follow can share the
                // datagram with it.
                write_statistics_record(b.packet.data(), stats_.takeSequence(), stats_.localSnapshot());
                w = statistics_record_size;
                *lastStatistics = now;
            }
            for (auto& queue : batch) {
                u64 messages = 0;
                u64 wire = 0;
                for (const QueuedMessage& m : queue->messages) {
                    // Passes over what the frame received and what is addressed to another link; a
                    // nil link goes to all of them.
                    if (m.received || (!m.link.isNil() && m.link != link.linkUuid)) {
                        continue;
                    }
                    const i32 n = m.payload.len;
                    if (n > max_message_size) {
                        KAVO_LOG_ERROR("Message larger than max message size, message is dropped!, (Message size: "
                                       "%d, Max: %d)",
                                       n, max_message_size);
                        droppedOversized_.fetch_add(1);
                        continue;
                    }
                    messages += 1;
                    // Too big for one packet, so it is sent at once in fragments. The packet being
                    // filled is left alone, which means small messages queued earlier may go out
                    // after this one.
                    if (n > packetSize - fragment_header_size) {
                        u64 uncompressed = 0;
                        const u64 sent = sendLarge(link, b, queue->id, m.payload, packetSize, &uncompressed);
                        wire += sent;
                        if (first) {
                            b.sentSum += sent;
                            b.uncompressedSum += uncompressed;
                        }
                        continue;
                    }
                    // Send what has gathered when the next record does not fit. With a packet size
                    // of 1400 and 1300 bytes used, a record of 120 would reach 1420, so the 1300
                    // bytes go out and the record starts at 0.
                    if (w + message_header_size + n > packetSize) {
                        finishPacket(link, b, w, &ignored);
                        w = 0;
                    }
                    write_message_record(b.packet.data() + w, queue->id, stats_.takeSequence(), m.payload.data,
                                         static_cast<u16>(n));
                    w += message_header_size + n;
                    wire += static_cast<u64>(message_header_size + n);
                }
                if (first && messages > 0) {
                    // Keeps a pointer to the name inside the batch, so addTx() has to run before
                    // the batch is changed.
                    tx.push_back({queue->id, &queue->name, messages, wire});
                }
            }
            if (w > 0) {
                finishPacket(link, b, w, &ignored);
            }
        }
        stats_.addCompressionSample(b.sentSum, b.uncompressedSum);
        if (!tx.empty()) {
            stats_.addTx(tx);
        }
    }

    void sendThreadFunction(std::vector<LinkEntry> links) {
        set_thread_info("ComChannel Send Thread", thread_role_other);
        SendBuffers buffers;
        QueueList batch;
        r64 lastStatistics = -1.0;
        while (running_.load()) {
            // Wait for work only until the next statistics are due: last sent at 10.0 s and now
            // 10.2 s gives 300 ms. Once overdue, the wait is 1 ms, which avoids a busy loop.
            const r64 untilStats = (lastStatistics + 0.5 - time_now_seconds()) * 1000.0;
            const i64 waitMs = std::max<i64>(1, static_cast<i64>(untilStats));
            SendDataContainer item;
            if (sendQueue_.wait_dequeue_timed(item, waitMs * 1000)) {
                if (item.kind == 1) {
                    return;
                }
                if (item.kind == 0) {
                    batch = std::move(item.queues);
                }
            }
            // Also runs after a timeout, with lists that hold no messages, so that statistics keep
            // going out on an idle channel.
            sendBatch(links, batch, &lastStatistics, buffers);
            for (auto& q : batch) {
                // Without this, the next timeout would send the same messages again.
                q->messages.clear();
            }
        }
    }

    // --- receive threads ---
    class Sink final : public ComChannelSink {
    public:
        Sink(Impl& impl, const Uuid& link) : impl_(impl), link_(link) {}
        void onMessage(u32 id, const u8* data, i32 size, u64 wireBytes) override {
            impl_.distribute(id, data, size, link_, origin, source);
            // Sums by id within one datagram: three messages of the same id become one entry with
            // a count of 3, booked by endDatagram().
            for (auto& e : rx_) {
                if (e.id == id) {
                    e.messages += 1;
                    e.wireBytes += wireBytes;
                    return;
                }
            }
            rx_.push_back({id, 1, wireBytes});
        }
        void onLargeMessage(u32 id, const u8* data, i32 size, u64 wireBytes) override {
            // Booked directly and not through rx_, because its bytes came in over several
            // datagrams and not just the current one.
            impl_.stats_.addRxBytes(wireBytes);
            impl_.stats_.addRx({{id, 1, wireBytes}});
            impl_.distribute(id, data, size, link_, origin, source);
        }
        void onStatistics(const StatisticsSnapshot& remote) override { impl_.stats_.setRemote(remote); }
        void endDatagram(i32 datagramSize) {
            if (!rx_.empty()) {
                impl_.stats_.addRxBytes(static_cast<u64>(datagramSize));
                impl_.stats_.addRx(rx_);
                rx_.clear();
            }
        }

        // Where the datagram being handled came from. A large message has
        // the origin of the datagram that completes it, which the receiver
        // makes the origin of all its fragments.
        u8 origin = com_channel_from_peer; // ComChannelOrigin bits
        std::string source; // its sender's address:port

    private:
        Impl& impl_;
        Uuid link_;
        std::vector<LinkStatistics::RxEntry> rx_;
    };

    // Puts the message into the inbox of every registered reading thread. Receive threads of
    // different links may call it at the same time, so the list is locked throughout.
    void distribute(u32 id, const u8* data, i32 size, const Uuid& link, u8 origin,
                    const std::string& source) {
        const i32 limit = queueSize_.load();
        std::lock_guard<std::mutex> lock(sharedLinkDataMutex_);
        // A live inbox has exactly two owners, this list and its thread's state. When the thread
        // ends or registers a new inbox the count falls to 1, and the entry is removed here.
        receiveQueues_.erase(std::remove_if(receiveQueues_.begin(), receiveQueues_.end(),
                                            [](const std::shared_ptr<ReceiveQueue>& q) { return q.use_count() != 2; }),
                             receiveQueues_.end());
        for (auto& q : receiveQueues_) {
            if (approx_size(q->queue.size_approx()) >= limit) {
                const u64 dropped = droppedReceiveQueueFull_.fetch_add(1) + 1;
                static LogRateLimit line;
                u64 held = 0;
                if (line.allow(&held)) {
                    KAVO_LOG_ERROR("Com channel message dropped: a reading thread's queue is full (%llu so far)%s",
                                   static_cast<unsigned long long>(dropped), log_suppressed_note(held).c_str());
                }
                // Only the reader that has fallen behind loses the message; the others still get
                // it.
                continue;
            }
            MessageData message;
            message.messageId = id;
            message.payload.append(data, size);
            message.linkUuid = link;
            message.origin = origin;
            message.source = source;
            q->queue.enqueue(std::move(message));
        }
    }

    // Loop of one link's receive thread. The receiver object lives as long as the thread, so its
    // decoding state starts afresh with each restart.
    void receiveThreadFunction(LinkEntry link) {
        set_thread_info("Com Channel Manager Receive", thread_role_other);
        ComChannelReceiver receiver(maxInvalid_.load());
        Sink sink(*this, link.linkUuid);
        std::vector<u8> buffer(receive_buffer_size);
        ReceiverCounters last;
        while (running_.load()) {
            u8 origin = 0;
            const i32 n = link.network->receiveData(buffer.data(), receive_buffer_size, packet_type_com_channel,
                                                    receive_timeout_ms, &origin, &sink.source);
            // Nothing was received, after a timeout or a wake-up; go back and test running_.
            if (n < 0) {
                continue;
            }
            // Has to be set before handleDatagram(), whose callbacks attach the sink's origin and
            // source to each message.
            sink.origin = origin;
            // Repeated for each datagram so that a changed setting takes effect without a restart.
            receiver.setMaxInvalidInARow(maxInvalid_.load());
            receiver.handleDatagram(buffer.data(), n, sink, origin != 0, sink.source);
            sink.endDatagram(n);
            const ReceiverCounters& c = receiver.counters();
            if (c.acceptedDatagrams != last.acceptedDatagrams) {
                stats_.countRxPacket();
            }
            // The receiver's counters only belong to this thread, so the growth since the last
            // datagram is added to the shared totals: from 7 to 9 adds 2. Adding the full values
            // would count earlier datagrams again.
            received_.acceptedDatagrams += c.acceptedDatagrams - last.acceptedDatagrams;
            received_.ignoredDatagrams += c.ignoredDatagrams - last.ignoredDatagrams;
            received_.decompressFailures += c.decompressFailures - last.decompressFailures;
            received_.corruptRecords += c.corruptRecords - last.corruptRecords;
            received_.staleRecords += c.staleRecords - last.staleRecords;
            received_.droppedFragments += c.droppedFragments - last.droppedFragments;
            received_.deliveredMessages += c.deliveredMessages - last.deliveredMessages;
            received_.deliveredLargeMessages += c.deliveredLargeMessages - last.deliveredLargeMessages;
            last = c;
        }
    }

    const u64 serial_;
    // Render thread.
    QueueList frame_;
    bool sentThisFrame_ = false;
    std::unordered_map<Uuid, LinkEntry, UuidHash> links_;

    std::atomic<bool> running_{false};
    // Raised by each startThreads(). A reading thread compares it with its own copy to find out
    // that its inbox is no longer fed.
    std::atomic<u64> generation_{0};
    LinkStatistics stats_;
    AtomicCounters received_;
    std::atomic<u64> droppedOversized_{0};
    std::atomic<u64> droppedReceiveQueueFull_{0};
    std::atomic<u64> droppedSendQueueFull_{0};

    // Outgoing messages that a full queue refused: counted, and logged at
    // most once a second (a stalled send thread refuses every flush).
    void countSendDrop(u64 messages, const char* why) {
        // fetch_add returns the old value, so the batch's own messages are added to log the new
        // total.
        const u64 dropped = droppedSendQueueFull_.fetch_add(messages) + messages;
        static LogRateLimit line;
        u64 held = 0;
        if (line.allow(&held)) {
            KAVO_LOG_ERROR("Com channel messages dropped: %s (%llu so far)%s", why,
                           static_cast<unsigned long long>(dropped), log_suppressed_note(held).c_str());
        }
    }

    std::thread sendThread_;
    moodycamel::BlockingConcurrentQueue<SendDataContainer> sendQueue_{192};
    std::vector<std::thread> receiveThreads_;

    std::mutex sharedLinkDataMutex_; // "ComChannelManager::sharedLinkData"
    // Guarded by sharedLinkDataMutex_. Which threads are registered is known only from this list.
    std::vector<std::shared_ptr<ReceiveQueue>> receiveQueues_;

    // Settings; these values hold until the first update.
    std::atomic<i32> queueSize_{200};
    std::atomic<i32> packetSize_{1400};
    std::atomic<bool> limitSendRate_{true};
    std::atomic<r64> minFlushInterval_{5000.0};
    std::atomic<i32> maxInvalid_{1000};
};

Option<ComChannelManager> ComChannelManager::New::create() {
    return Option<ComChannelManager>(ComChannelManager());
}

// The implementation lives on the heap, so moving the manager leaves its address alone. The worker
// threads and the pointer from getThreadedApi() depend on that.
ComChannelManager::ComChannelManager() : impl_(std::make_unique<Impl>()) {}
ComChannelManager::~ComChannelManager() = default;
ComChannelManager::ComChannelManager(ComChannelManager&&) noexcept = default;
// Replaces and so destroys the target's old implementation, which joins its threads. A moved-from
// manager holds none and must not be used except to destroy it or assign to it.
ComChannelManager& ComChannelManager::operator=(ComChannelManager&&) noexcept = default;

void ComChannelManager::addLink(const Uuid& networkManagerUuid, NetworkManagerThreadedApi* network,
                                const Uuid& linkUuid) {
    impl_->addLink(networkManagerUuid, network, linkUuid);
}

void ComChannelManager::removeLink(const Uuid& networkManagerUuid) {
    impl_->removeLink(networkManagerUuid);
}

void ComChannelManager::sendMessage(const Uuid& linkUuid, const char* name, const u8* data, i32 size) {
    impl_->frameSend(linkUuid, name, data, size);
}

// Includes the messages sent under this name in the current frame, not just the received ones.
i32 ComChannelManager::getMessageCount(const Uuid& linkUuid, const char* name) {
    i32 count = 0;
    impl_->frameMessage(linkUuid, name, -1, &count);
    return count;
}

// Returns an empty result for a negative index or one past the last match. The data and source
// pointers refer to the stored message, so they end with the frame, or earlier when another
// message of that name is added.
ComChannelBytes ComChannelManager::getMessage(const Uuid& linkUuid, const char* name, i32 index) {
    if (index < 0) {
        return {};
    }
    i32 count = 0;
    const QueuedMessage* m = impl_->frameMessage(linkUuid, name, index, &count);
    if (m == nullptr) {
        return {};
    }
    return {m->payload.data, m->payload.len, m->trusted, m->source.c_str()};
}

i32 ComChannelManager::getMaxMessageSize() {
    return max_message_size;
}

void ComChannelManager::update(const Config::ComChannelManagerSettings& settings) {
    impl_->update(settings);
}

void ComChannelManager::applySettings(const Config::ComChannelManagerSettings& settings) {
    impl_->applySettings(settings);
}

void ComChannelManager::endFrame() {
    impl_->endFrame();
}

void ComChannelManager::reset() {
    impl_->reset();
}

ComChannelManagerThreadedApi* ComChannelManager::getThreadedApi() {
    return impl_.get();
}

StatisticsView ComChannelManager::statistics() const {
    return impl_->statistics();
}

// Splits text of the form uuid:name, which must contain exactly one colon: "<uuid>:chat" gives the
// name "chat", while "<uuid>:a:b" is refused. An empty name after the colon is accepted. The name
// may be null when only the UUID is wanted, and it is written only on success.
bool split_link_uuid_and_message_id(const char* text, Uuid* uuid, std::string* name) {
    if (text == nullptr || uuid == nullptr) {
        return false;
    }
    const std::string_view view(text);
    const std::size_t colon = view.find(':');
    if (colon == std::string_view::npos || view.find(':', colon + 1) != std::string_view::npos) {
        return false;
    }
    // parse_uuid takes a C string, and a view of the first part would not end at the colon, so it
    // needs its own string.
    const std::string first(view.substr(0, colon));
    if (!parse_uuid(first.c_str(), uuid)) {
        return false;
    }
    if (name != nullptr) {
        *name = std::string(view.substr(colon + 1));
    }
    return true;
}

} // namespace Kavo
