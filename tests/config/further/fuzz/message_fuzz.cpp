// Feeds arbitrary bytes, as a peer station could send them, to the readers of
// the remote recorder and remote entity messages. Nothing may crash, and a message that loads
// must survive its own round trip unchanged.
#include <cstdint>
#include <string>

#include "config/raw_recorder_settings.h"
#include "config/remote_entity_settings.h"
#include "tests/config/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Kavo::Config;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Fuzz::check_round_trip<RawRecorderRequest>(text);
    Fuzz::check_round_trip<RawRecorderResponse>(text);
    Fuzz::check_round_trip<RemoteEntityRequest>(text);
    Fuzz::check_round_trip<RemoteEntityResponse>(text);
    return 0;
}
