// Host functions of the images area: plug-ins put their own pixels on the GPU
// under small image ids (drawn by the drawing functions), wrap GL textures of
// their own, load GL functions from the host's context, borrow a stream's
// current texture and read the image a render entity downloaded.
#include <cstring>

#include "entity/plugin_entity/plugin_call_context.h"
#include "entity/plugin_entity/plugin_entity.h"
#include "graphics/gl/global.h"
#include "services/plugin_manager/plugin_image_sources.h"
#include "utils/log.h"

namespace Kavo {
namespace {

// Plug-in calls find their state and host through plugin_call(); when either is absent the uploads
// do nothing and the capture and download functions return false. Uploads and wrapped GL textures
// are stored by id among the images of the plug-in's state, while captures and downloads go
// through the host to a source named by a selector. The GL loader needs no call context. The
// fill_image_functions overloads at the end decide what each record offers: capture is missing at
// init, and drawing gets only the loader and capture.
constexpr const char* kTag = "src/entity/plugin_entity";

// Read anew on each call, because the state belongs to whichever plug-in call is running. It can
// be null, so callers test it.
PluginApiState* state() {
    return plugin_call().state;
}

// Bytes per pixel and texture format of an upload format; 0 for an unknown one.
struct UploadFormat {
    TextureFormat format;
    i32 bytesPerPixel;
};
// Callers test bytesPerPixel, not the format, to detect an unknown value. Value 2 gives RGB with 3
// bytes, so a 640 x 480 image must bring 921600 bytes.
UploadFormat upload_format(i32 value) {
    switch (value) {
    case 0:
        return {TextureFormat::RGBA, 4};
    case 1:
        return {TextureFormat::BGRA, 4};
    case 2:
        return {TextureFormat::RGB, 3};
    default:
        return {TextureFormat::Invalid, 0};
    }
}

// Returns nothing to the plug-in: a rejected image shows up only as a warning in the log, and a
// null state or image is dropped silently.
void plugin_upload_image_ex(uint32_t id, const KavoImage_s* image, const KavoImageUploadOptions_s* options) {
    PluginApiState* s = state();
    if (s == nullptr || image == nullptr) {
        return;
    }
    // Null options mean format 0, RGBA, which is what plugin_upload_image() relies on.
    const i32 formatValue = options != nullptr ? options->pixel_format : 0;
    const UploadFormat format = upload_format(formatValue);
    if (format.bytesPerPixel == 0) {
        log_warning(kTag, "plugin_upload_image_ex", __LINE__, "Image (%d) has an unknown pixel format %d",
                    static_cast<i32>(id), formatValue);
        return;
    }
    if (image->width <= 0 || image->height <= 0) {
        log_warning(kTag, "plugin_upload_image_ex", __LINE__, "Image (%d) size %d x %d is empty",
                    static_cast<i32>(id), image->width, image->height);
        return;
    }
    // A reference, so that the assignment below replaces the stored texture itself and not a local
    // copy.
    Texture& texture = s->images[id];
    // A texture of another size or format is replaced by one that fits.
    const bool fits = texture.isValid() && texture.getWidth() == image->width &&
                      texture.getHeight() == image->height && texture.getFormat() == format.format;
    if (!fits) {
        texture = Texture::create(Vec2i{image->width, image->height}, TextureKind::Tex2d, format.format,
                                  TextureFilter::LinearMipmap, TextureWrap::ClampToEdge);
    }
    if (image->size < 0) {
        log_warning(kTag, "plugin_upload_image_ex", __LINE__, "Image (%d) size is negative", static_cast<i32>(id));
        return;
    }
    // Widening the first factor makes the whole product 64-bit: 4 * 30000 * 30000 is 3600000000,
    // more than a signed 32-bit value holds. Rows carry no padding, so an RGB image of 5 x 2 must
    // be exactly 30 bytes.
    const i64 expected = i64{format.bytesPerPixel} * image->width * image->height;
    if (image->size != expected || image->data == nullptr) {
        log_warning(kTag, "plugin_upload_image_ex", __LINE__, "Image (%d) size (%d) was not same as %d * %d * %d",
                    static_cast<i32>(id), image->size, format.bytesPerPixel, image->width, image->height);
        return;
    }
    texture.uploadBytes(Slice<const u8>{image->data, image->size});
    // The texture is sampled with a mipmap filter, so the smaller levels must be rebuilt after
    // each upload or they would still show the earlier pixels.
    texture.generateMipmaps();
}

void plugin_upload_image(uint32_t id, const KavoImage_s* image) {
    plugin_upload_image_ex(id, image, nullptr);
}

// The host never deletes the plug-in's GL texture.
void set_image_gl_texture(uint32_t id, uint32_t glTexture) {
    PluginApiState* s = state();
    if (s != nullptr) {
        // The plug-in gives no size, so the wrapper is recorded as 1 x 1 RGBA. A later upload of
        // another size under this id does not fit and puts a host texture in its place.
        s->images[id] = Texture::fromExternalGlTexture(Vec2i{1, 1}, glTexture, TextureKind::Tex2d,
                                                       TextureFormat::RGBA, TextureFilter::None);
    }
}

void* host_gl_proc(const char* name) {
    const GlProcLoader load = gl_proc_loader();
    return load != nullptr && name != nullptr ? reinterpret_cast<void*>(load(name)) : nullptr;
}

// Hands out the loader function itself; the plug-in then calls it once for each GL name it needs
// and gets null for a null name or when the host has no loader.
KavoGlLoaderFn gl_loader() {
    return host_gl_proc;
}

PluginHost* host() {
    PluginManager* manager = plugin_call().manager;
    return manager != nullptr ? &manager->host() : nullptr;
}

// Writes *glTexture only on success, so after false it still holds the caller's value.
bool capture_gl_texture(const char* selector, uint32_t streamId, uint32_t* glTexture) {
    PluginHost* h = host();
    PluginApiState* s = state();
    if (glTexture == nullptr || selector == nullptr || h == nullptr || s == nullptr) {
        return false;
    }
    PluginVideoSource* source = h->videoSource(selector);
    if (source == nullptr) {
        return false;
    }
    Texture texture = source->currentTexture(streamId);
    if (!texture.isValid()) {
        return false;
    }
    // The plug-in gets a bare GL name, which owns nothing. The copy kept in the state lets the
    // texture object outlive this function's local.
    s->frameTextures.push_back(texture);
    *glTexture = texture.getGlName();
    return true;
}

// The pixels are lent, not copied: *pixels points at the download source's own data. The three
// outputs are written together, and only on success.
bool downloaded_image(const char* selector, const void** pixels, uint32_t* width, int32_t* height) {
    PluginHost* h = host();
    if (h == nullptr || selector == nullptr || pixels == nullptr || width == nullptr || height == nullptr) {
        return false;
    }
    PluginDownloadSource* source = h->downloadSource(selector);
    const void* data = nullptr;
    Vec2i size{0, 0};
    // The null test must stay first, since the next operand calls through source. A source that
    // reports success but gives no data or a zero side counts as having no image.
    if (source == nullptr || !source->downloadedImage(&data, &size) || data == nullptr || size.x == 0 ||
        size.y == 0) {
        return false;
    }
    *pixels = data;
    *width = static_cast<u32>(size.x);
    *height = size.y;
    return true;
}

// ray must have room for six floats; the array size in the parameter is not enforced by the
// language. The coordinates go to the source unchanged.
bool downloaded_image_ray(const char* selector, float x, float y, float ray[6]) {
    PluginHost* h = host();
    if (h == nullptr || selector == nullptr || ray == nullptr) {
        return false;
    }
    PluginDownloadSource* source = h->downloadSource(selector);
    return source != nullptr && source->rayForImageCoord(x, y, ray);
}

} // namespace

void fill_image_functions(KavoPluginInitParams_s& r) {
    r.plugin_upload_image = plugin_upload_image;
    r.set_image_gl_texture = set_image_gl_texture;
    r.plugin_upload_image_ex = plugin_upload_image_ex;
    r.gl_loader = gl_loader;
}
// A function added to this area must be set in each overload whose record has a field for it.
void fill_image_functions(KavoPluginUpdateParams_s& r) {
    r.plugin_upload_image = plugin_upload_image;
    r.set_image_gl_texture = set_image_gl_texture;
    r.plugin_upload_image_ex = plugin_upload_image_ex;
    r.gl_loader = gl_loader;
    r.capture_gl_texture = capture_gl_texture;
    r.downloaded_image = downloaded_image;
    r.downloaded_image_ray = downloaded_image_ray;
}
void fill_image_functions(KavoPluginDrawParams_s& r) {
    r.gl_loader = gl_loader;
    r.capture_gl_texture = capture_gl_texture;
}

} // namespace Kavo
