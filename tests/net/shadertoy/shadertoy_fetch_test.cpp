// The shader fetch against a loopback HTTPS server the test starts, with a
// certificate from a test authority for the service's name (pinned to
// 127.0.0.1): the request it sends, answers of any status, redirects, the
// result buffer, and what it refuses (bad ids, hostile or slow servers,
// untrusted certificates, oversized answers, a switch to plain HTTP).
#include <gtest/gtest.h>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "net/shadertoy/shadertoy.h"
#include "services/configurator/test_certificates.h"
#include "utils/log_lines.h"
#include "utils/temp_folder.h"

namespace shadertoy {
namespace {

constexpr const char* kHost = "shadertoy.test";

// A scripted answer. serve() adds the Content-Length header and the blank line itself, so head
// must not end in a line break. With either stall flag set, body is not sent.
struct Reply {
    std::string head; // status line and headers, without the blank line
    std::string body;
    bool stallBeforeAnswer = false;
    bool stallAfterHead = false;
};

Reply json_reply(const std::string& body, const char* status = "200 OK") {
    return Reply{
        std::string("HTTP/1.1 ") + status + "\r\nContent-Type: application/json\r\nConnection: close", body};
}

Reply redirect_to(const std::string& location) {
    return Reply{"HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nConnection: close", ""};
}

// One connection at a time: TLS handshake, the request head read, the
// scripted reply written, the connection closed (or held until the client
// gives up).
class StubHttpsServer {
public:
    using Handler = std::function<Reply(const std::string& requestHead)>;

    // Port 0 lets the system choose. The acceptor listens before the thread starts, so a client
    // may connect as soon as the constructor returns. The handler runs on the server thread, and
    // whatever it captures by reference must outlive the server.
    StubHttpsServer(const Kavo::configurator::TlsFiles& files, Handler handler)
        : tls_(asio::ssl::context::tls_server), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}),
          handler_(std::move(handler)) {
        tls_.use_certificate_chain_file(files.certificatePath);
        tls_.use_private_key_file(files.keyPath, asio::ssl::context::pem);
        thread_ = std::thread([this] { serve(); });
    }
    // accept() blocks and does not see the flag, so a throwaway connection wakes it; without that,
    // join() would hang. The flag is set first, so that the woken loop ends instead of starting a
    // handshake.
    ~StubHttpsServer() {
        stopping_ = true;
        asio::error_code ec;
        asio::ip::tcp::socket wake(io_);
        wake.connect(acceptor_.local_endpoint(), ec);
        thread_.join();
    }

    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    // Returns a copy made under the lock, as the server thread may still be appending.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Serves until stopping_ is set. A failed handshake or read only ends that connection, and the
    // loop goes on to the next, as a redirected client needs. The stream is local to each round,
    // so leaving the round closes the socket.
    void serve() {
        while (!stopping_) {
            asio::error_code ec;
            asio::ip::tcp::socket socket(io_);
            acceptor_.accept(socket, ec);
            if (ec || stopping_) {
                continue;
            }
            asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls_);
            stream.handshake(asio::ssl::stream_base::server, ec);
            if (ec) {
                continue; // the client refused the certificate
            }
            std::string head;
            // Reads up to the blank line that ends the request head; a head that does not fit in
            // 16384 bytes gives an error and gets no reply.
            asio::read_until(stream, asio::dynamic_buffer(head, 16384), "\r\n\r\n", ec);
            if (ec) {
                continue;
            }
            {
                // Stored before the reply is written, so a test that has received its answer finds
                // the request in requests().
                std::lock_guard lock(mutex_);
                requests_.push_back(head);
            }
            const Reply reply = handler_(head);
            if (!reply.stallBeforeAnswer) {
                std::string out = reply.head + "\r\n";
                if (!reply.stallAfterHead) {
                    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
                } else {
                    // Promises 100000 bytes but sends only the 10 of the fragment, so the client
                    // is left waiting in the middle of the body.
                    out += "Content-Length: 100000\r\n\r\n{\"Shader\":";
                }
                asio::write(stream, asio::buffer(out), ec);
                if (!reply.stallAfterHead) {
                    // Sends the TLS close notice, so the client sees a proper end and not a cut
                    // connection.
                    stream.shutdown(ec);
                    continue;
                }
            }
            // Held open until the client closes it.
            char byte = 0;
            // Both stalls end here: the read returns when the client gives up and closes, which
            // frees the loop for the next connection.
            asio::read(stream, asio::buffer(&byte, 1), ec);
        }
    }

    // Declaration order counts: the acceptor is built from io_, so io_ must come first and be
    // destroyed after it.
    asio::io_context io_;
    asio::ssl::context tls_;
    asio::ip::tcp::acceptor acceptor_;
    Handler handler_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// The code inside this answer must stay equal to kCode, which the tests compare with the fetched
// buffer.
const std::string kAnswer =
    R"({"Shader":{"renderpass":[{"inputs":[],"outputs":[{"id":37,"channel":0}],"code":"void mainImage(out vec4 c, in vec2 p) { c = vec4(1.0); }","type":"image"}]}})";
const char* kCode = "void mainImage(out vec4 c, in vec2 p) { c = vec4(1.0); }";

// Takes the length from len instead of searching for a NUL, so NULs within the code and at its end
// can be compared.
std::string bytes_of(const PodVec<u8>& v) {
    return std::string(reinterpret_cast<const char*>(v.data), static_cast<size_t>(v.len));
}

class ShadertoyFetchTest : public ::testing::Test {
protected:
    // The steps depend on each other: the authority is given the folder, and the server's
    // certificate is issued by that authority for kHost.
    void SetUp() override {
        temp_ = std::make_unique<Kavo::test::ScopedTempFolder>("shadertoy_fetch");
        ASSERT_TRUE(temp_->made());
        folder_ = temp_->root();
        authority_ = std::make_unique<Kavo::test::TestAuthority>(folder_, "service");
        server_ = authority_->issue("server", Kavo::test::CertificateSpec{kHost, kHost}, kHost);
    }

    void TearDown() override { temp_.reset(); }

    FetchConfig configFor(const StubHttpsServer& s) const {
        FetchConfig c;
        c.baseAddress = std::string("https://") + kHost + ":" + std::to_string(s.port());
        c.apiKey = "abc123";
        c.caFile = authority_->caPath();
        c.resolve = {std::string(kHost) + ":" + std::to_string(s.port()) + ":127.0.0.1"};
        c.totalTimeoutSeconds = 20;
        return c;
    }

    std::unique_ptr<Kavo::test::ScopedTempFolder> temp_;
    std::string folder_;
    std::unique_ptr<Kavo::test::TestAuthority> authority_;
    Kavo::configurator::TlsFiles server_;
    Kavo::test::LogLines log_;
};

// The body decides, not the status: a 404 with a well-formed answer succeeds, while a 500 with an
// HTML page fails in parsing, not in downloading.
TEST_F(ShadertoyFetchTest, AnswersOfAnyStatusGiveTheCode) {
    struct Case {
        const char* name;
        std::vector<Reply> replies; // one per request, in order
        bool ok;
        // Only looked at when ok is false.
        const char* logHolds;
    };
    const Case cases[] = {
        {"200 with the answer", {json_reply(kAnswer)}, true, ""},
        {"error status with a well-formed answer", {json_reply(kAnswer, "404 Not Found")}, true, ""},
        {"one redirect", {redirect_to("/moved/here"), json_reply(kAnswer)}, true, ""},
        {"an error page",
         {Reply{"HTTP/1.1 500 Internal Server Error", "<html>oops</html>"}},
         false,
         "Failed to parse Shadertoy shader: "},
        {"no render pass",
         {json_reply(R"({"Shader":{"renderpass":[]}})")},
         false,
         "Shader contains no renderpass"},
        {"a shape failure",
         {json_reply(R"({"Shader":{"renderpass":[{"code":"x"}]}})")},
         false,
         "Failed to parse Shadertoy shader: Shader.renderpass[0]: missing key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the server, whose thread uses it through the handler. In the redirect
        // case request 0 gets the redirect and request 1 the answer; the modulo keeps the index in
        // range should the client ask more often.
        std::atomic<size_t> next{0};
        StubHttpsServer server(server_,
                               [&](const std::string&) { return c.replies[next++ % c.replies.size()]; });
        PodVec<u8> code;
        const bool ok = fetch_shader_code_with(configFor(server), "XsX3RB", &code);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(bytes_of(code), std::string(kCode) + '\0');
        } else {
            EXPECT_EQ(code.len, 0);
            EXPECT_TRUE(log_.has(c.logHolds)) << log_.all();
        }
        const std::vector<std::string> requests = server.requests();
        ASSERT_FALSE(requests.empty());
        // rfind with position 0 tests for a prefix. The first request is checked, since after a
        // redirect the second one has another path.
        EXPECT_EQ(requests[0].rfind("GET /api/v1/shaders/XsX3RB?key=abc123 HTTP/1.1\r\n", 0), 0u)
            << requests[0];
        EXPECT_NE(requests[0].find("Accept: */*"), std::string::npos);
        EXPECT_EQ(requests[0].find("Accept-Encoding"), std::string::npos)
            << "no compressed transfer asked for";
    }
}

// The code is kept byte for byte, NULs included, with one NUL added at its end. The handler
// captures body by reference, so assigning it between fetches changes the next answer from the
// same server.
TEST_F(ShadertoyFetchTest, BufferHoldsExactlyTheCodeAndItsNul) {
    const std::string withNul =
        R"({"Shader":{"renderpass":[{"inputs":[],"outputs":[],"code":"ab\u0000cd","type":"image"}]}})";
    const std::string empty =
        R"({"Shader":{"renderpass":[{"inputs":[],"outputs":[],"code":"","type":"image"}]}})";
    std::string body = withNul;
    StubHttpsServer server(server_, [&](const std::string&) { return json_reply(body); });
    const FetchConfig config = configFor(server);

    PodVec<u8> code;
    code.push(7);
    code.push(8); // earlier content is replaced
    ASSERT_TRUE(fetch_shader_code_with(config, "abc", &code));
    EXPECT_EQ(code.len, 6);
    // The explicit length is needed, as a string built from the literal alone would stop after
    // "ab".
    EXPECT_EQ(bytes_of(code), std::string("ab\0cd\0", 6));

    body = empty;
    // Empty code is a success and leaves just the final NUL, so it differs from a failed fetch
    // into a fresh buffer, where len stays 0.
    ASSERT_TRUE(fetch_shader_code_with(config, "abc", &code));
    EXPECT_EQ(bytes_of(code), std::string("\0", 1));

    body = "not json";
    const std::string before = bytes_of(code);
    EXPECT_FALSE(fetch_shader_code_with(config, "abc", &code));
    EXPECT_EQ(bytes_of(code), before) << "a failed fetch leaves the buffer as it was";
}

TEST_F(ShadertoyFetchTest, IdsOtherThanLettersAndDigitsAreRefusedBeforeAnyRequest) {
    StubHttpsServer server(server_, [](const std::string&) { return json_reply(kAnswer); });
    const FetchConfig config = configFor(server);
    // Characters that would change the path, the query or the request line itself, letters outside
    // ASCII, the empty id, and 65 letters, one over the longest accepted.
    const std::string refused[] = {"",    "a/b",   "../users",          "a?key=x",     "a#b",
                                   "a b", "a%2Fb", "\xc3\xa9t\xc3\xa9", "line\nbreak", std::string(65, 'a')};
    for (const std::string& id : refused) {
        PodVec<u8> code;
        EXPECT_FALSE(fetch_shader_code_with(config, id.c_str(), &code)) << id;
        EXPECT_EQ(code.len, 0);
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(log_.has("Failed to download Shadertoy shader: invalid shader id")) << log_.all();
    // 64 letters are the longest id accepted. This also shows that the server was answering, so
    // the empty request list above comes from the refusals.
    PodVec<u8> code;
    EXPECT_TRUE(fetch_shader_code_with(config, std::string(64, 'Z').c_str(), &code));
}

// Each case breaks one thing, in the server's reply or in the client's configuration, and expects
// the same outcome: false, an untouched empty buffer and a single error line.
TEST_F(ShadertoyFetchTest, HostileOrFailingServersEndInOneLoggedError) {
    struct Case {
        const char* name;
        // reply runs on the server thread for each request; adjust runs once on the test thread,
        // before the fetch.
        std::function<Reply(const std::string&)> reply;
        std::function<void(FetchConfig&)> adjust;
        const char* logHolds;
    };
    // Well formed apart from its size, so only the limit of 1024 bytes set in its case can refuse
    // it.
    const std::string big = R"({"Shader":{"renderpass":[{"inputs":[],"outputs":[],"code":")" +
                            std::string(4096, 'x') + R"(","type":"image"}]}})";
    const Case cases[] = {
        {"endless redirects", [](const std::string&) { return redirect_to("/again"); }, [](FetchConfig&) {},
         "Failed to download Shadertoy shader: "},
        {"redirect to plain HTTP", [](const std::string&) { return redirect_to("http://shadertoy.test/x"); },
         [](FetchConfig&) {}, "Failed to download Shadertoy shader: "},
        {"answer over the size limit", [&](const std::string&) { return json_reply(big); },
         [](FetchConfig& c) { c.maxAnswerBytes = 1024; },
         "Failed to parse Shadertoy shader: the answer is larger than 1024"},
        {"silent server",
         [](const std::string&) {
             Reply r;
             // Nothing is ever written, so the fetch ends only by its total timeout, cut from 20
             // to 2 seconds to keep the test short.
             r.stallBeforeAnswer = true;
             return r;
         },
         [](FetchConfig& c) { c.totalTimeoutSeconds = 2; }, "Failed to download Shadertoy shader: "},
        {"body that stops arriving",
         [](const std::string&) {
             Reply r = json_reply("");
             // Part of a body has arrived when the time runs out, and the expected error is one of
             // parsing, not of downloading.
             r.stallAfterHead = true;
             return r;
         },
         [](FetchConfig& c) { c.totalTimeoutSeconds = 2; }, "Failed to parse Shadertoy shader: "},
        {"certificate of an untrusted authority", [](const std::string&) { return json_reply(kAnswer); },
         [this](FetchConfig& c) {
             // The server keeps its certificate and the name still matches; only the authority the
             // client trusts differs, which leaves the chain as the reason to refuse.
             static Kavo::test::TestAuthority other(folder_, "other");
             c.caFile = other.caPath();
         },
         "Failed to download Shadertoy shader: "},
        {"certificate for another name", [](const std::string&) { return json_reply(kAnswer); },
         [](FetchConfig& c) {
             const std::string port = c.baseAddress.substr(c.baseAddress.rfind(':') + 1);
             c.baseAddress = "https://elsewhere.test:" + port;
             c.resolve = {"elsewhere.test:" + port + ":127.0.0.1"};
         },
         "Failed to download Shadertoy shader: "},
        {"no API key", [](const std::string&) { return json_reply(kAnswer); },
         [](FetchConfig& c) { c.apiKey.clear(); }, "no API key"},
        {"not an HTTPS address", [](const std::string&) { return json_reply(kAnswer); },
         [](FetchConfig& c) { c.baseAddress = "file:///etc"; }, "must start with https://"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubHttpsServer server(server_, c.reply);
        FetchConfig config = configFor(server);
        c.adjust(config);
        // log_ collects lines over all the cases, so the count is compared with its value before
        // this fetch. The text searched for occurs in both the download and the parse errors.
        const int before = log_.count("Shadertoy shader");
        PodVec<u8> code;
        EXPECT_FALSE(fetch_shader_code_with(config, "XsX3RB", &code));
        EXPECT_EQ(code.len, 0);
        EXPECT_TRUE(log_.has(c.logHolds)) << log_.all();
        EXPECT_EQ(log_.count("Shadertoy shader"), before + 1) << "one error line per failed fetch";
    }
}

// A null pointer ends the process instead of returning false. EXPECT_DEATH runs the call in a
// child process and matches its error output against a regular expression, hence the escaped
// parentheses.
TEST(ShadertoyFetchDeath, NullPointersAreBrokenInvariants) {
    PodVec<u8> code;
    EXPECT_DEATH(fetch_shader_code(nullptr, &code), "assertion failed: !shader_id.is_null\\(\\)");
    EXPECT_DEATH(fetch_shader_code("abc", nullptr), "assertion failed: !code.is_null\\(\\)");
}

} // namespace
} // namespace shadertoy
