#pragma once
// The strict reader of the shader-by-id answer of the Shadertoy service.
//
// Shape (every listed key required, matched exactly; unlisted keys skipped
// whatever their value; a listed key twice in one object fails):
//   { "Shader": { "renderpass": [ RenderPass... ] } }
//   RenderPass { "inputs": [Input...], "outputs": [Output...], "code": string, "type": string }
//   Input      { "id": i32, "src": string, "ctype": string, "channel": i32, "sampler": Sampler }
//   Output     { "id": i32, "channel": i32 }
//   Sampler    { "filter", "wrap", "vflip", "srgb", "internal": strings }
// Integers are JSON integers inside the signed 32-bit range (no fraction, no
// exponent). Only whitespace may follow the top-level value. Nesting deeper
// than kShadertoyMaxDepth fails. Of all values only the first pass's code is kept.

#include <string>
#include <string_view>

namespace shadertoy {

inline constexpr int kShadertoyMaxDepth = 64;

struct ShaderAnswer {
    bool ok = false;
    int renderpassCount = 0;
    std::string firstPassCode; // UTF-8 with JSON escapes decoded (may hold NUL bytes)
    std::string error;         // when !ok: what failed and where
};

ShaderAnswer read_shader_answer(std::string_view body);

} // namespace shadertoy
