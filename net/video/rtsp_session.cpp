// The receiver thread: a single-threaded asio runtime running the retry loop,
// which runs one session after another. Every step of a session is a
// coroutine on that runtime; a stop posts into it and aborts whatever the
// session awaits (lookup, connect, a request, playing, the retry wait).

#if defined(__clang__) && !defined(ASIO_HAS_CO_AWAIT)
#define ASIO_HAS_CO_AWAIT 1
// Asio reads these macros while its headers are parsed, so they must stand above the include.
#define ASIO_HAS_STD_COROUTINE 1
#endif
#include <asio.hpp>

#include <random>

#include "net/link/thread_names.h"
#include "net/video/depacketizer.h"
#include "net/video/rtp_packet.h"
#include "net/video/rtsp_session.h"
#include "utils/log_bridge.h"

namespace video::rtsp {
namespace {

using asio::awaitable;
using asio::ip::tcp;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

constexpr const char* kTag = "video::rtsp";
constexpr net::link::ThreadName kThreadRuntime{"RTSP Receiver Runtime", "rtsp-receiver"};
constexpr std::uint8_t kRtcpBye = 203;

// Completion token for every co_await here: a failure lands in ec instead of being thrown, so each
// step can check runtime_.stopping and deadlineExpired_ before it interprets the error.
const auto kRedirect = [](asio::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); };

class Session;

// What the stop reaches on the runtime thread.
struct Runtime {
    // One thread runs this context, so the coroutines and the posted stop never overlap and the
    // session state needs no locks.
    asio::io_context io{1};
    bool stopping = false;
    // Null between sessions, for instance during the retry wait, when a stop has only the timer to
    // cancel.
    Session* session = nullptr;
    asio::steady_timer retryTimer{io};
};

// One attempt from connect to the end of playing. It is used once: outcome_, buffer_, the
// challenge and the sockets are not reset, so each retry builds a new Session. While playing, five
// child coroutines share this object, and the first call to finish() decides how it ends.
class Session {
public:
    Session(Runtime& runtime, const ReceiverParams& params)
        : runtime_(runtime), params_(params), resolver_(runtime.io), tcp_(runtime.io), rtp_(runtime.io), rtcp_(runtime.io),
          deadline_(runtime.io), idle_(runtime.io), keepAlive_(runtime.io), done_(runtime.io) {
        runtime_.session = this;
        // The client nonce is drawn once and serves all requests of this session.
        std::random_device seed;
        cnonce_ = std::to_string(seed()) + std::to_string(seed());
    }
    ~Session() { runtime_.session = nullptr; }

    // nullopt: ended by the stop signal; otherwise the error text.
    awaitable<std::optional<std::string>> run();

    // Called from the runtime thread when the stop signal fired.
    void abort() {
        // While playing, this call is all that is needed: it wakes run(), which waits for the
        // child coroutines and then sends the TEARDOWN itself.
        finish(Outcome::Stopped, {});
        if (!playing_) { // while playing the connection stays for the TEARDOWN
            asio::error_code ignored;
            if (session_) {
                // The server holds a session (PLAY may be on its way): end it
                // rather than leave it to the server's time-out.
                send_teardown();
            }
            // Whatever is awaited before playing now completes with an error, and the caller sees
            // runtime_.stopping and returns without reporting it. The close comes after
            // send_teardown(), which needs the open connection.
            resolver_.cancel();
            deadline_.cancel();
            tcp_.close(ignored);
        }
    }

private:
    enum class Outcome { None, Stopped, TimedOut, Failed };

    awaitable<std::optional<std::string>> connect();
    awaitable<std::optional<std::string>> request(const std::string& method, const std::string& uri,
                                                  const std::string& extraHeaders, Response& response);
    awaitable<std::optional<std::string>> read_response(Response& response);
    awaitable<std::optional<std::string>> setup_ports(const udp& protocol);
    std::optional<std::string> choose_stream(const Response& describe, MediaDescription& chosen);
    std::string request_text(const std::string& method, const std::string& uri, const std::string& extraHeaders);
    // Writes a TEARDOWN for the session's stream on the open connection, not
    // waited for (nothing before PLAY's address is known).
    void send_teardown();

    // The next datagram from the RTSP server's address (others are skipped);
    // nothing once the session ends or the socket fails (which ends it).
    awaitable<std::optional<std::size_t>> receive_from_server(udp::socket& socket, std::vector<std::uint8_t>& buffer,
                                                              const char* what);
    awaitable<void> read_rtp();
    awaitable<void> read_rtcp();
    awaitable<void> read_tcp();
    awaitable<void> keep_alive();
    awaitable<void> idle_watch();
    void spawn(awaitable<void> (Session::*member)());
    // Notes an item (a frame or an RTCP packet); false when it came too late.
    bool item_arrived(bool frame);
    void finish(Outcome outcome, std::string error);
    void arm_deadline(std::chrono::milliseconds limit);
    void disarm_deadline() { deadline_.cancel(); }
    std::string op_error(const asio::error_code& ec, const char* what) const;

    Runtime& runtime_;
    // A reference to the parameter of receiver_thread(), which outlives every session.
    const ReceiverParams& params_;
    tcp::resolver resolver_;
    tcp::socket tcp_;
    udp::socket rtp_, rtcp_;
    asio::steady_timer deadline_, idle_, keepAlive_, done_;
    // Tells a time-out apart from other failures, since the deadline ends an operation by closing
    // the socket under it.
    bool deadlineExpired_ = false;
    std::string buffer_; // bytes read from the server and not yet used
    std::uint32_t cseq_ = 0;
    std::optional<Challenge> challenge_;
    std::uint32_t nonceCount_ = 0;
    std::string cnonce_;
    // Empty until SETUP is answered; from then on request_text() adds the Session header to each
    // request.
    std::optional<SessionHeader> session_;
    asio::ip::address server_;
    std::unique_ptr<rtp::Depacketizer> depay_;
    rtp::InOrderParser parser_;
    std::uint8_t payloadType_ = 0;
    Clock::time_point lastFrame_;
    Outcome outcome_ = Outcome::None;
    std::string error_;
    // Child coroutines still running; run() must not return while it is above zero, because they
    // use this object.
    int children_ = 0;
    bool playing_ = false;
    std::string teardownUri_; // where PLAY and TEARDOWN go, once the server made a session
};

std::string Session::op_error(const asio::error_code& ec, const char* what) const {
    // Checked first: after a deadline, ec only tells that the operation was aborted or the socket
    // closed.
    if (deadlineExpired_) {
        return std::string(what) + " timed out";
    }
    if (ec == asio::error::eof) {
        return "EOF";
    }
    return std::string(what) + ": " + ec.message();
}

void Session::arm_deadline(std::chrono::milliseconds limit) {
    deadlineExpired_ = false;
    deadline_.expires_after(limit);
    // The handler touches the session only when the wait ran out. A cancelled wait, including one
    // cancelled by the timer's destructor, may be delivered after the Session is gone.
    deadline_.async_wait([this](const asio::error_code& ec) {
        if (!ec) {
            deadlineExpired_ = true;
            resolver_.cancel();
            asio::error_code ignored;
            tcp_.close(ignored);
        }
    });
}

// Returns nullopt both on success and on a stop, as request() does, so callers must check
// runtime_.stopping as well.
awaitable<std::optional<std::string>> Session::connect() {
    asio::error_code ec;
    arm_deadline(params_.timings.connect);
    const auto endpoints =
        co_await resolver_.async_resolve(params_.url.host, std::to_string(params_.url.port), kRedirect(ec));
    if (runtime_.stopping) {
        co_return std::nullopt;
    }
    // The deadline may have passed although the lookup itself reported success, so both are
    // checked.
    if (ec || deadlineExpired_) {
        disarm_deadline();
        co_return deadlineExpired_ ? std::string("host lookup timed out") : "host lookup failed: " + ec.message();
    }
    // Tries the resolved addresses in turn, still under the deadline armed before the lookup: with
    // a 5000 ms limit and a lookup of 3000 ms, 2000 ms remain for connecting.
    co_await asio::async_connect(tcp_, endpoints, kRedirect(ec));
    disarm_deadline();
    if (runtime_.stopping) {
        co_return std::nullopt;
    }
    if (ec) {
        co_return op_error(ec, "connect");
    }
    // The address that really accepted the connection, which may be any of those resolved. It
    // picks the UDP protocol later and filters incoming datagrams.
    server_ = tcp_.remote_endpoint(ec).address();
    if (ec) {
        co_return "connect: " + ec.message();
    }
    asio::ip::tcp::no_delay noDelay(true);
    tcp_.set_option(noDelay, ec);
    co_return std::nullopt;
}

// Builds the text for one sending. Each call uses up a CSeq and, with authentication, a nonce
// count, so a repeated request must be built anew. Every line in extraHeaders must bring its own
// line end; the last "\r\n" is the empty line that closes the head.
std::string Session::request_text(const std::string& method, const std::string& uri,
                                  const std::string& extraHeaders) {
    std::string text = method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) +
                       "\r\nUser-Agent: Kavo\r\n";
    // A Digest answer is computed over method and URI, so both must be the same strings as in the
    // request line.
    if (challenge_ && params_.credentials) {
        text += "Authorization: " +
                authorization(*challenge_, *params_.credentials, method, uri, ++nonceCount_, cnonce_) + "\r\n";
    }
    if (session_) {
        text += "Session: " + session_->id + "\r\n";
    }
    return text + extraHeaders + "\r\n";
}

void Session::send_teardown() {
    // The URI is set just before PLAY is sent; until then there is nothing to address a TEARDOWN
    // to.
    if (teardownUri_.empty() || !tcp_.is_open()) {
        return;
    }
    const std::string teardown = request_text("TEARDOWN", teardownUri_, "");
    asio::error_code ignored;
    // A synchronous write, because the callers close or destroy the socket right afterwards. Its
    // result is ignored, as the session is over in any case.
    tcp_.write_some(asio::buffer(teardown), ignored);
}

// Takes one response from the connection. Bytes read past it stay in buffer_ for the next call, so
// only one coroutine may read at a time.
awaitable<std::optional<std::string>> Session::read_response(Response& response) {
    asio::error_code ec;
    // The read may fetch part or all of the body along with the head, so the limit covers both: 16
    // KiB + 64 KiB = 81920 bytes.
    const std::size_t headEnd = co_await asio::async_read_until(
        tcp_, asio::dynamic_buffer(buffer_, kMaxHeaderBytes + kMaxBodyBytes), "\r\n\r\n", kRedirect(ec));
    // Asio reports not_found when the buffer is full and holds no empty line.
    if (ec == asio::error::not_found) {
        co_return std::string("RTSP response header too large");
    }
    if (ec) {
        co_return op_error(ec, "RTSP response");
    }
    HeadResult head = parse_response_head(std::string_view(buffer_).substr(0, headEnd));
    if (!head.head) {
        co_return head.error;
    }
    // With a head of 200 bytes and a content length of 300 the total is 500; if 450 bytes are
    // already buffered, the next read waits for exactly 50.
    const std::size_t total = headEnd + head.head->contentLength;
    if (buffer_.size() < total) {
        co_await asio::async_read(tcp_, asio::dynamic_buffer(buffer_), asio::transfer_exactly(total - buffer_.size()),
                                  kRedirect(ec));
        if (ec) {
            co_return op_error(ec, "RTSP response");
        }
    }
    response = std::move(head.head->response);
    response.body = buffer_.substr(headEnd, total - headEnd);
    // Removes only this response; the start of a following one may already be behind it.
    buffer_.erase(0, total);
    co_return std::nullopt;
}

// Sends a request and waits for its answer, with a fresh deadline for each sending. A 401 is
// answered once with credentials; the challenge is kept, so later requests carry the Authorization
// header from the start.
awaitable<std::optional<std::string>> Session::request(const std::string& method, const std::string& uri,
                                                       const std::string& extraHeaders, Response& response) {
    bool answeredChallenge = false;
    while (true) {
        const std::string text = request_text(method, uri, extraHeaders);
        asio::error_code ec;
        arm_deadline(params_.timings.request);
        co_await asio::async_write(tcp_, asio::buffer(text), kRedirect(ec));
        std::optional<std::string> error;
        if (ec) {
            error = op_error(ec, method.c_str());
        } else {
            error = co_await read_response(response);
            // Names the request instead of the generic text from read_response(), giving for
            // example "DESCRIBE timed out".
            if (error && deadlineExpired_) {
                error = method + " timed out";
            }
        }
        disarm_deadline();
        if (runtime_.stopping) {
            co_return std::nullopt;
        }
        if (error) {
            co_return error;
        }
        // A second 401 for the same request falls through to the status check, so wrong
        // credentials end in an error and not in an endless loop.
        if (response.status == 401 && params_.credentials && !answeredChallenge) {
            challenge_ = parse_challenge(response.headers_named("www-authenticate"));
            if (challenge_) {
                answeredChallenge = true;
                continue;
            }
        }
        if (response.status != 200) {
            co_return method + " failed: " + std::to_string(response.status) + " " + response.reason;
        }
        co_return std::nullopt;
    }
}

// Takes the first stream in SDP order whose encoding is the requested one. H.264 is accepted only
// under "video", JPEG under "video" or "image"; a supported but unwanted codec is passed over
// without a log line.
std::optional<std::string> Session::choose_stream(const Response& describe, MediaDescription& chosen) {
    const SdpResult sdp = parse_sdp(describe.body);
    if (!sdp.error.empty()) {
        return sdp.error;
    }
    const std::string wanted = params_.h264 ? "h264" : "jpeg";
    for (const MediaDescription& media : sdp.media) {
        bool take = false;
        if (media.media == "video") {
            if (media.encoding == "h264" || media.encoding == "jpeg") {
                take = media.encoding == wanted;
            } else {
                KAVO_MODULE_LOG(info, kTag, "Ignoring %s video stream because it's unsupported", media.encoding.c_str());
            }
        } else if (media.media == "image") {
            if (media.encoding == "jpeg") {
                take = wanted == "jpeg";
            } else {
                KAVO_MODULE_LOG(info, kTag, "Ignoring %s image stream because it's unsupported", media.encoding.c_str());
            }
        }
        if (take) {
            chosen = media;
            return std::nullopt;
        }
    }
    return "No compatible video stream was found. Are you using the correct codec?";
}

awaitable<std::optional<std::string>> Session::setup_ports(const udp& protocol) {
    // An even RTP port and the odd one above it for RTCP (RFC 3550 11).
    for (int attempt = 0; attempt < 16; ++attempt) {
        asio::error_code ec;
        // Assigning new sockets closes those of the previous attempt, which frees their ports.
        rtp_ = udp::socket(runtime_.io);
        rtcp_ = udp::socket(runtime_.io);
        rtp_.open(protocol, ec);
        if (!ec) {
            // Port 0 lets the system choose. If it picks 50001, the attempt is dropped; with
            // 50002, RTCP is bound to 50003.
            rtp_.bind(udp::endpoint(protocol, 0), ec);
        }
        if (ec) {
            co_return "RTP socket: " + ec.message();
        }
        std::uint16_t port = rtp_.local_endpoint(ec).port();
        if (port % 2 != 0 || port == 65534) {
            continue;
        }
        rtcp_.open(protocol, ec);
        if (!ec) {
            rtcp_.bind(udp::endpoint(protocol, static_cast<std::uint16_t>(port + 1)), ec);
        }
        if (!ec) {
            asio::socket_base::receive_buffer_size size(10'485'760);
            // A failure here is ignored: the stream also works with a smaller buffer, and the
            // system may grant less than asked.
            rtp_.set_option(size, ec);
            co_return std::nullopt;
        }
    }
    co_return std::string("no free RTP/RTCP port pair");
}

// Runs the steps in the order the protocol needs: DESCRIBE gives the stream, the UDP ports must be
// bound before SETUP announces them, and SETUP gives the session that PLAY needs. After each
// network step a stop takes precedence over an error, because aborting a step makes it fail.
awaitable<std::optional<std::string>> Session::run() {
    if (std::optional<std::string> error = co_await connect(); error || runtime_.stopping) {
        co_return runtime_.stopping ? std::nullopt : error;
    }
    const std::string& url = params_.url.requestUri;
    Response describe;
    if (std::optional<std::string> error = co_await request("DESCRIBE", url, "Accept: application/sdp\r\n", describe);
        error || runtime_.stopping) {
        co_return runtime_.stopping ? std::nullopt : error;
    }
    MediaDescription media;
    if (std::optional<std::string> error = choose_stream(describe, media)) {
        co_return error;
    }
    const std::string base =
        describe.header("content-base").value_or(describe.header("content-location").value_or(url));
    const std::string control = resolve_control(base, media.control);
    // The sockets use the server's address family, so that sender addresses compare equal to
    // server_.
    if (std::optional<std::string> error = co_await setup_ports(server_.is_v6() ? udp::v6() : udp::v4())) {
        co_return error;
    }
    asio::error_code ec;
    const std::uint16_t clientPort = rtp_.local_endpoint(ec).port();
    Response setup;
    const std::string transport = "Transport: RTP/AVP;unicast;client_port=" + std::to_string(clientPort) + "-" +
                                  std::to_string(clientPort + 1) + "\r\n";
    if (std::optional<std::string> error = co_await request("SETUP", control, transport, setup);
        error || runtime_.stopping) {
        co_return runtime_.stopping ? std::nullopt : error;
    }
    const std::optional<std::string> sessionText = setup.header("session");
    session_ = sessionText ? parse_session(*sessionText) : std::nullopt;
    const std::optional<std::string> transportText = setup.header("transport");
    const std::optional<TransportReply> reply = transportText ? parse_transport(*transportText) : std::nullopt;
    if (!session_ || !reply) {
        co_return std::string("SETUP response without a usable Session or Transport header");
    }
    // The source the server announced is the stream: a datagram from its
    // address with another SSRC is refused, never taken as a new source.
    parser_ = rtp::InOrderParser{};
    if (reply->ssrc) {
        parser_.expect_ssrc(*reply->ssrc);
    }
    // The depacketizer must exist before read_rtp is spawned, which uses it without a check.
    depay_ = rtp::make_depacketizer(media.encoding);
    payloadType_ = media.payloadType;
    Response play;
    // PLAY goes to Content-Base if the server sent one, else to the request URL; Content-Location,
    // which served to resolve the stream's control, is not used here.
    const std::string playUri = describe.header("content-base") ? base : url;
    // Set before PLAY is awaited, so that abort() can end the server's session during that wait.
    teardownUri_ = playUri;
    if (std::optional<std::string> error = co_await request("PLAY", playUri, "Range: npt=0.000-\r\n", play);
        error || runtime_.stopping) {
        co_return runtime_.stopping ? std::nullopt : error;
    }

    // Playing.
    playing_ = true;
    // The idle limit counts from the answer to PLAY; without this the first item would be measured
    // against the clock's epoch and count as too late.
    lastFrame_ = Clock::now();
    spawn(&Session::read_rtp);
    spawn(&Session::read_rtcp);
    spawn(&Session::read_tcp);
    spawn(&Session::keep_alive);
    spawn(&Session::idle_watch);
    // Waits for an outcome and for all children. done_ never expires by itself: finish() and the
    // last child cancel it, and the loop then checks again. Nothing suspends between check and
    // wait, so no wake-up is lost.
    while (outcome_ == Outcome::None || children_ > 0) {
        done_.expires_at(Clock::time_point::max());
        co_await done_.async_wait(kRedirect(ec));
    }
    // A failed session ends without a TEARDOWN.
    if (outcome_ == Outcome::Failed) {
        co_return error_;
    }
    // Stopped or idle: TEARDOWN is sent and not waited for.
    send_teardown();
    if (outcome_ == Outcome::TimedOut) {
        co_return std::string("RTSP connection timed out");
    }
    co_return std::nullopt;
}

void Session::spawn(awaitable<void> (Session::*member)()) {
    ++children_;
    // The completion handler uses this object, which holds because run() waits for children_ to
    // reach zero.
    asio::co_spawn(runtime_.io, (this->*member)(), [this](std::exception_ptr) {
        if (--children_ == 0) {
            done_.cancel();
        }
    });
}

// The first outcome wins and later calls do nothing, so errors caused by the closing below cannot
// replace the real reason.
void Session::finish(Outcome outcome, std::string error) {
    if (outcome_ != Outcome::None) {
        return;
    }
    outcome_ = outcome;
    error_ = std::move(error);
    asio::error_code ignored;
    rtp_.close(ignored);
    rtcp_.close(ignored);
    // Cancelled and not closed, unlike the UDP sockets: run() still writes the TEARDOWN on this
    // connection.
    tcp_.cancel(ignored);
    idle_.cancel();
    keepAlive_.cancel();
    done_.cancel();
}

bool Session::item_arrived(bool frame) {
    const Clock::time_point now = Clock::now();
    // Measured from the last frame, as RTCP does not move lastFrame_. With a limit of 5000 ms and
    // a frame at 0 s, an RTCP packet at 4 s postpones the timer to 9 s, but another at 6 s ends
    // the session.
    if (now - lastFrame_ > params_.timings.idle) {
        finish(Outcome::TimedOut, {});
        return false;
    }
    if (frame) {
        lastFrame_ = now;
    }
    idle_.expires_after(params_.timings.idle); // cancels the pending wait, which re-arms
    return true;
}

awaitable<void> Session::idle_watch() {
    idle_.expires_after(params_.timings.idle);
    while (outcome_ == Outcome::None) {
        asio::error_code ec;
        co_await idle_.async_wait(kRedirect(ec));
        // A wait that completed successfully may already be queued when item_arrived() moves the
        // expiry; the time is compared again so that this does not end a live stream.
        if (!ec && outcome_ == Outcome::None && idle_.expiry() <= Clock::now()) {
            finish(Outcome::TimedOut, {});
        }
    }
}

awaitable<std::optional<std::size_t>> Session::receive_from_server(udp::socket& socket,
                                                                   std::vector<std::uint8_t>& buffer,
                                                                   const char* what) {
    udp::endpoint from;
    while (outcome_ == Outcome::None) {
        asio::error_code ec;
        const std::size_t n = co_await socket.async_receive_from(asio::buffer(buffer), from, kRedirect(ec));
        // finish() may have run during the wait, and its closing of the socket must not be
        // reported as a failure.
        if (outcome_ != Outcome::None) {
            break;
        }
        if (ec == asio::error::connection_refused) {
            continue; // an ICMP report of an earlier send
        }
        if (ec) {
            finish(Outcome::Failed, what + ec.message());
            break;
        }
        // Only the address is compared, not the port.
        if (from.address() == server_) {
            co_return n;
        }
    }
    co_return std::nullopt;
}

awaitable<void> Session::read_rtp() {
    // Larger than any UDP payload, so no datagram is cut off.
    std::vector<std::uint8_t> buffer(65536);
    while (true) {
        const std::optional<std::size_t> n = co_await receive_from_server(rtp_, buffer, "RTP socket: ");
        if (!n) {
            break;
        }
        const rtp::InOrderParser::Item item = parser_.parse(std::span<const std::uint8_t>(buffer.data(), *n));
        if (item.outcome == rtp::InOrderParser::Outcome::Error) {
            KAVO_MODULE_LOG(debug, kTag, "Failed to parse packet as RTP: %s", rtp::parse_error_text(item.error));
            if (!parser_.pinned()) {
                parser_.reset(); // an unannounced source may change; an announced one stays
            }
            continue;
        }
        // Packets of another payload type never reach the depacketizer, which was made for the
        // chosen stream's encoding.
        if (item.outcome == rtp::InOrderParser::Outcome::Nothing || item.packet.payload_type != payloadType_) {
            continue;
        }
        // A push error is only logged; the pull below still runs and the session goes on.
        if (const char* error = depay_->push(item.packet)) {
            KAVO_MODULE_LOG(debug, kTag, "Failed to push to depacketizer: %s", error);
        }
        while (std::optional<std::span<const std::uint8_t>> frame = depay_->pull()) {
            // This leaves only the inner loop; the outer one ends because receive_from_server()
            // returns nothing once an outcome is set.
            if (!item_arrived(true)) {
                break;
            }
            // Called directly on the runtime thread, so a slow callback holds up the sockets, the
            // timers and a stop.
            params_.callback(params_.user, frame->data(), static_cast<std::uint32_t>(frame->size()));
        }
    }
}

awaitable<void> Session::read_rtcp() {
    std::vector<std::uint8_t> buffer(2048);
    while (true) {
        const std::optional<std::size_t> received = co_await receive_from_server(rtcp_, buffer, "RTCP socket: ");
        if (!received) {
            break;
        }
        const std::size_t n = *received;
        // Skips what is too short or lacks version 2 in its top two bits, so that such datagrams
        // do not postpone the idle limit.
        if (n < 8 || (buffer[0] >> 6) != 2) {
            continue;
        }
        if (!item_arrived(false)) {
            break;
        }
        // A compound packet: walk it for a BYE, which ends the stream.
        for (std::size_t at = 0; at + 4 <= n;) {
            if (buffer[at + 1] == kRtcpBye) {
                finish(Outcome::Failed, "EOF");
                break;
            }
            // The length field counts 32-bit words less one: a value of 6 means 4 * (6 + 1) = 28
            // bytes. Even 0 moves on by 4, so the walk always ends.
            at += 4 * (static_cast<std::size_t>(buffer[at + 2] << 8 | buffer[at + 3]) + 1);
        }
    }
}

// The only reader of the connection while playing. It also notices when the server closes it,
// which ends the session with "EOF".
awaitable<void> Session::read_tcp() {
    while (outcome_ == Outcome::None) {
        Response response;
        std::optional<std::string> error = co_await read_response(response);
        if (outcome_ != Outcome::None) {
            break;
        }
        if (error) {
            finish(Outcome::Failed, *error);
            break;
        }
        // Keep-alive answers; anything but success is worth a line.
        if (response.status != 200) {
            KAVO_MODULE_LOG(debug, kTag, "keep-alive answered %d", response.status);
        }
    }
}

awaitable<void> Session::keep_alive() {
    // Half the server's time-out, but at least a second: 60 s gives 30000 ms, and 1 s gives 1000
    // ms instead of 500.
    const std::chrono::milliseconds interval = std::max<std::chrono::milliseconds>(
        std::chrono::milliseconds(1000), std::chrono::milliseconds(session_->timeoutSeconds * 1000ull / 2));
    while (outcome_ == Outcome::None) {
        asio::error_code ec;
        keepAlive_.expires_after(interval);
        co_await keepAlive_.async_wait(kRedirect(ec));
        if (outcome_ != Outcome::None) {
            break;
        }
        const std::string text = request_text("OPTIONS", params_.url.requestUri, "");
        // Only written here; read_tcp() takes the answer. No other coroutine writes while playing,
        // and the TEARDOWN waits until this one has ended, so requests do not mix.
        co_await asio::async_write(tcp_, asio::buffer(text), kRedirect(ec));
        if (ec && outcome_ == Outcome::None) {
            finish(Outcome::Failed, "keep-alive: " + ec.message());
        }
    }
}

awaitable<void> run_receiver(Runtime& runtime, const ReceiverParams& params) {
    while (!runtime.stopping) {
        std::optional<std::string> error;
        {
            // The scope destroys the session before the retry wait, which closes its sockets and
            // clears runtime.session.
            Session session(runtime, params);
            error = co_await session.run();
        }
        // run() returns no error only after a stop, so every other end leads to a retry.
        if (!error || runtime.stopping) {
            break;
        }
        KAVO_MODULE_LOG(error, kTag, "RTSP client error: %s", error->c_str());
        asio::error_code ec;
        runtime.retryTimer.expires_after(params.timings.retry);
        co_await runtime.retryTimer.async_wait(kRedirect(ec));
    }
}

} // namespace

void receiver_thread(ReceiverParams params, std::shared_ptr<StopSignal> stop) {
    net::link::name_current_thread(kThreadRuntime);
    Runtime runtime;
    // The action runs on the thread that fires the signal, so it only posts; the state is touched
    // on the runtime thread. If the signal fired earlier, watch() runs the action at once and the
    // post waits for io.run().
    stop->watch([&runtime] {
        asio::post(runtime.io, [&runtime] {
            // Set before anything is cancelled, since the coroutines that wake up read it to tell
            // a stop from a failure.
            runtime.stopping = true;
            runtime.retryTimer.cancel();
            if (runtime.session != nullptr) {
                runtime.session->abort();
            }
        });
    });
    asio::co_spawn(runtime.io, run_receiver(runtime, params), asio::detached);
    // Returns once the retry loop has ended and no work is left.
    runtime.io.run();
    // The action refers to the local runtime, so it must be removed before the runtime is
    // destroyed; the call waits for a fire() in progress.
    stop->unwatch();
}

} // namespace video::rtsp
