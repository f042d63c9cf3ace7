/*
 * Checks the framing of configurator messages, a four-byte big-endian payload length followed by
 * the payload, first on plain buffers and then over a Unix socket pair. Taking a message works on
 * the start of a buffer the caller owns and has three outcomes: nothing yet, a message, or an
 * error. A message removes its frame from the buffer, while the other two leave the bytes in
 * place. A reader therefore appends what it received and takes repeatedly until nothing comes
 * back. Sending encodes first and then passes header and payload to a caller-supplied writer.
 */
#include "services/configurator/configurator_framing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "services/configurator/test_message.h"

namespace Kavo::configurator {
namespace {

using testing::TestMessage;

// Uses EXPECT because the ASSERT macros need a function returning void; after a failure the test
// continues with whatever was written.
std::vector<u8> frame_of(std::vector<u8> payload) {
    std::vector<u8> out;
    EXPECT_TRUE(encode_frame(payload, &out));
    return out;
}

std::vector<u8> payload_of(const TestMessage& m) {
    std::vector<u8> p;
    std::string error;
    EXPECT_TRUE(testing::encode_test_message(m, &p, &error));
    return p;
}

// Fixes the decoder and the default limit. The buffer is taken by reference because a successful
// take shortens it.
TakeResult<TestMessage> take(std::vector<u8>& buffer, u32 maxPayload = kDefaultMaxPayload) {
    return take_message<TestMessage>(buffer, testing::decode_test_message, maxPayload);
}

TEST(TakeMessage, HeaderAloneGivesNothingUntilThePayloadArrives) {
    const std::vector<u8> payload = payload_of({7, "abcdefgh"}); // 10 bytes
    ASSERT_EQ(payload.size(), 10u);
    const std::vector<u8> frame = frame_of(payload);
    std::vector<u8> buffer(frame.begin(), frame.begin() + 4);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(take(buffer)));
    EXPECT_EQ(buffer.size(), 4u);
    // Header plus nine of the ten payload bytes: still incomplete, so nothing may be consumed.
    buffer.insert(buffer.end(), frame.begin() + 4, frame.end() - 1);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(take(buffer)));
    buffer.push_back(frame.back());
    const auto result = take(buffer);
    ASSERT_TRUE(std::holds_alternative<TestMessage>(result));
    EXPECT_EQ(std::get<TestMessage>(result), (TestMessage{7, "abcdefgh"}));
    EXPECT_TRUE(buffer.empty());
}

TEST(TakeMessage, TwoFramesGiveTheFirstAndKeepTheSecondAtTheStart) {
    std::vector<u8> buffer = frame_of(payload_of({1, "one"}));
    const std::vector<u8> second = frame_of(payload_of({2, "two!"}));
    buffer.insert(buffer.end(), second.begin(), second.end());
    const auto first = take(buffer);
    ASSERT_TRUE(std::holds_alternative<TestMessage>(first));
    EXPECT_EQ(std::get<TestMessage>(first), (TestMessage{1, "one"}));
    // The remaining frame has to move to the front, since the next take reads its header from the
    // first byte.
    EXPECT_EQ(buffer, second);
    const auto next = take(buffer);
    ASSERT_TRUE(std::holds_alternative<TestMessage>(next));
    EXPECT_EQ(std::get<TestMessage>(next), (TestMessage{2, "two!"}));
    EXPECT_TRUE(buffer.empty());
}

TEST(TakeMessage, EmptyPayloadWaitsForOneMoreByte) {
    // A length of 0 needs no payload, yet four bytes alone still give nothing; decoding starts
    // when a fifth arrives.
    std::vector<u8> buffer = {0, 0, 0, 0};
    EXPECT_TRUE(std::holds_alternative<std::monostate>(take(buffer)));
    EXPECT_EQ(buffer.size(), 4u);
    // Once a byte follows, the empty payload is handed to the decoder (which rejects it here).
    buffer.push_back(0);
    EXPECT_TRUE(std::holds_alternative<FrameError>(take(buffer)));
}

TEST(TakeMessage, DecodeErrorLeavesTheBufferUntouched) {
    // The first payload byte is the message type, and 255 is one the decoder does not know.
    std::vector<u8> buffer = frame_of({0xFF, 0});
    const std::vector<u8> before = buffer;
    const auto result = take(buffer);
    ASSERT_TRUE(std::holds_alternative<FrameError>(result));
    EXPECT_EQ(std::get<FrameError>(result).kind, FrameError::Kind::decode);
    EXPECT_EQ(std::get<FrameError>(result).message, "unknown message type 255");
    // As nothing is removed, taking again from the same buffer would meet the same bad frame. A
    // reader has to stop or discard it to get on.
    EXPECT_EQ(buffer, before);
}

TEST(TakeMessage, PayloadBytesTheDecoderDidNotNeedAreDiscardedWithTheFrame) {
    std::vector<u8> payload = payload_of({3, "hi"});
    // The frame now announces 7 payload bytes, of which the decoder needs 4. The step to the next
    // frame must follow the announced length, or the three extra bytes would be read as the next
    // header.
    payload.insert(payload.end(), {9, 9, 9});
    std::vector<u8> buffer = frame_of(payload);
    const std::vector<u8> next = frame_of(payload_of({4, "x"}));
    buffer.insert(buffer.end(), next.begin(), next.end());
    const auto result = take(buffer);
    ASSERT_TRUE(std::holds_alternative<TestMessage>(result));
    EXPECT_EQ(std::get<TestMessage>(result), (TestMessage{3, "hi"}));
    EXPECT_EQ(buffer, next);
}

// The limit counts payload bytes, without the four header bytes.
struct OversizeCase {
    const char* name;
    std::vector<u8> header;
    u32 limit;
};

class TakeMessageOversize : public ::testing::TestWithParam<OversizeCase> {};

// The announced length alone is refused, before any payload is buffered.
TEST_P(TakeMessageOversize, AnnouncedLengthAboveTheLimitIsAnError) {
    std::vector<u8> buffer = GetParam().header;
    // One byte more than the header, because a bare header may simply report that nothing has
    // arrived yet.
    buffer.push_back(0);
    const std::vector<u8> before = buffer;
    const auto result = take(buffer, GetParam().limit);
    ASSERT_TRUE(std::holds_alternative<FrameError>(result));
    EXPECT_EQ(std::get<FrameError>(result).kind, FrameError::Kind::tooLarge);
    EXPECT_EQ(buffer, before);
}

// The big-endian headers read as 0xFFFFFFFF, 0x04000001 and 17, the last being one above its limit
// of 16. The final argument names the cases; GoogleTest needs those names to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TakeMessageOversize,
    ::testing::Values(OversizeCase{"max_u32", {0xFF, 0xFF, 0xFF, 0xFF}, kDefaultMaxPayload},
                      OversizeCase{"just_over_default", {0x04, 0x00, 0x00, 0x01}, kDefaultMaxPayload},
                      OversizeCase{"small_limit", {0, 0, 0, 17}, 16}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TakeMessage, LengthNearTwoToTheThirtyTwoDoesNotWrapWithoutALimit) {
    // Header and payload together are 0xFFFFFFFD + 4, which in 32 bits wraps to 1. With that sum,
    // the eight bytes here would look like a complete frame.
    std::vector<u8> buffer = {0xFF, 0xFF, 0xFF, 0xFD, 1, 2, 3, 4};
    EXPECT_TRUE(std::holds_alternative<std::monostate>(take(buffer, 0xFFFFFFFFu)));
}

// Tests write to fds[0] and read from fds[1]. Both ends belong to the same thread and block.
class SocketPair : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    void TearDown() override {
        close(fds[0]);
        // A test may close the reading end itself and then sets it to -1. Closing the number again
        // could hit a descriptor that has since been reused.
        if (fds[1] >= 0) {
            close(fds[1]);
        }
    }
    std::error_code write_all(std::span<const u8> bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // send may accept part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
            // into an EPIPE error; otherwise SIGPIPE would end the test process.
            const ssize_t n = send(fds[0], bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return std::error_code(errno, std::generic_category());
            }
            done += static_cast<std::size_t>(n);
        }
        return {};
    }
    int fds[2] = {-1, -1};
};

TEST_F(SocketPair, SentMessagesArriveAsFramesAndAreTakenInOrder) {
    auto writer = [this](std::span<const u8> b) {
        return write_all(b);
    };
    // An error code converts to false on success. Both messages are sent before anything is read,
    // so they have to fit into the socket buffer or this thread would block for good.
    ASSERT_FALSE(send_message(TestMessage{1, "first"}, testing::encode_test_message, writer));
    ASSERT_FALSE(send_message(TestMessage{2, std::string(200, 'z')}, testing::encode_test_message, writer));

    std::vector<u8> buffer;
    std::vector<TestMessage> got;
    while (got.size() < 2) {
        // The first frame is 11 bytes long, so a full second read brings its last four bytes
        // together with three of the next header.
        u8 chunk[7]; // small reads: frames arrive in pieces
        const ssize_t n = recv(fds[1], chunk, sizeof(chunk), 0);
        // 0 would mean the peer closed and a negative value an error; stopping here keeps the
        // outer loop from running forever.
        ASSERT_GT(n, 0);
        buffer.insert(buffer.end(), chunk, chunk + n);
        // One read can finish a frame and bring more behind it, so frames are taken until nothing
        // comes back.
        for (;;) {
            auto r = take(buffer);
            ASSERT_FALSE(std::holds_alternative<FrameError>(r));
            if (std::holds_alternative<std::monostate>(r)) {
                break;
            }
            got.push_back(std::get<TestMessage>(r));
        }
    }
    EXPECT_EQ(got[0], (TestMessage{1, "first"}));
    EXPECT_EQ(got[1], (TestMessage{2, std::string(200, 'z')}));
    EXPECT_TRUE(buffer.empty());
}

TEST_F(SocketPair, EncodingErrorWritesNothingAndWriteErrorStopsTheSend) {
    int writes = 0;
    auto counting = [&](std::span<const u8> b) {
        ++writes;
        return write_all(b);
    };
    // The encoder refuses 300 characters. It runs before the first write, so no partial frame
    // reaches the peer.
    EXPECT_EQ(send_message(TestMessage{1, std::string(300, 'a')}, testing::encode_test_message, counting),
              std::errc::invalid_argument);
    EXPECT_EQ(writes, 0);

    // With the reading end closed, the next send fails with a broken pipe.
    close(fds[1]);
    fds[1] = -1;
    writes = 0;
    const std::error_code ec = send_message(TestMessage{1, "x"}, testing::encode_test_message, counting);
    EXPECT_EQ(ec, std::errc::broken_pipe);
    EXPECT_EQ(writes, 1); // the payload is not attempted after the header failed
}

TEST(FilterWouldBlock, OnlyWouldBlockBecomesSuccess) {
    // POSIX allows EWOULDBLOCK and EAGAIN to be different values, so both are checked. A code that
    // already means success stays success, and other errors come back unchanged.
    EXPECT_FALSE(filter_would_block(std::make_error_code(std::errc::operation_would_block)));
    EXPECT_FALSE(filter_would_block(std::make_error_code(std::errc::resource_unavailable_try_again)));
    EXPECT_FALSE(filter_would_block({}));
    EXPECT_EQ(filter_would_block(std::make_error_code(std::errc::connection_reset)),
              std::errc::connection_reset);
    EXPECT_EQ(filter_would_block(std::make_error_code(std::errc::broken_pipe)), std::errc::broken_pipe);
}

} // namespace
} // namespace Kavo::configurator
