/*
 * Turns calls on a handle-owning object into calls of the flat network_manager_* functions, which
 * do the networking. create() reads an optional rekey override from the environment and obtains
 * the handle; the destructor and move assignment give it back to network_manager_destroy. Methods
 * that take a Uuid convert it to the interface's FfiUuid first. The handle pointer is the only
 * state held here and no lock guards it, so moving or destroying the object must not overlap a
 * call on another thread.
 */
#include "network/network_manager_threaded_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "net/link/network_manager.h"
#include "platform/environment.h"
#include "utils/kavo_assert.h"

namespace Kavo {

namespace {
// Copies the 16 bytes in their stored order, so the network side knows a link by the same id as
// the engine.
FfiUuid to_ffi(const Uuid& uuid) {
    FfiUuid result;
    std::memcpy(result.bytes, uuid.bytes, 16);
    return result;
}
} // namespace

// Each method names its own check number in the assertion text, so a crash
// report tells which call met an empty instance.
void NetworkManagerThreadedApi::check(int line) const {
    if (handle_ == nullptr) {
        // The fixed text takes 60 characters and an int at most 11, so 96 bytes hold the message
        // and its terminator.
        char message[96];
        std::snprintf(message, sizeof(message),
                      "Assertion failed: src/network/network_manager_threaded_api, %d", line);
        dump_core_and_abort(message);
    }
}

NetworkManagerThreadedApi NetworkManagerThreadedApi::create(bool withoutFrameSender) {
    // Tests of the running programs see rekeys within a short run.
    std::int64_t rekeyAfterNs = 0;
    std::string rekeyMs;
    if (platform::environment_lookup(kTunnelRekeyAfterVariable, &rekeyMs)) {
        char* end = nullptr;
        const long long ms = std::strtoll(rekeyMs.c_str(), &end, 10);
        // The whole text must be a number above 0 and below one hour: "1500" becomes 1,500,000,000
        // ns, while "", "5s", "0" and "3600000" leave rekeyAfterNs at 0. strtoll saturates on
        // overflow, so an oversized number fails the upper bound too, and the bound keeps the
        // multiplication well inside 64 bits.
        if (end != rekeyMs.c_str() && *end == '\0' && ms > 0 && ms < 3'600'000) {
            rekeyAfterNs = static_cast<std::int64_t>(ms) * 1'000'000;
        }
    }
    return NetworkManagerThreadedApi(network_manager_create(withoutFrameSender, rekeyAfterNs));
}

NetworkManagerThreadedApi::~NetworkManagerThreadedApi() {
    // A default-constructed or moved-from object holds null and has nothing to shut down.
    if (handle_ != nullptr) {
        network_manager_destroy(handle_);
        handle_ = nullptr;
    }
}

NetworkManagerThreadedApi::NetworkManagerThreadedApi(NetworkManagerThreadedApi&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

NetworkManagerThreadedApi& NetworkManagerThreadedApi::operator=(NetworkManagerThreadedApi&& other) noexcept {
    // Without this test a self-move would destroy the manager and then store the dangling pointer
    // back.
    if (this != &other) {
        if (handle_ != nullptr) {
            network_manager_destroy(handle_);
        }
        // Clearing the source leaves one owner; otherwise both destructors would destroy the same
        // manager.
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

i32 NetworkManagerThreadedApi::getLinkErrorCount() {
    check(157);
    return network_manager_link_error_count(handle_);
}

u8 NetworkManagerThreadedApi::getLinkError(const Uuid& uuid, char** errorText) {
    check(162);
    return network_manager_get_link_error(handle_, to_ffi(uuid), errorText);
}

// The text comes from the network side, so it goes back through that side's own function, not
// free() or delete. The handle is not passed on, yet an empty instance still ends the process
// here.
void NetworkManagerThreadedApi::freeLinkError(char* text) {
    check(167);
    network_manager_free_string(text);
}

bool NetworkManagerThreadedApi::getLinkIndex(const Uuid& uuid, i32* index) {
    check(172);
    return network_manager_get_link_index(handle_, to_ffi(uuid), index);
}

// The handle is checked but not passed on: the key is looked up by path alone, independent of the
// links this manager runs.
bool NetworkManagerThreadedApi::getPublicKey(const char* keyPairPath, char* buffer, i32 bufferLength) {
    check(177);
    return network_manager_get_public_key(keyPairPath, buffer, bufferLength);
}

bool NetworkManagerThreadedApi::getLinkStatus(const Uuid& uuid, LinkStatusRecord* status) {
    check(182);
    return network_manager_get_link_status(handle_, to_ffi(uuid), status);
}

bool NetworkManagerThreadedApi::getLinkAnswerSources(const Uuid& uuid, char* buffer, i32 bufferLength) {
    return network_manager_get_link_answer_sources(handle_, to_ffi(uuid), buffer, bufferLength);
}

bool NetworkManagerThreadedApi::getLinkStatusText(const Uuid& uuid, char* buffer, i32 bufferLength) {
    check(187);
    return network_manager_get_link_status_text(handle_, to_ffi(uuid), buffer, bufferLength);
}

bool NetworkManagerThreadedApi::setExtendedLinkStatsEnabled(const Uuid& uuid, bool enabled) {
    check(192);
    return network_manager_set_extended_link_stats_enabled(handle_, to_ffi(uuid), enabled);
}

// No length travels with statsOut, so the caller must supply room for everything the network side
// writes.
bool NetworkManagerThreadedApi::getLinkByteTotals(const Uuid& uuid, u64* statsOut) {
    check(197);
    return network_manager_get_link_byte_totals(handle_, to_ffi(uuid), statsOut);
}

bool NetworkManagerThreadedApi::getLinkTraffic(const Uuid& uuid, i32 column, u64* statsOut) {
    check(202);
    return network_manager_get_link_traffic(handle_, to_ffi(uuid), column, statsOut);
}

bool NetworkManagerThreadedApi::getTimeSinceLastReceivedNs(const Uuid& uuid, u64* timeNsOut) {
    // __LINE__ moves with the code, unlike the literal numbers used by other methods, so a number
    // reported from here has to be read against the source of the same build.
    check(__LINE__);
    return network_manager_get_time_since_last_received(handle_, to_ffi(uuid), timeNsOut);
}

bool NetworkManagerThreadedApi::getLinkForeignCounts(const Uuid& uuid, u64* countsOut) {
    check(__LINE__);
    return network_manager_get_link_foreign_counts(handle_, to_ffi(uuid), countsOut);
}

bool NetworkManagerThreadedApi::getTimeSinceHandshake(const Uuid& uuid, u64* timeNsOut) {
    check(207);
    return network_manager_get_time_since_handshake(handle_, to_ffi(uuid), timeNsOut);
}

void NetworkManagerThreadedApi::takeExtendedLinkStats(const Uuid& uuid, PodVec<ExtendedLinkStat>* statsOut) {
    check(212);
    network_manager_take_extended_link_stats(handle_, to_ffi(uuid), statsOut);
}

bool NetworkManagerThreadedApi::addLink(const FfiLinkSettings* settings) {
    check(217);
    return network_manager_add_link(handle_, settings);
}

// Nothing here compares the new settings with the old ones: the caller decides on soft, and
// is_soft_link_change holds the rule for it.
bool NetworkManagerThreadedApi::updateLink(const FfiLinkSettings* settings, bool soft) {
    check(222);
    return network_manager_update_link(handle_, settings, soft);
}

void NetworkManagerThreadedApi::removeLink(const Uuid& uuid) {
    check(227);
    network_manager_remove_link(handle_, to_ffi(uuid));
}

// bandwidthControlSettings is an untyped pointer, so the compiler cannot catch a wrong struct.
// user is handed on unchanged together with the two callbacks.
void NetworkManagerThreadedApi::sendLltpFrame(const FfiFrameData* frame, i32 maxPacketSize,
                                              const FfiLinkFeedbacks* linkFeedbacks,
                                              const void* bandwidthControlSettings,
                                              net::network_manager::GroupStatsCallback groupCallback,
                                              net::network_manager::LinkStatsCallback linkCallback,
                                              void* user) {
    check(232);
    network_manager_send_lltp_frame(handle_, frame, maxPacketSize, linkFeedbacks, bandwidthControlSettings,
                                    groupCallback, linkCallback, user);
}

void NetworkManagerThreadedApi::getSendStatistics(PodVec<FrameSendRecord>* statistics) {
    check(237);
    network_manager_get_send_statistics(handle_, statistics);
}

r32 NetworkManagerThreadedApi::getSendFps() {
    check(242);
    return network_manager_get_send_fps(handle_);
}

r32 NetworkManagerThreadedApi::getSendBitrateMbps() {
    check(247);
    return network_manager_get_send_bitrate_mbps(handle_);
}

void NetworkManagerThreadedApi::sendData(const u8* data, i32 size, i32 type) {
    check(252);
    network_manager_send(handle_, data, size, type);
}

i32 NetworkManagerThreadedApi::receiveData(u8* buffer, i32 bufferLength, i32 type, i32 timeoutMs, u8* origin) {
    check(257);
    return network_manager_receive_with_origin(handle_, buffer, bufferLength, type, timeoutMs, origin);
}

i32 NetworkManagerThreadedApi::receiveData(u8* buffer, i32 bufferLength, i32 type, i32 timeoutMs, u8* origin,
                                           std::string* source) {
    check(272);
    // Room for an IPv6 address in brackets and a port.
    char text[64] = {};
    // text starts zeroed, so it reads as "" when the call writes no sender.
    const i32 n = network_manager_receive_with_source(handle_, buffer, bufferLength, type, timeoutMs, origin, text,
                                                      static_cast<i32>(sizeof(text)));
    // A failed receive clears *source, so a caller reusing one string across calls does not see
    // the previous sender. A length of 0 counts as received and keeps the address.
    if (source != nullptr) {
        *source = n >= 0 ? text : "";
    }
    return n;
}

void NetworkManagerThreadedApi::interruptReceive(i32 type) {
    check(262);
    network_manager_interrupt_receive(handle_, type);
}

std::string NetworkManagerThreadedApi::lastFrameSender() {
    check(282);
    const net::network_manager::NetworkManager* manager = network_manager_raw_handle(handle_);
    // A missing manager gives the same "" as one that has not delivered a frame yet.
    if (manager == nullptr) {
        return "";
    }
    // The optional is held by value, so the text is formatted from a local copy.
    const std::optional<net::SocketAddress> sender = manager->channels()->stream_senders.last_delivered();
    return sender ? sender->to_string() : "";
}

// The pointer is only lent: this object still destroys it, so it dangles once the object is
// destroyed or move-assigned.
NetworkManagerHandle* NetworkManagerThreadedApi::getHandle() {
    check(267);
    return handle_;
}

} // namespace Kavo
