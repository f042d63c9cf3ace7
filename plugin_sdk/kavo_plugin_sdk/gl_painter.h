#pragma once
// Painter: draws a plug-in's own GUI output (clipped triangle meshes in
// points, premultiplied sRGBA vertex colours) with OpenGL into the frame the
// host is rendering, in the host's context. GL is reached only through the
// host's loader (GlFunctions). After a paint: scissor test off, depth test
// on, culling off, blending off, no vertex array, buffers unbound; program,
// texture unit 0, viewport, blend functions and unpack alignment 1 stay.
// Render thread, host GL context current.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kavo_sdk {

// GL entry points looked up by name; a missing one fails (fatal) the first
// call that needs it, naming the function.
struct GlFunctions;
using GlLoader = void* (*)(const char* name);
std::shared_ptr<GlFunctions> load_gl_functions(GlLoader loader);

enum class ShaderVersion { Gl120, Gl140, Es100, Es300 };
// "#version 120\n" ...
const char* shader_version_line(ShaderVersion version);
// From GL_SHADING_LANGUAGE_VERSION; nothing when no version can be read.
std::optional<ShaderVersion> detect_shader_version(const std::string& text);
// Whether vertex array objects exist, from GL_VERSION and the extension names.
bool vertex_arrays_supported(const std::string& glVersion, const std::vector<std::string>& extensions);
bool srgb_textures_supported(ShaderVersion version, const std::vector<std::string>& extensions);
// Reads one pending GL error and logs it (error level); false when none.
bool check_gl_error(GlFunctions& gl, const char* file, int line, const std::string& context);
// "GL error, at {file}:{line} ({context}): {name} (0x{CODE})." (no brackets with an empty context).
std::string gl_error_line(uint32_t code, const char* file, int line, const std::string& context);
// Font coverage 0..1 as a premultiplied white texel byte.
uint8_t font_coverage_byte(float coverage);

#pragma pack(push, 1)
struct PaintVertex {
    float pos[2]; // points
    float uv[2];
    uint8_t srgba[4]; // premultiplied
};
#pragma pack(pop)
static_assert(sizeof(PaintVertex) == 20, "vertex layout");

using TextureId = uint64_t;

struct ImageChange {
    bool font = false;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> srgba;   // colour image: width x height x 4 premultiplied bytes
    std::vector<float> coverage;  // font image: width x height values 0..1
    bool hasPosition = false;     // partial update at (x, y)
    int32_t x = 0, y = 0;
    bool linearMagnify = true, linearMinify = true;
};

struct ClippedMesh {
    float clipMin[2] = {0, 0}; // points
    float clipMax[2] = {0, 0};
    TextureId texture = 0;
    const PaintVertex* vertices = nullptr;
    size_t vertexCount = 0;
    const uint32_t* indices = nullptr;
    size_t indexCount = 0;
};

// Scissor box in pixels (x, y from the bottom, w, h) of a clip rectangle.
struct ScissorBox {
    int32_t x, y, w, h;
};
ScissorBox scissor_of(const float clipMin[2], const float clipMax[2], float pixelsPerPoint, int32_t width,
                      int32_t height);

class Painter {
public:
    // The painter, or the error text (GL < 2.0, compile and link logs, buffer errors).
    struct Created;
    static Created create(std::shared_ptr<GlFunctions> gl, const std::string& shaderPrefix,
                          std::optional<ShaderVersion> forced);
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    void setTexture(TextureId id, const ImageChange& change);
    void freeTexture(TextureId id);
    void paint(int32_t width, int32_t height, float pixelsPerPoint, const std::vector<ClippedMesh>& meshes);
    void destroy();

    bool srgbTextures() const { return srgb_; }
    bool hasVertexArray() const { return vao_ != 0; }
    ShaderVersion version() const { return version_; }
    // The GL texture of an identifier (0 when none).
    uint32_t glTexture(TextureId id) const;

private:
    Painter() = default;
    void prepare(int32_t width, int32_t height, float pixelsPerPoint);
    void setAttributes();

    std::shared_ptr<GlFunctions> gl_;
    int32_t maxTextureSide_ = 0;
    uint32_t program_ = 0;
    int32_t uScreenSize_ = -1, uSampler_ = -1;
    int32_t aPos_ = -1, aTc_ = -1, aSrgba_ = -1;
    ShaderVersion version_ = ShaderVersion::Gl140;
    bool es100_ = false;
    bool srgb_ = false;
    uint32_t vao_ = 0;
    uint32_t vbo_ = 0, ebo_ = 0;
    std::map<TextureId, uint32_t> textures_;
    bool destroyed_ = false;
    const PaintVertex* lastVertices_ = nullptr; // skips re-uploading a list within one paint
    size_t lastVertexCount_ = 0;
};

struct Painter::Created {
    std::unique_ptr<Painter> painter;
    std::string error;
};

} // namespace kavo_sdk
