// One segment per instance between two world points: the line mesh's first
// vertex goes to pos_a, every other vertex to pos_b.
layout(location = 0) in vec3 vertex_pos;

struct DogBoneUniform {
    vec4 pos_a;
    vec4 pos_b;
    vec4 line_color;
};

layout(std430, binding = 0) readonly buffer Bones {
    DogBoneUniform bones[];
};

uniform mat4 viewProjectionMatrix;

out vec4 instance_color;

void main() {
    DogBoneUniform bone = bones[gl_InstanceID];
    gl_Position = viewProjectionMatrix * (gl_VertexID == 0 ? bone.pos_a : bone.pos_b);
    instance_color = bone.line_color;
}
