#pragma once
// The stream path form of a stream selector text, "scene@entity:stream id"
// (the scene part may be left out with its "@"; an empty entity part names
// the asking entity, "self"). Text only: what the path names is resolved in
// stream_selector.h.

#include <string>

#include "utils/types.h"

namespace Kavo {

struct StreamSelector {
    i32 invalid = 1;     // 1 when the text is not a stream path
    std::string scene;   // empty without a scene part
    std::string entity;  // "self" for an empty entity part
    i32 streamIndex = 0; // the stream id after ":"
};

StreamSelector parse_stream_selector(const char* text);

} // namespace Kavo
