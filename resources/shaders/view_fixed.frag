// A view-fixed 2D video: the colour pipeline without matte.
#include "video_color.glsl"
#include "video_pixel_id.glsl"

in vec2 frag_uv;

uniform sampler2D tex;

layout(location = 0) out vec4 out_color;

void main() {
    pixel_id = video_pixel_id(frag_uv, 0);
    vec4 texel = texture(tex, frag_uv);
#if USE_CHROMA_KEY
    float a = alpha;
#else
    float a = texel.a * alpha;
#endif
    out_color = video_grayscale(video_color_pipeline(texel.rgb, a, frag_uv));
}
