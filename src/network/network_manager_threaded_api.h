#pragma once
// Kavo::NetworkManagerThreadedApi: the engine's handle on one network manager
// (a set of links). One method per function of the network side's flat
// interface; safe to call from any thread. It owns the handle: it cannot be
// copied, moving it leaves the source empty, and destroying it shuts the
// network side down. A call on an empty instance ends the process.

#include <string>

#include "net/link/network_manager_threaded_api.h"
#include "utils/pod_vec.h"
#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

using ExtendedLinkStat = net::link::ExtendedLinkStat;
using FrameSendRecord = net::network_manager::FrameSendRecord;
using ZirodavaLinkFeedbackRecord = net::network_manager::ZirodavaLinkFeedback;

// Milliseconds of the encrypted links' rekey time, for tests of the running
// programs (unset: the protocol's two minutes).
inline constexpr const char* kTunnelRekeyAfterVariable = "KAVO_TEST_TUNNEL_REKEY_AFTER_MS";

class NetworkManagerThreadedApi {
public:
    NetworkManagerThreadedApi() = default;
    static NetworkManagerThreadedApi create(bool withoutFrameSender);
    ~NetworkManagerThreadedApi();
    NetworkManagerThreadedApi(const NetworkManagerThreadedApi&) = delete;
    NetworkManagerThreadedApi& operator=(const NetworkManagerThreadedApi&) = delete;
    NetworkManagerThreadedApi(NetworkManagerThreadedApi&& other) noexcept;
    NetworkManagerThreadedApi& operator=(NetworkManagerThreadedApi&& other) noexcept;

    bool isValid() const { return handle_ != nullptr; }

    i32 getLinkErrorCount();
    // 0 none (errorText untouched), 1 "Creating link...", 2 an error; free the
    // text with freeLinkError.
    u8 getLinkError(const Uuid& uuid, char** errorText);
    void freeLinkError(char* text);
    bool getLinkIndex(const Uuid& uuid, i32* index);
    bool getPublicKey(const char* keyPairPath, char* buffer, i32 bufferLength);
    bool getLinkStatus(const Uuid& uuid, LinkStatusRecord* status);
    bool getLinkStatusText(const Uuid& uuid, char* buffer, i32 bufferLength);
    // Which local address the link answers its peer from ("" when the system picks it).
    bool getLinkAnswerSources(const Uuid& uuid, char* buffer, i32 bufferLength);
    bool setExtendedLinkStatsEnabled(const Uuid& uuid, bool enabled);
    bool getLinkByteTotals(const Uuid& uuid, u64* statsOut);
    bool getLinkTraffic(const Uuid& uuid, i32 column, u64* statsOut);
    bool getTimeSinceHandshake(const Uuid& uuid, u64* timeNsOut);
    // Nanoseconds since the link last received a datagram (INT64_MAX while
    // it never did); false for an unknown link.
    bool getTimeSinceLastReceivedNs(const Uuid& uuid, u64* timeNsOut);
    // Datagrams the link dropped for coming from another address than its
    // peer, one counter per packet type value (8 counters).
    bool getLinkForeignCounts(const Uuid& uuid, u64* countsOut);
    void takeExtendedLinkStats(const Uuid& uuid, PodVec<ExtendedLinkStat>* statsOut);
    bool addLink(const FfiLinkSettings* settings);
    bool updateLink(const FfiLinkSettings* settings, bool soft);
    void removeLink(const Uuid& uuid);
    void sendLltpFrame(const FfiFrameData* frame, i32 maxPacketSize, const FfiLinkFeedbacks* linkFeedbacks,
                       const void* bandwidthControlSettings,
                       net::network_manager::GroupStatsCallback groupCallback,
                       net::network_manager::LinkStatsCallback linkCallback, void* user);
    void getSendStatistics(PodVec<FrameSendRecord>* statistics);
    r32 getSendFps();
    r32 getSendBitrateMbps();
    void sendData(const u8* data, i32 size, i32 type);
    // Payload length, or -1 (timeout, closed, interrupted). origin, when not
    // null, receives kReceiveFromPeer / kReceiveEncrypted bits (net/link).
    i32 receiveData(u8* buffer, i32 bufferLength, i32 type, i32 timeoutMs, u8* origin = nullptr);
    // The same, and the sender's address:port into *source ("" when unknown).
    i32 receiveData(u8* buffer, i32 bufferLength, i32 type, i32 timeoutMs, u8* origin, std::string* source);
    void interruptReceive(i32 type);
    // "address:port" of the sender whose LLTP frame was rebuilt last (noted
    // before the frame is handed on), or "" before any.
    std::string lastFrameSender();
    NetworkManagerHandle* getHandle();

private:
    explicit NetworkManagerThreadedApi(NetworkManagerHandle* handle) : handle_(handle) {}
    void check(int line) const;

    NetworkManagerHandle* handle_ = nullptr;
};

} // namespace Kavo
