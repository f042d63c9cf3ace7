// Arbitrary received bytes through the frame parser: every call must give
// nothing, a message or an error, never read outside the buffer, and a message
// must always shrink the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "services/configurator/configurator_framing.h"
#include "services/configurator/test_message.h"

using namespace Kavo::configurator;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<Kavo::u8> buffer(data, data + size);
    for (;;) {
        const std::size_t before = buffer.size();
        auto r = take_message<testing::TestMessage>(buffer, testing::decode_test_message, 4096);
        if (!std::holds_alternative<testing::TestMessage>(r)) {
            if (buffer.size() != before) {
                std::abort();
            }
            break;
        }
        if (buffer.size() >= before) {
            std::abort();
        }
    }
    return 0;
}
