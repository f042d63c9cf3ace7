// OBJ model: clip position and texture coordinate.
layout(location = 0) in vec3 in_position;
layout(location = 1) in vec2 in_texcoord;

uniform mat4 mvp;

out vec3 frag_clip;
out vec2 frag_uv;

void main() {
    vec4 p = mvp * vec4(in_position, 1.0);
    gl_Position = p;
    frag_clip = p.xyz;
    frag_uv = in_texcoord;
}
