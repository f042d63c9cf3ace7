#pragma once
// ImDrawShader: a custom fragment program for ImDraw batches, made from a
// snippet of GLSL that defines `vec4 frag(Params p)` (see
// resources/shaders/im_draw/im_draw_template.frag for Params). A shared
// handle: batches keep it, so the program lives while any batch uses it.

#include <memory>

#include "utils/types.h"

namespace Kavo {

// Uniform locations of an ImDraw program; each program fills the names it has.
struct ImDrawUniforms {
    i32 vp = 0;
    i32 m = 0;
    i32 tex = 0;
    i32 use_tex = 0;
    i32 tint = 0;
    i32 time = 0;
    i32 remote_zirodava_vp_id = 0;
    i32 remote_zirodava_id = 0;
    i32 video_placement_tex = 0;
    i32 use_video_placement_tex = 0;
    i32 back_tex = 0;
    i32 use_back_tex = 0;
};

class ImDrawShader {
public:
    struct Impl;

    // Compiles the template with the code spliced in; empty on any failure
    // (the source with line numbers and the log are printed). Needs a current GL context.
    static ImDrawShader create(const char* code);

    bool valid() const { return impl != nullptr; }
    Impl* get() const { return impl.get(); }
    // GL program name and uniform locations; valid() required.
    u32 program() const;
    const ImDrawUniforms& uniforms() const;

    std::shared_ptr<Impl> impl;
};

} // namespace Kavo
