# Writes OUT: a C++ source with the GLSL files of FILES as strings, looked up
# by file name through im_draw_shader_source(). Run with cmake -P.
set(body "// Generated from resources/shaders/im_draw and resources/shaders/slug; do not edit.\n#include <cstring>\n\nnamespace Kavo {\n\nnamespace {\nstruct EmbeddedShader {\n    const char* name;\n    const char* path;\n    const char* source;\n};\nconst EmbeddedShader kShaders[] = {\n")
string(REPLACE "|" ";" FILE_LIST "${FILES}")
foreach(file IN LISTS FILE_LIST)
    get_filename_component(name ${file} NAME)
    file(READ ${file} text)
    file(RELATIVE_PATH rel ${ROOT} ${file})
    string(APPEND body "    {\"${name}\", \"${rel}\", R\"kavo_glsl(${text})kavo_glsl\"},\n")
endforeach()
string(APPEND body "};\n} // namespace\n\nconst char* im_draw_shader_source(const char* name) {\n    for (const EmbeddedShader& shader : kShaders) {\n        if (std::strcmp(shader.name, name) == 0) {\n            return shader.source;\n        }\n    }\n    return nullptr;\n}\n\nconst char* im_draw_shader_path(const char* name) {\n    for (const EmbeddedShader& shader : kShaders) {\n        if (std::strcmp(shader.name, name) == 0) {\n            return shader.path;\n        }\n    }\n    return nullptr;\n}\n\n} // namespace Kavo\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
