#pragma once
// The viewport layout of a flexbox entity: one rectangle per video or group,
// computed by laying the items out as nested flexboxes inside the viewport.
// A flat function over caller-owned plain records; it keeps no state between
// calls. Render thread (any one thread per call).

#include "config/flexbox_settings.h"
#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

// Parent index of an item directly inside the viewport.
constexpr u32 kFlexboxTopLevel = 0xFFFFFFFFu;

// One video or group. Fractions in flexbox_data are of the containing box.
struct FlexboxVideoInput {
    u16 aspect_width = 0;  // the content's width (a video: its picture width after crop); 0 with a 0 height: no ratio
    u16 aspect_height = 0; // the content's height
    u32 parent = kFlexboxTopLevel; // index of the parent item in the same array, or kFlexboxTopLevel
    u8 no_aspect_box = 0;         // not 0: no inner box keeps the ratio
    const Config::FlexboxData* flexbox_data = nullptr;
};

// The item's box in pixels, x and y from the viewport's top-left corner.
struct FlexboxVideoOutput {
    r32 width = 0.0f;
    r32 height = 0.0f;
    r32 x = 0.0f;
    r32 y = 0.0f;
};

namespace flexbox_layouting {

// Lays out count items in the viewport (width, height in pixels) less the
// padding (top, right, bottom, left in pixels), writing outputs[i] for
// inputs[i]. False, with the error logged and the outputs possibly partly
// written, when the layout fails. Null pointers, a missing flexbox_data and a
// parent index at or past count (other than kFlexboxTopLevel) end the process;
// the parent relation must form a forest.
bool calculate_video_layout(const Vec2i* viewport, const r32* padding, const FlexboxVideoInput* inputs,
                            FlexboxVideoOutput* outputs, size_t count);

} // namespace flexbox_layouting
} // namespace Kavo
