// One colour for every line, premultiplied by its alpha.
uniform vec4 line_color;

layout(location = 0) out vec4 color;

void main() {
    color = vec4(line_color.rgb * line_color.a, line_color.a);
}
