// glTF model: instanced (one model and normal matrix per instance in storage
// buffers 0 and 1), skinned with four joints per vertex from storage buffer 2.
layout(location = 0) in vec3 in_position;
layout(location = 1) in vec2 in_texcoord;
layout(location = 2) in vec3 in_normal;
layout(location = 3) in vec4 in_tangent;
layout(location = 4) in ivec4 in_joints;
layout(location = 5) in vec4 in_weights;

layout(std430, binding = 0) readonly buffer InstanceModels { mat4 instance_models[]; };
layout(std430, binding = 1) readonly buffer InstanceNormals { mat4 instance_normals[]; };
layout(std430, binding = 2) readonly buffer Joints { mat4 joint_matrices[]; };

uniform int has_mesh_tangents;
uniform int has_skin;
uniform mat4 vp_mat;

out vec3 frag_position;
out vec2 frag_uv;
out vec3 frag_normal;
out mat3 frag_tbn;

void main() {
    mat4 model = instance_models[gl_InstanceID];
    mat4 normal_matrix = instance_normals[gl_InstanceID];
    if (has_mesh_tangents == 1) {
        vec3 n = normalize((normal_matrix * vec4(in_normal, 0.0)).xyz);
        vec3 t = normalize((model * vec4(in_tangent.xyz, 0.0)).xyz);
        vec3 b = cross(n, t) * in_tangent.w;
        frag_tbn = mat3(t, b, n);
        frag_normal = n;
    } else {
        frag_normal = normalize(mat3(normal_matrix) * in_normal);
        frag_tbn = mat3(1.0);
    }
    vec4 p = vec4(in_position, 1.0);
    if (has_skin == 1) {
        mat4 skin = in_weights.x * joint_matrices[in_joints.x] + in_weights.y * joint_matrices[in_joints.y] +
                    in_weights.z * joint_matrices[in_joints.z] + in_weights.w * joint_matrices[in_joints.w];
        gl_Position = vp_mat * model * skin * p;
    } else {
        gl_Position = vp_mat * model * p;
    }
    frag_position = (model * p).xyz;
    frag_uv = vec2(in_texcoord.x, -in_texcoord.y);
}
