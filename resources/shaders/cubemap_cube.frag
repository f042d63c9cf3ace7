in vec3 direction;

uniform samplerCube cube_tex;

layout(location = 0) out vec4 color;

void main() {
    color = texture(cube_tex, direction);
}
