#include "services/configurator/configurator_server_session.h"

#include <optional>

#include <asio/read.hpp>
#include <asio/write.hpp>

#include "utils/log.h"

namespace Kavo::configurator {

void ServerSession::start() {
    auto self = shared_from_this();
    timer_.expires_after(kHandshakeTimeout);
    timer_.async_wait([weak = weak_from_this()](const asio::error_code& ec) {
        if (auto s = weak.lock(); s && !ec) {
            s->close();
        }
    });
    // The handshake starts with the client's first bytes.
    stream_.lowest_layer().async_wait(tcp::socket::wait_read, [self](const asio::error_code& ec) {
        if (self->closed_) {
            return;
        }
        if (ec) {
            self->onHandshake(ec);
            return;
        }
        self->heard_ = true;
        self->stream_.async_handshake(asio::ssl::stream_base::server,
                                      [self](const asio::error_code& e) { self->onHandshake(e); });
    });
}

void ServerSession::pumpWriter() {
    if (writing_ || closed_ || stopped_ || !queue_) {
        return;
    }
    std::optional<std::vector<u8>> payload = queue_->tryPop();
    if (!payload) {
        return;
    }
    writing_ = true;
    outPayload_ = std::move(*payload);
    const u32 n = static_cast<u32>(outPayload_.size());
    outHeader_ = {static_cast<u8>(n >> 24), static_cast<u8>(n >> 16), static_cast<u8>(n >> 8), static_cast<u8>(n)};
    const std::array<asio::const_buffer, 2> buffers = {asio::buffer(outHeader_), asio::buffer(outPayload_)};
    asio::async_write(stream_, buffers, [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
        if (self->goesOnAfter(self->writing_, ec)) {
            self->pumpWriter();
        }
    });
}

void ServerSession::onHandshake(const asio::error_code& ec) {
    timer_.cancel();
    if (ec || closed_) {
        u64 held = 0;
        if (state_->handshakeRefusals.allow(&held)) {
            KAVO_TAG_LOG(3, kServerTag, "Configurator handshake with %s failed: %s%s", peer_.c_str(),
                         ec.message().c_str(), log_suppressed_note(held).c_str());
        }
        close();
        return;
    }
    ticket_.handshake_done();
    handshakeDone_ = true;
    queue_ = std::make_shared<PayloadQueue>(kOutQueueCapacity);
    std::weak_ptr<ServerSession> previous;
    {
        std::lock_guard lock(state_->mutex);
        id_ = state_->nextConnectionId++;
        if (state_->sender) {
            state_->sender->queue->close();
            previous = state_->sender->session;
        }
        state_->sender = Sender{id_, queue_, poster_, weak_from_this()};
        // The stream is this client's now: what another client held ends,
        // and its first picture is a start point.
        end_client_input_locked(*state_);
        state_->startPointWanted = true;
    }
    KAVO_TAG_LOG(kInfo, kServerTag, "Configurator Client Connected: %s", peer_.c_str());
    if (std::shared_ptr<ServerSession> displaced = previous.lock()) {
        displaced->giveWay(peer_);
    }
    readHeader();
}

void ServerSession::giveWay(const std::string& newcomer) {
    if (stopped_ || closed_) {
        return;
    }
    displaced_ = true;
    KAVO_TAG_LOG(kInfo, kServerTag, "Configurator client %s gave the stream to %s: its session ends", peer_.c_str(),
                 newcomer.c_str());
    stop();
}

void ServerSession::shutdownWhenIdle() {
    if (!displaced_ || closed_ || shutdownStarted_ || reading_ || writing_) {
        return;
    }
    shutdownStarted_ = true;
    timer_.expires_after(kSessionEndBound);
    timer_.async_wait([weak = weak_from_this()](const asio::error_code& ec) {
        if (auto s = weak.lock(); s && !ec) {
            s->close();
        }
    });
    stream_.async_shutdown([self = shared_from_this()](const asio::error_code&) { self->close(); });
}

void ServerSession::armReadTimer() {
    timer_.expires_after(std::chrono::milliseconds(kReadTimeoutMs));
    timer_.async_wait([weak = weak_from_this()](const asio::error_code& ec) {
        if (auto s = weak.lock(); s && !ec) {
            s->stop();
        }
    });
}

bool ServerSession::goesOnAfter(bool& inFlight, const asio::error_code& ec) {
    inFlight = false;
    if (stopped_) {
        shutdownWhenIdle();
        return false;
    }
    if (ec) {
        stop();
        return false;
    }
    return true;
}

void ServerSession::readInto(asio::mutable_buffer buffer, void (ServerSession::*next)()) {
    reading_ = true;
    asio::async_read(stream_, buffer, [self = shared_from_this(), next](const asio::error_code& ec, std::size_t) {
        if (self->goesOnAfter(self->reading_, ec)) {
            ((*self).*next)();
        }
    });
}

void ServerSession::readHeader() {
    armReadTimer();
    readInto(asio::buffer(inHeader_), &ServerSession::readPayload);
}

void ServerSession::readPayload() {
    const u32 n = (u32(inHeader_[0]) << 24) | (u32(inHeader_[1]) << 16) | (u32(inHeader_[2]) << 8) |
                  u32(inHeader_[3]);
    if (n == 0 || n > kMaxFramePayload) {
        KAVO_TAG_LOG(kError, kServerTag, "Configurator client %s sent a frame of %u bytes (1..%u allowed)",
                     peer_.c_str(), n, kMaxFramePayload);
        stop();
        return;
    }
    inPayload_.resize(n);
    readInto(asio::buffer(inPayload_), &ServerSession::applyPayload);
}

void ServerSession::applyPayload() {
    PlayerToZirodavaMessage message;
    std::string error;
    if (!decode(inPayload_, &message, &error)) {
        KAVO_TAG_LOG(kError, kServerTag, "Configurator client %s sent an undecodable frame: %s", peer_.c_str(),
                     error.c_str());
        stop();
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        apply_locked(*state_, message);
    }
    readHeader();
}

void ServerSession::close() {
    closed_ = true;
    timer_.cancel();
    asio::error_code ignored;
    stream_.lowest_layer().close(ignored);
    ticket_.release();
}

void ServerSession::stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    if (displaced_) {
        // The client is told: its session ends with TLS's close_notify (the
        // only clean end the server gives), once the read and write under
        // way have ended.
        timer_.cancel();
        asio::error_code ignored;
        stream_.lowest_layer().cancel(ignored);
        shutdownWhenIdle();
    } else {
        close();
    }
    {
        std::lock_guard lock(state_->mutex);
        if (state_->sender && state_->sender->connectionId == id_) {
            state_->connected = false;
            end_client_input_locked(*state_);
            state_->sender->queue->close();
            state_->sender.reset();
        }
    }
    KAVO_TAG_LOG(kInfo, kServerTag, "Configurator Client Disconnected: %s", peer_.c_str());
}

// Offers a payload to the current connection without waiting; dropped when
// its queue is full or closed.
void offer_locked(ServerState& s, std::vector<u8> payload) {
    if (!s.sender) {
        return;
    }
    if (s.sender->queue->tryPush(std::move(payload))) {
        s.sender->poster->post([weak = s.sender->session]() {
            if (auto session = weak.lock()) {
                session->pumpWriter();
            }
        });
    }
}

} // namespace Kavo::configurator
