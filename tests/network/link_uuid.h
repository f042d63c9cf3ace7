#pragma once
// The link layer's id of a link named by the settings' UUID (the same 16 bytes).

#include <cstring>

#include "net/link/link_config.h"
#include "utils/uuid.h"

namespace Kavo::test {

inline net::link::LinkUuid link_uuid(const Uuid& uuid) {
    net::link::LinkUuid id;
    std::memcpy(id.data(), uuid.bytes, 16);
    return id;
}

} // namespace Kavo::test
