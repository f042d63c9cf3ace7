// The RTSP receiver against GStreamer's RTSP server (a test program) and a
// scripted server on loopback that answers as told: stream choice, idle and
// ended sessions, hostile answers, stops in every state.
#include <gtest/gtest.h>

#include <atomic>

#include "net/relay/loopback_port.h"
#include "net/video/rtsp_message.h"
#include "net/video/rtsp_receiver.h"
#include "video_test_support.h"

namespace video::test {
namespace {

// Runs receivers on loopback and judges them from outside: by the frames their callback stored,
// the log lines recorded and, for the scripted server, the requests it saw. Receivers work in the
// background, so the tests poll with eventually() and compare log counts with a number taken
// beforehand, as the recorder is shared between tests. TestServer supplies real encoded video from
// a child process; ScriptedServer supplies exact protocol answers while the test itself sends the
// RTP and RTCP packets. The last two tests mostly call the URL and authentication functions
// directly. This constant touches the recorder at start-up, ahead of the tests.
[[maybe_unused]] const bool kLogRecorded = (LogRecorder::instance(), true);

// Limits of two seconds or less keep the tests that sit through several timeouts and retries
// short. StopsInEveryState fills the same four fields with a minute each for the opposite reason.
constexpr rtsp::Timings kFast{std::chrono::milliseconds(600), std::chrono::milliseconds(200),
                              std::chrono::milliseconds(2000), std::chrono::milliseconds(1500)};

// Owns the handle. The destructor body runs before the members are destroyed, so frames, the
// callback's target, still exists while receiver_free() runs.
struct Receiver {
    RtspReceiver* handle = rtsp::receiver_new();
    Frames frames;
    explicit Receiver(const rtsp::Timings& timings = kFast) { rtsp::receiver_set_timings(handle, timings); }
    ~Receiver() { rtsp::receiver_free(handle); }
    // Passes the address of frames as the callback's context, so this object must stay in place
    // while the receiver runs. The three text pointers may belong to temporaries of the calling
    // expression, so nothing may rely on them after the call returns.
    bool start(const std::string& url, bool h264, const std::string& user = "", const std::string& pass = "") {
        return rtsp::receiver_start(handle, &Frames::callback, &frames, url.c_str(), user.c_str(), pass.c_str(), h264);
    }
};

// ---- GStreamer's RTSP server ----
class TestServer {
public:
    // Starts the server program with the port, the pipeline and, if given, the scheme, user name
    // and password as further arguments. A failed start does not throw here: port() stays 0, which
    // is why the tests assert on it before they use url().
    TestServer(const std::string& name, const std::string& launch, std::vector<std::string> auth = {},
               std::uint16_t port = 0)
        : dir_(temp_dir(name)) {
        std::vector<std::string> args = {KAVO_TEST_RTSP_SERVER, std::to_string(port), launch};
        args.insert(args.end(), auth.begin(), auth.end());
        child_ = std::make_unique<Child>(args, dir_ + "/server.txt");
        // Waits for a whole line, not just for some output, so that a half-written port number is
        // never parsed.
        eventually([&] { return child_->out().find('\n') != std::string::npos; });
        const std::string out = child_->out();
        // With "PORT 8554" and a newline, substr(5) starts at the 8 and stoi stops at the newline,
        // giving 8554. Other output leaves port_ at 0.
        if (out.rfind("PORT ", 0) == 0) {
            port_ = static_cast<std::uint16_t>(std::stoi(out.substr(5)));
        }
    }
    std::uint16_t port() const { return port_; }
    std::string url() const { return "127.0.0.1:" + std::to_string(port_) + "/test"; }
    // Ends the process but keeps the object, so its port can be taken over by a second server
    // while this one still exists.
    void kill() { child_->kill(); }

private:
    std::string dir_;
    std::unique_ptr<Child> child_;
    std::uint16_t port_ = 0;
};

// A receiver may join at any moment, so the stream must become decodable soon: key-int-max=15
// gives a key frame at least every 15 frames, half a second at 30 frames a second, and
// config-interval=-1 repeats the parameter sets with each of them. The server library finds the
// payloader by the name pay0.
const std::string kH264Launch =
    "( videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 ! "
    "x264enc tune=zerolatency key-int-max=15 ! rtph264pay name=pay0 pt=96 config-interval=-1 )";
// Payload type 26 is the fixed RTP number for JPEG, so the stream can be recognised without an
// rtpmap line.
const std::string kJpegLaunch =
    "( videotestsrc is-live=true ! video/x-raw,width=320,height=240,format=I420,framerate=30/1 ! jpegenc ! "
    "rtpjpegpay name=pay0 pt=26 )";

// Gray output has one byte per pixel, so a single 320x240 picture is exactly 76800 bytes. A
// decoder error, a missing picture or another size all give false.
bool decodes_to_320x240(const Bytes& frame, const std::string& dir, const char* format) {
    const std::string in = dir + "/frame." + format;
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    Child decode({"ffmpeg", "-loglevel", "error", "-y", "-f", format, "-i", in, "-frames:v", "1", "-f", "rawvideo",
                  "-pix_fmt", "gray", dir + "/frame.raw"},
                 dir + "/decode.txt");
    return decode.wait(60s) == 0 && read_file(dir + "/frame.raw").size() == 320u * 240u;
}

TEST(RtspReceiver, PlaysH264AndJpegFromTheServer) {
    struct Case {
        const char* name;
        std::string launch;
        bool h264;
        const char* format;
    };
    for (const Case& c : {Case{"h264", kH264Launch, true, "h264"}, Case{"mjpeg", kJpegLaunch, false, "mjpeg"}}) {
        TestServer server(std::string("play_") + c.name, c.launch);
        ASSERT_NE(server.port(), 0) << c.name;
        Receiver receiver;
        ASSERT_TRUE(receiver.start(server.url(), c.h264)) << c.name;
        ASSERT_TRUE(eventually([&] { return receiver.frames.count() >= 20; }))
            << c.name << ": waited for 20 frames\n" << LogRecorder::instance().all();
        rtsp::receiver_stop(receiver.handle);
        const std::vector<Bytes> frames = receiver.frames.copy();
        // An H.264 stream needs its parameter sets and a key frame first: join the first frames.
        Bytes stream;
        // Only H.264 needs the joined stream; for JPEG the loop ends after one frame and its
        // result is not used below.
        for (std::size_t i = 0; i < frames.size(); ++i) {
            stream.insert(stream.end(), frames[i].begin(), frames[i].end());
            if (!c.h264) {
                break;
            }
        }
        // JPEG frames are complete pictures, so the last one is decoded by itself, which also
        // shows that the stream was still intact after the first 20 or so frames.
        EXPECT_TRUE(decodes_to_320x240(c.h264 ? stream : frames.back(), temp_dir(std::string("decode_") + c.name),
                                       c.format))
            << c.name;
    }
}

TEST(RtspReceiver, BasicAndDigestAuthentication) {
    LogRecorder& log = LogRecorder::instance();
    for (const char* scheme : {"basic", "digest"}) {
        // The same three values reach the server as its scheme, user name and password, so the two
        // loop passes differ just in the kind of challenge the receiver must answer.
        TestServer server(std::string("auth_") + scheme, kH264Launch, {scheme, "alice", "s3cret"});
        ASSERT_NE(server.port(), 0);
        {
            Receiver good;
            ASSERT_TRUE(good.start(server.url(), true, "alice", "s3cret"));
            EXPECT_TRUE(eventually([&] { return good.frames.count() >= 5; })) << scheme << ": right credentials play";
        }
        // Read after the good receiver has been freed at the end of its scope, so errors it may
        // have logged are not counted against the wrong password.
        const int before = log.count("RTSP client error: ");
        Receiver wrong;
        ASSERT_TRUE(wrong.start(server.url(), true, "alice", "wrong"));
        // One new line would show the refusal alone; the second shows that the receiver tried
        // again after it.
        EXPECT_TRUE(eventually([&] { return log.count("RTSP client error: ") >= before + 2; }))
            << scheme << ": each retry logs the refusal";
        EXPECT_EQ(wrong.frames.count(), 0u);
        EXPECT_EQ(log.all().find("s3cret"), std::string::npos) << "a password never reaches the log";
        // The needle is the bare password, so a log line that held the word "wrong" for another
        // reason would fail this check too.
        EXPECT_EQ(log.all().find("wrong"), std::string::npos);
    }
    // Credentials in the URL are percent-decoded: "p%40ss%3Aw" is the password "p@ss:w".
    TestServer server("auth_url", kH264Launch, {"digest", "alice", "p@ss:w"});
    ASSERT_NE(server.port(), 0);
    Receiver fromUrl;
    ASSERT_TRUE(fromUrl.start("rtsp://alice:p%40ss%3Aw@" + server.url(), true));
    EXPECT_TRUE(eventually([&] { return fromUrl.frames.count() >= 5; })) << "encoded credentials play";
    // Splitting at ':' and '@' has to come before decoding. Decoded first, the text would read "a
    // b:p@ss:@h/x", and the '@' inside the password could be taken for the end of the credentials.
    EXPECT_EQ(rtsp::normalise_url("rtsp://a%20b:p%40ss%3A@h/x").url->userInfo->username, "a b");
    EXPECT_EQ(rtsp::normalise_url("rtsp://a%20b:p%40ss%3A@h/x").url->userInfo->password, "p@ss:");
}

// The server goes away and comes back on the same port: the receiver keeps
// retrying and plays again. The port is one reserved for this process (no
// other test's, nor one the system hands out meanwhile).
TEST(RtspReceiver, RetriesUntilTheServerIsBack) {
    LogRecorder& log = LogRecorder::instance();
    const auto port = static_cast<std::uint16_t>(net::relay::free_loopback_port(SOCK_STREAM));
    ASSERT_NE(port, 0);
    auto server = std::make_unique<TestServer>("restart1", kH264Launch, std::vector<std::string>{}, port);
    // Proves that the server really took the requested port; on another one the restart below
    // would test nothing.
    ASSERT_EQ(server->port(), port);
    Receiver receiver;
    ASSERT_TRUE(receiver.start(server->url(), true));
    ASSERT_TRUE(eventually([&] { return receiver.frames.count() >= 5; }));
    const int errors = log.count("RTSP client error: ");
    server->kill();
    ASSERT_TRUE(eventually([&] { return log.count("RTSP client error: ") >= errors + 2; }))
        << "failed attempts are logged while the server is gone";
    // Taken after two failed attempts, when the killed server's frames are no longer arriving, so
    // the five further frames awaited below must come from the new server.
    const std::size_t before = receiver.frames.count();
    // The new server is built before the assignment destroys the old object. The old process
    // therefore had to be killed explicitly, or both would compete for the same port.
    server = std::make_unique<TestServer>("restart2", kH264Launch, std::vector<std::string>{}, port);
    ASSERT_EQ(server->port(), port);
    EXPECT_TRUE(eventually([&] { return receiver.frames.count() >= before + 5; })) << "plays again";
    EXPECT_TRUE(rtsp::receiver_is_running(receiver.handle));
}

// ---- A scripted server: answers each request by the handler's text ----
class ScriptedServer {
public:
    // Gets the method and the request text; returns the raw answer (empty: none).
    using Handler = std::function<std::string(const std::string& method, const std::string& request, int cseq)>;
    // Binds to port 0, so the system picks a free port, and getsockname() then reads which one.
    // Once the constructor returns, url() is valid and connections are queued even if the thread
    // has not reached accept yet.
    explicit ScriptedServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(listener_, 8);
        // Started last, because serve() uses the listening socket at once and the port is written
        // without a lock.
        thread_ = std::thread([this] { serve(); });
    }
    // The shutdown makes a blocked accept return an error, and the socket is closed after the join
    // so that the thread never works on a reused descriptor. It does not wake a recv on an
    // accepted connection: the client has to close that one first. The tests therefore declare the
    // Receiver after the server, so it is destroyed earlier.
    ~ScriptedServer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/cam"; }
    // Counts requests received, not answered: a request is recorded before its handler runs. A
    // test that sees PLAY counted cannot assume that the client has the answer yet.
    int count(const std::string& method) {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const std::string& m : methods_) {
            n += m == method ? 1 : 0;
        }
        return n;
    }
    // Returns a copy, so callers need no lock. A method not seen so far gives an empty string.
    std::string lastRequest(const std::string& method) {
        std::lock_guard lock(mutex_);
        return last_[method];
    }
    // The client's RTP port from its last SETUP.
    std::uint16_t clientPort() {
        // With "client_port=5004-5005", adding 12 skips the name and the equals sign, and stoi
        // stops at the hyphen, giving 5004. Before the first SETUP the result is 0.
        const std::string setup = lastRequest("SETUP");
        const std::size_t at = setup.find("client_port=");
        return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoi(setup.substr(at + 12)));
    }

private:
    // Serves one connection at a time on a single thread; a further client waits in the listen
    // queue until the current connection ends. Requests are taken to have no body, so bytes after
    // the blank line count as the start of the next request.
    void serve() {
        while (!stop_) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // The destructor's shutdown ends up here and lets the thread finish.
            if (fd < 0) {
                return;
            }
            std::string buffer;
            char chunk[4096];
            bool open = true;
            while (open && !stop_) {
                // A request may arrive in pieces or together with the next one, so the buffer is
                // searched before more is read and the remainder is kept for the next round.
                const std::size_t end = buffer.find("\r\n\r\n");
                if (end == std::string::npos) {
                    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
                    if (n <= 0) {
                        break;
                    }
                    buffer.append(chunk, static_cast<std::size_t>(n));
                    continue;
                }
                const std::string request = buffer.substr(0, end + 4);
                buffer.erase(0, end + 4);
                const std::string method = request.substr(0, request.find(' '));
                const std::size_t at = request.find("CSeq: ");
                // The number is passed to the handler because an answer must repeat it; a request
                // without the header gives 0.
                const int cseq = at == std::string::npos ? 0 : std::stoi(request.substr(at + 6));
                {
                    // Recorded before the handler runs, so requests that get no answer or a closed
                    // connection are visible to the tests as well. The lock is released again
                    // before the handler is called.
                    std::lock_guard lock(mutex_);
                    methods_.push_back(method);
                    last_[method] = request;
                }
                const std::string answer = handler_(method, request, cseq);
                // The word CLOSE as the whole answer hangs up without a reply. An empty answer
                // sends nothing and keeps the connection open, which leaves the client waiting.
                if (answer == "CLOSE") {
                    open = false;
                } else if (!answer.empty()) {
                    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
            }
            ::close(fd);
        }
    }

    Handler handler_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Atomic because the destructor sets it on the test's thread while serve() reads it in both
    // loops.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards methods_ and last_, which the server thread fills while a test reads them. The
    // handler, the listening socket's number and the port are set before the thread starts and
    // need no lock.
    std::mutex mutex_;
    std::vector<std::string> methods_;
    std::map<std::string, std::string> last_;
};

// Each line passed in headers must bring its own CRLF, because the blank line that ends the head
// follows directly. A body gets its Content-Length from its real size; without one, no length is
// sent.
std::string ok(int cseq, const std::string& headers = "", const std::string& body = "") {
    return "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n" + headers +
           (body.empty() ? "" : "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\n") +
           "\r\n" + body;
}

// Supplies the session lines that precede the media part. The text is appended as it is, so it
// must start with an m= line and end its lines with CRLF.
std::string sdp(const std::string& media) {
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=test\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + media;
}

// The unwanted stream comes first on purpose: a receiver that simply took the first video stream
// would set up track1.
const std::string kH265ThenH264 = sdp("m=video 0 RTP/AVP 97\r\na=rtpmap:97 H265/90000\r\na=control:track1\r\n"
                                      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track2\r\n");

// Plays whatever SDP it is given; sends nothing.
ScriptedServer::Handler playing(const std::string& description) {
    // The description is copied into the handler, because callers often pass a temporary that is
    // gone before the first request arrives.
    return [description](const std::string& method, const std::string&, int cseq) -> std::string {
        if (method == "DESCRIBE") {
            return ok(cseq, "Content-Base: rtsp://127.0.0.1/cam/\r\n", description);
        }
        if (method == "SETUP") {
            // The client_port here is a fixed filler, not what the client asked for. Tests that
            // send packets read the real port from the request through clientPort().
            return ok(cseq, "Session: 12345678;timeout=60\r\nTransport: RTP/AVP;unicast;client_port=1-2;server_port=40000-40001\r\n");
        }
        // PLAY, TEARDOWN and whatever else the client sends get a plain 200.
        return ok(cseq);
    };
}

TEST(RtspReceiver, ChoosesTheWantedStream) {
    LogRecorder& log = LogRecorder::instance();
    {
        ScriptedServer server(playing(kH265ThenH264));
        Receiver receiver;
        ASSERT_TRUE(receiver.start(server.url(), true));
        ASSERT_TRUE(eventually([&] { return server.count("PLAY") == 1; }));
        EXPECT_EQ(server.count("SETUP"), 1);
        // The relative "track2" must be joined to Content-Base, which has no port and ends in a
        // slash, and not to the address the receiver was started with.
        EXPECT_NE(server.lastRequest("SETUP").find("rtsp://127.0.0.1/cam/track2 RTSP/1.0"), std::string::npos)
            << server.lastRequest("SETUP");
        EXPECT_NE(server.lastRequest("DESCRIBE").find("User-Agent: Kavo\r\n"), std::string::npos);
        EXPECT_GE(log.count("Ignoring h265 video stream because it's unsupported"), 1);
    }
    {
        // Offers JPEG alone to a receiver that wants H.264. Payload type 26 has no rtpmap line
        // here, so the format must be known from the number.
        ScriptedServer server(playing(sdp("m=video 0 RTP/AVP 26\r\na=control:track1\r\n")));
        Receiver receiver;
        const int before = log.count("No compatible video stream was found. Are you using the correct codec?");
        ASSERT_TRUE(receiver.start(server.url(), true));
        ASSERT_TRUE(eventually([&] {
            return log.count("No compatible video stream was found. Are you using the correct codec?") >= before + 2;
        }));
        // The refusal has to come from the description alone, before the server is asked to
        // reserve anything.
        EXPECT_EQ(server.count("SETUP"), 0);
    }
    {
        ScriptedServer server(playing(sdp("m=image 0 RTP/AVP 26\r\na=control:track1\r\n")));
        Receiver receiver;
        ASSERT_TRUE(receiver.start(server.url(), false));
        EXPECT_TRUE(eventually([&] { return server.count("PLAY") == 1; })) << "an image/jpeg stream serves JPEG";
    }
}

// Frames sent by the scripted server reach the callback; frames from another
// address (127.0.0.2) are ignored; silence ends in "RTSP connection timed
// out", a BYE in "EOF", each followed by a new attempt.
TEST(RtspReceiver, IdleAndEndedSessionsAreRetried) {
    LogRecorder& log = LogRecorder::instance();
    ScriptedServer server(playing(sdp("m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:t\r\n")));
    Receiver receiver;
    const int timeouts = log.count("RTSP client error: RTSP connection timed out");
    ASSERT_TRUE(receiver.start(server.url(), true));
    ASSERT_TRUE(eventually([&] { return server.count("PLAY") == 1; }));
    const std::uint16_t port = server.clientPort();
    ASSERT_NE(port, 0);
    // From the server's address (127.0.0.1) and from a stranger's (127.0.0.2).
    const int stranger = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // This is 127.0.0.2. The port is left at 0 for the system to choose, as the address is what
    // matters here.
    from.sin_addr.s_addr = htonl(0x7f000002);
    ASSERT_EQ(::bind(stranger, reinterpret_cast<sockaddr*>(&from), sizeof(from)), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Carries the same SSRC, 5, as the real packet and is sent first, so the sender's address is
    // what tells them apart. If it were taken, the first stored frame would end in 0xee instead of
    // 0x01.
    const Bytes foreign = rtp_packet(1, 90, 5, true, {0x65, 0xee});
    ::sendto(stranger, foreign.data(), foreign.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    ::close(stranger);
    send_udp(port, rtp_packet(2, 180, 5, true, {0x65, 0x01}));
    ASSERT_TRUE(eventually([&] { return receiver.frames.count() == 1; }));
    EXPECT_EQ(receiver.frames.copy()[0], (Bytes{0, 0, 0, 1, 0x65, 0x01}));
    ASSERT_TRUE(eventually([&] { return log.count("RTSP client error: RTSP connection timed out") > timeouts; }));
    EXPECT_TRUE(eventually([&] { return server.count("TEARDOWN") >= 1; })) << "an idle session is torn down";
    ASSERT_TRUE(eventually([&] { return server.count("PLAY") >= 2; })) << "a new attempt after the retry delay";

    // RTCP without video: the first RTCP packet later than the idle limit
    // after the last frame ends the session as timed out too.
    const int beforeRtcp = log.count("RTSP client error: RTSP connection timed out");
    // Remembered so that the BYE further down can wait for a session newer than the one about to
    // be starved.
    const int plays = server.count("PLAY");
    const Bytes senderReport = {0x80, 200, 0, 6, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0,
                                0,    0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Sends a report in each polling round, because what counts is a report that arrives after the
    // idle limit. The port is read afresh each time, since a new attempt may ask for another one;
    // RTCP uses the port after the RTP port.
    EXPECT_TRUE(eventually([&] {
        send_udp(static_cast<std::uint16_t>(server.clientPort() + 1), senderReport);
        std::this_thread::sleep_for(50ms);
        return log.count("RTSP client error: RTSP connection timed out") > beforeRtcp;
    })) << "RTCP alone keeps no session alive";

    // RTCP BYE from the server on the client's RTCP port ends the stream.
    const int eofs = log.count("RTSP client error: EOF");
    // The starved session has timed out, so the BYE must wait for the next PLAY; sent earlier, it
    // could go to the port of a session already closed.
    ASSERT_TRUE(eventually([&] { return server.count("PLAY") > plays; }));
    send_udp(static_cast<std::uint16_t>(server.clientPort() + 1), Bytes{0x81, 203, 0, 1, 0, 0, 0, 5});
    EXPECT_TRUE(eventually([&] { return log.count("RTSP client error: EOF") > eofs; }));
}

// A server that announces its SSRC in SETUP's Transport: datagrams from the
// server's own address with another SSRC are refused, before and after the
// stream's first packet; the announced stream plays on.
TEST(RtspReceiver, TheAnnouncedSsrcIsTheOnlySourceTaken) {
    ScriptedServer server([](const std::string& method, const std::string&, int cseq) -> std::string {
        if (method == "DESCRIBE") {
            return ok(cseq, "Content-Base: rtsp://127.0.0.1/cam/\r\n",
                      sdp("m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:t\r\n"));
        }
        if (method == "SETUP") {
            // The ssrc value is hexadecimal, eight digits for 32 bits, so 00000005 matches the
            // packets sent below with SSRC 5 and not those with 9.
            return ok(cseq, "Session: 12345678;timeout=60\r\nTransport: RTP/AVP;unicast;client_port=1-2;"
                            "server_port=40000-40001;ssrc=00000005\r\n");
        }
        return ok(cseq);
    });
    Receiver receiver;
    ASSERT_TRUE(receiver.start(server.url(), true));
    ASSERT_TRUE(eventually([&] { return server.count("PLAY") == 1; }));
    const std::uint16_t port = server.clientPort();
    ASSERT_NE(port, 0);
    send_udp(port, rtp_packet(1, 90, 9, true, {0x65, 0xee}));  // forged, before the stream
    send_udp(port, rtp_packet(2, 180, 5, true, {0x65, 0x01})); // the announced stream
    send_udp(port, rtp_packet(3, 270, 9, true, {0x65, 0xef})); // forged, during it
    // Has the same sequence number and timestamp as the forged packet before it. Had the forged
    // one reached the parser and moved its position on, this one would look like a duplicate and
    // its frame would be lost.
    send_udp(port, rtp_packet(3, 270, 5, true, {0x65, 0x02}));
    ASSERT_TRUE(eventually([&] { return receiver.frames.count() >= 2; }));
    const std::vector<Bytes> frames = receiver.frames.copy();
    EXPECT_EQ(frames[0], (Bytes{0, 0, 0, 1, 0x65, 0x01}));
    EXPECT_EQ(frames[1], (Bytes{0, 0, 0, 1, 0x65, 0x02}));
    // Goes over all copied frames, so a forged one that came after the two compared above is
    // caught as well.
    for (const Bytes& frame : frames) {
        EXPECT_NE(frame.back(), 0xee) << "a forged source's frame was taken";
        EXPECT_NE(frame.back(), 0xef) << "a forged source's frame was taken";
    }
}

// Hostile answers give a clear error and a retry, never a crash or unbounded memory.
TEST(RtspReceiver, HostileServersGiveErrorsAndRetries) {
    LogRecorder& log = LogRecorder::instance();
    struct Case {
        const char* name;
        std::string answer;
        const char* error;
    };
    // The huge length comes without a body, so the receiver must reject it from the head alone
    // rather than wait for data; 99999999999 also exceeds 32 bits. Each answer has its own
    // expected error text, so a case cannot pass on another's failure.
    const std::vector<Case> cases = {
        {"garbage", std::string("\x01\x02garbage\r\n\r\n"), "malformed RTSP status line"},
        {"endless headers", "RTSP/1.0 200 OK\r\n" + [] {
             std::string h;
             // Some 200000 bytes of headers with no blank line at the end: a limit on the head's
             // size is what has to stop the reading.
             while (h.size() < 200000) {
                 h += "X-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
             }
             return h;
         }(), "RTSP response header too large"},
        {"huge content length", "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 99999999999\r\n\r\n",
         "RTSP Content-Length too large"},
        {"closed", "CLOSE", "EOF"},
        {"error status", "RTSP/1.0 404 Not Found\r\nCSeq: 1\r\n\r\n", "DESCRIBE failed: 404 Not Found"},
        {"bad sdp", ok(1, "", "garbage"), "SDP has no media"},
    };
    for (const Case& c : cases) {
        // The same answer goes out whatever the method. Capturing the case by reference is fine,
        // since the server is destroyed before the loop moves on.
        ScriptedServer server([&](const std::string&, const std::string&, int) { return c.answer; });
        Receiver receiver;
        const std::string line = std::string("RTSP client error: ") + c.error;
        const int before = log.count(line);
        ASSERT_TRUE(receiver.start(server.url(), true));
        EXPECT_TRUE(eventually([&] { return log.count(line) >= before + 2; })) << c.name << "\n" << log.all();
    }
}

// A stop returns promptly whatever the receiver waits for: a listener that
// never answers, the retry delay, playing.
TEST(RtspReceiver, StopsInEveryState) {
    // With a minute for each limit, a stop that sat one out would hold up the test noticeably
    // instead of passing by luck.
    const rtsp::Timings slow{std::chrono::milliseconds(60000), std::chrono::milliseconds(60000),
                             std::chrono::milliseconds(60000), std::chrono::milliseconds(60000)};
    {
        ScriptedServer silent([](const std::string&, const std::string&, int) { return std::string(); });
        Receiver receiver(slow);
        ASSERT_TRUE(receiver.start(silent.url(), true));
        ASSERT_TRUE(eventually([&] { return silent.count("DESCRIBE") == 1; }));
        rtsp::receiver_stop(receiver.handle); // would wait a minute for the request limit
        EXPECT_FALSE(rtsp::receiver_is_running(receiver.handle));
    }
    {
        ScriptedServer refusing([](const std::string&, const std::string&, int) { return std::string("CLOSE"); });
        Receiver receiver(slow);
        ASSERT_TRUE(receiver.start(refusing.url(), true));
        ASSERT_TRUE(eventually([&] { return refusing.count("DESCRIBE") == 1; }));
        rtsp::receiver_stop(receiver.handle); // now in the minute-long retry wait
    }
    {
        // PLAY sent and not answered yet: the server already holds a session,
        // which a stop ends with a TEARDOWN instead of leaving it to time out.
        const ScriptedServer::Handler answers = playing(sdp("m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"));
        // The handler refers to answers, which is declared before the server and so outlives its
        // thread. Everything but PLAY is answered normally, so the receiver holds a session id by
        // the time it waits.
        ScriptedServer server([&](const std::string& method, const std::string& request, int cseq) {
            return method == "PLAY" ? std::string() : answers(method, request, cseq);
        });
        Receiver receiver(slow);
        ASSERT_TRUE(receiver.start(server.url(), true));
        ASSERT_TRUE(eventually([&] { return server.count("PLAY") == 1; }));
        rtsp::receiver_stop(receiver.handle); // would wait a minute for PLAY's answer
        EXPECT_FALSE(rtsp::receiver_is_running(receiver.handle));
        EXPECT_TRUE(eventually([&] { return server.count("TEARDOWN") == 1; }));
        // The id must be the one handed out in the answer to SETUP, since the server could not
        // tell otherwise which session to end.
        EXPECT_NE(server.lastRequest("TEARDOWN").find("Session: 12345678"), std::string::npos);
    }
    {
        ScriptedServer server(playing(sdp("m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:t\r\n")));
        Receiver receiver(slow);
        ASSERT_TRUE(receiver.start(server.url(), true));
        ASSERT_TRUE(eventually([&] { return server.count("PLAY") == 1; }));
        // Start again: the first receiver is stopped, then a second plays.
        ASSERT_TRUE(receiver.start(server.url(), true));
        // The server takes one connection at a time, so a second PLAY also shows that the first
        // receiver's connection was closed.
        ASSERT_TRUE(eventually([&] { return server.count("PLAY") == 2; }));
        EXPECT_TRUE(eventually([&] { return server.count("TEARDOWN") >= 1; }));
        // Frees the receiver while it may still be playing. The new handle gives the destructor
        // something valid to free, instead of the same handle twice.
        rtsp::receiver_free(receiver.handle);
        receiver.handle = rtsp::receiver_new();
    }
}

TEST(RtspUrl, NormalisationAndRejection) {
    struct Case {
        const char* input;
        bool ok;
        const char* requestUri;
        const char* host;
        std::uint16_t port;
    };
    // A missing port is reported as 554 but not written into requestUri, and credentials are left
    // out of it as well. The rejected ports are one that is no number and 70000, above the maximum
    // of 65535.
    const Case cases[] = {
        {"192.168.1.20:554/stream1", true, "rtsp://192.168.1.20:554/stream1", "192.168.1.20", 554},
        {"rtsp://cam.local/live", true, "rtsp://cam.local/live", "cam.local", 554},
        {"rtsp://user:pw@10.0.0.1:8554/a", true, "rtsp://10.0.0.1:8554/a", "10.0.0.1", 8554},
        // The scheme in capitals gets the prefix too: host "RTSP", an empty port.
        {"RTSP://cam/x", true, "rtsp://RTSP//cam/x", "RTSP", 554},
        {"cam:port/x", false, "", "", 0},
        {"cam:70000/x", false, "", "", 0},
        {"", false, "", "", 0},
    };
    for (const Case& c : cases) {
        const rtsp::UrlResult result = rtsp::normalise_url(c.input);
        // Stops the test on a mismatch, because the checks below read through the optional.
        ASSERT_EQ(result.url.has_value(), c.ok) << c.input << " " << result.error;
        if (c.ok) {
            EXPECT_EQ(result.url->requestUri, c.requestUri) << c.input;
            EXPECT_EQ(result.url->host, c.host) << c.input;
            EXPECT_EQ(result.url->port, c.port) << c.input;
        }
    }
    EXPECT_EQ(rtsp::normalise_url("rtsp://user:pw@h/x").url->userInfo->password, "pw");
    EXPECT_EQ(rtsp::redact_url("rtsp://user:pw@h/x"), "rtsp://h/x");

    LogRecorder& log = LogRecorder::instance();
    Receiver receiver;
    const int before = log.count("Failed to init RTSP receiver: ");
    EXPECT_FALSE(receiver.start("cam:port/x", true));
    // A URL that cannot be parsed fails inside start() itself, with exactly one log line and no
    // retries, unlike a server that cannot be reached.
    EXPECT_EQ(log.count("Failed to init RTSP receiver: "), before + 1);
    EXPECT_FALSE(rtsp::receiver_is_running(receiver.handle));
}

TEST(RtspAuth, DigestMatchesRfc2617Example) {
    // RFC 2617 3.5: Mufasa / Circle Of Life.
    rtsp::Challenge challenge = *rtsp::parse_challenge(
        {"Basic realm=\"x\"", "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""});
    // The Basic challenge is listed first, so this shows that Digest is preferred whatever the
    // order.
    ASSERT_TRUE(challenge.digest);
    // The request count and the client nonce are passed in, which makes the response repeatable.
    // The challenge offers "auth,auth-int", and the expected value is reached by choosing plain
    // auth.
    const std::string header = rtsp::authorization(challenge, {"Mufasa", "Circle Of Life"}, "GET", "/dir/index.html",
                                                   1, "0a4f113b");
    EXPECT_NE(header.find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos) << header;
    // A default Challenge is not a digest one, so the Basic form is used: the base64 of the name,
    // a colon and the password. The method, URI and count do not enter into it.
    EXPECT_EQ(rtsp::authorization(rtsp::Challenge{}, {"Aladdin", "open sesame"}, "DESCRIBE", "x", 1, ""),
              "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

} // namespace
} // namespace video::test
