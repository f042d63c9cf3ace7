// Line meshes drawn once per instance, each with its own transform and colour.
layout(location = 0) in vec3 vertex_pos;

struct LineUniform {
    mat4 mvp;
    vec4 line_color;
};

layout(std430, binding = 0) readonly buffer Lines {
    LineUniform lines[];
};

out vec4 instance_color;

void main() {
    LineUniform line = lines[gl_InstanceID];
    gl_Position = line.mvp * vec4(vertex_pos, 1.0);
    instance_color = line.line_color;
}
