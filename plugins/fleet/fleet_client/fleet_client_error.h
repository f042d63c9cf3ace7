#pragma once
// The error of the fleet client's request operations. Display texts:
//   IoError              "Io Error: `<text>`"
//   SendError            "SendError: `channel closed`" (the request never shows)
//   TlsError             "TlsError <text>"
//   AddressError         "AddressError \"<escaped text>\""
//   AuthenticationError  "Fleet Client is not authenticated"

#include "fleet_shared/fleet_messages.h"

#include <memory>
#include <string>

namespace fleet_client {

class FleetClientError {
public:
    enum class Kind : std::uint8_t { IoError, SendError, TlsError, AddressError, AuthenticationError };

    static FleetClientError io(std::string text) { return FleetClientError(Kind::IoError, std::move(text)); }
    static FleetClientError send(fleet_shared::ClientMessage unsent) {
        FleetClientError e(Kind::SendError, {});
        e.unsent_ = std::make_shared<fleet_shared::ClientMessage>(std::move(unsent));
        return e;
    }
    static FleetClientError tls(std::string text) { return FleetClientError(Kind::TlsError, std::move(text)); }
    static FleetClientError address(std::string text) { return FleetClientError(Kind::AddressError, std::move(text)); }
    static FleetClientError authentication() { return FleetClientError(Kind::AuthenticationError, {}); }

    Kind kind() const { return kind_; }
    // The message a SendError did not send.
    const fleet_shared::ClientMessage* unsent() const { return unsent_.get(); }
    std::string text() const;
    std::string debug_text() const;

private:
    FleetClientError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    std::shared_ptr<fleet_shared::ClientMessage> unsent_;
};

} // namespace fleet_client
