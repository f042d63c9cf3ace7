// The instance's colour, premultiplied by its alpha.
in vec4 instance_color;

layout(location = 0) out vec4 color;

void main() {
    color = vec4(instance_color.rgb * instance_color.a, instance_color.a);
}
