// Clone and remote streamer captures: texture coordinates from the quad's corners (-1..1).
layout(location = 0) in vec3 vertex_pos;

out vec2 uv;

void main() {
    uv = vertex_pos.xy * 0.5 + 0.5;
    gl_Position = vec4(vertex_pos.xy, 0.5, 1.0);
}
