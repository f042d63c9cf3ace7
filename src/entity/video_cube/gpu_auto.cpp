/*
 * Builds and runs a chain of nine compute passes that turns the camera pictures into an
 * equirectangular depth map, once per update. build() makes the textures, programs, sphere grid
 * and candidate distances in a fresh Impl and installs it only when its checks pass, so a null
 * impl_ is the one sign of an unusable solver. update() carries data from pass to pass through
 * Impl's textures, with a barrier after each dispatch because the next pass reads what the last
 * one wrote. Two temporal textures swap roles from frame to frame and carry the history. The panel
 * and the setters change only settings and flags that the next update picks up, apart from a
 * quality change, which replaces Impl.
 */
#include "entity/video_cube/gpu_auto.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "config/panorama_video_settings_helpers.h"
#include "entity/video_cube/video_cube_program.h"
#include "graphics/gl/global.h"
#include "utils/checked_cast.h"
#include "renderer/panorama_video_utils.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// Has to equal the local size declared in the shaders: a smaller value there would leave texels at
// the right and top unwritten.
constexpr i32 kGpuAutoGroup = 8; // local size of every pass in x and y
// In metres, like the depth map it is written to.
constexpr r32 kGpuAutoResetDepth = 2.5f;
constexpr r32 kGpuAutoPolarBlur = 0.5f;

// Passed to the blur programs as uniforms, so these can be tuned without touching a texture or a
// define. In each pair below the kernel is twice sigma.
struct GpuAutoBlur {
    r32 sigma;
    i32 kernel;
};
constexpr GpuAutoBlur kVolumeBlur{2.0f, 4};
constexpr GpuAutoBlur kSelectionBlur{2.0f, 4};
constexpr GpuAutoBlur kRowBlur{2.0f, 4};
constexpr GpuAutoBlur kTemporalBlur1{1.0f, 2};
constexpr GpuAutoBlur kTemporalBlur2{2.5f, 5};

// Rounds up so that a partly filled last group still runs: 64 texels give 8 groups, and the
// one-texel-wide row profile gives (1 + 7) / 8 = 1 rather than 0.
i32 gpu_auto_groups(i32 n) {
    return (n + kGpuAutoGroup - 1) / kGpuAutoGroup;
}

// Produces one line such as "#define VIDEO_NO 4". It takes whole numbers only, which is why
// build() writes the float defines out by hand.
std::string gpu_auto_define(const char* name, i32 value) {
    return std::string("#define ") + name + " " + std::to_string(value);
}

// The wrap modes follow the panorama: azimuth runs around and meets itself, so x repeats, while
// elevation ends at the poles, so y clamps. In a stacked volume the clamp acts only at the ends of
// the whole image, not between layers.
Texture gpu_auto_texture(Vec2i size, TextureFormat format) {
    return Texture::create(size, TextureKind::Tex2d, format, TextureFilter::Nearest, TextureWrap::Repeat,
                           TextureWrap::ClampToEdge);
}

// Uploads the same texel everywhere from the CPU. `channels` must match the texture's format and
// be at most 4, the length of `parts`: 1 for R32, 4 for RGBA32. A 64 x 32 RGBA32 map takes 8192
// floats.
void gpu_auto_fill(Texture& t, Vec4 value, i32 channels) {
    const size_t n = static_cast<size_t>(t.getWidth()) * static_cast<size_t>(t.getHeight());
    std::vector<r32> v;
    v.reserve(n * static_cast<size_t>(channels));
    const r32 parts[4] = {value.x, value.y, value.z, value.w};
    for (size_t i = 0; i < n; ++i) {
        v.insert(v.end(), parts, parts + channels);
    }
    t.uploadFloats(Slice<const r32>{v.data(), checked_cast_u64_to_i32(v.size(), __FILE__, __LINE__)});
}

} // namespace

GpuAutoSize gpu_auto_size(Config::GpuAutoQuality quality) {
    switch (quality) {
    case Config::GpuAutoQuality::medium:
        return {128, 64, 24};
    case Config::GpuAutoQuality::high:
        return {256, 128, 32};
    case Config::GpuAutoQuality::ultra_high:
        return {512, 256, 32};
    // Covers `low` as well as values outside the enum.
    default:
        return {64, 32, 16};
    }
}

std::vector<r32>
gpu_auto_candidate_distances(r32 a, r32 b, const std::vector<Config::CameraRigSettingsView>& views, i32 n) {
    r32 c = 0.1f;
    if (views.size() >= 2) {
        r32 sum = 0.0f;
        for (size_t i = 0; i + 1 < views.size(); ++i) {
            sum += length(views[i + 1].position - views[i].position);
        }
        // The floor keeps c above zero when views share a position. Without it both angles would
        // be a right angle and the tangent useless.
        c = std::max(sum / static_cast<r32>(views.size() - 1), 0.01f);
    }
    c *= 0.5f;
    const r32 a0 = std::atan2(a, c);
    const r32 a1 = std::atan2(b, c);
    std::vector<r32> d;
    // At least 1, so n = 1 does not divide by zero; it yields just the near distance.
    const i32 steps = std::max(n, 2) - 1;
    for (i32 i = 0; i < n; ++i) {
        d.push_back(c * std::tan(a0 + static_cast<r32>(i) * (a1 - a0) / static_cast<r32>(steps)));
    }
    return d;
}

// Measures how many pixels one degree off the lens axis covers in each picture, then inverts the
// mean. With a first lens coefficient of 1, the others 0 and a height of 1080, r is 0.01745, v
// about 6.66 and the length about 9.42 pixels, so the result is about 0.00185 radians per pixel.
r32 gpu_auto_radians_per_pixel(Config::PanoramaVideoSettings& settings, const std::vector<i32>& ids) {
    constexpr r32 kOneDegree = 0.017453292f;
    r32 sum = 0.0f;
    for (i32 id : ids) {
        const Config::CameraRigSettingsView* found = find_camera_rig_view(settings, id);
        const Config::CameraRigSettingsView view = found != nullptr ? *found : default_camera_view(id);
        const std::array<r32, Config::kLensCoefficientCount> k = Config::lens_coefficients(view.k);
        // Evaluates the lens polynomial at one degree. It has no constant term: p starts at the
        // angle itself, so the first coefficient scales the angle, the second its square, and so
        // on.
        r32 r = 0.0f, p = kOneDegree;
        for (r32 ki : k) {
            r += ki * p;
            p *= kOneDegree;
        }
        const Config::PanoramaVideoStream* stream = find_video_stream(&settings, id);
        const i32 h =
            stream != nullptr && stream->typeData.video.height > 0 ? stream->typeData.video.height : 1080;
        // The point is taken on the picture's diagonal, with equal x and y parts of 0.707 r,
        // scaled by half the height. The root below turns them back into one length and drops the
        // sign.
        const r32 v = r * 0.707f * static_cast<r32>(h) * 0.5f;
        sum += std::sqrt(2.0f * v * v);
    }
    // Written as a negated comparison so that a NaN sum also falls back, here to a tenth of a
    // degree per pixel.
    if (ids.empty() || !(sum > 0.0f)) {
        return 0.1f * kOneDegree;
    }
    return static_cast<r32>(ids.size()) / sum * kOneDegree;
}

// A higher speed lowers the weight and raises the allowed move. Speed 0 gives 0.999 and 0.0005,
// the default 0.5 gives 0.9945 and 0.00525, and the panel's top of 10 gives 0.909 and 0.0955.
Vec2 gpu_auto_temporal(r32 speed) {
    return Vec2{0.999f - 0.009f * speed, 0.0095f * speed + 0.0005f};
}

// Everything that depends on the quality, kept together so that one reset drops it all. Textures,
// defines and group counts derive from the same `size`, which therefore must not change after
// build().
struct GpuAuto::Impl {
    GpuAutoSize size;
    std::vector<r32> distances;
    r32 radiansPerPixel = 0.1f * 0.017453292f;
    Vec2 temporal = gpu_auto_temporal(0.5f);
    // The inverse of the lock. It lives here, so each successful build starts unlocked.
    bool enabled = true;
    // Starts true so that the first update fills the temporal textures before a pass reads them.
    bool resetPending = true;
    bool pingPong = true;

    // Volumes are W x (H N) images: layer i holds rows i H .. i H + H - 1.
    Texture similarity, volumeX, volumeXY, volumeXYD;
    Texture selection, selectionX, selectionBlurred;
    // One is written while the other supplies last frame's result; pingPong tells which.
    Texture temporalA, temporalB;
    // Results of passes 7 and 8, two each: the x blur, then the y blur.
    Texture temporalBlur[4];
    Texture rowProfile1, rowProfile2;
    Texture depthMap;

    Shader sampleCompare, gaussianSlices, select, gaussian, temporalSmooth, verticalStripe, temporalGaussian,
        temporalGaussian2, createDepthmap;
    MeshWithTransform grid;
};

// Returns an object in every case. When GL services or settings are absent, or build() fails,
// isValid() is false and the object hands out no mesh.
std::unique_ptr<GpuAuto> GpuAuto::create(RendererEnv env, i32 streamCount,
                                         Config::PanoramaVideoSettings* settings,
                                         const std::vector<i32>& streamIds, const std::string& name) {
    std::unique_ptr<GpuAuto> g(new GpuAuto());
    g->env_ = env;
    g->streamCount_ = streamCount;
    g->streamIds_ = streamIds;
    g->name_ = name;
    if (env.graphics == nullptr || settings == nullptr) {
        return g; // invalid: no GL services
    }
    g->build(settings);
    return g;
}

// Defined here because deleting Impl through the unique_ptr needs the complete type, which the
// header only declares.
GpuAuto::~GpuAuto() = default;

// Needs env_.graphics and an empty impl_. Work goes into a local Impl that is moved into place
// last, so an early return leaves impl_ as it was on entry.
void GpuAuto::build(Config::PanoramaVideoSettings* settings) {
    const Config::GpuAutoSettings& s = settings->typeData.panorama_video_config.gpu_auto_settings;
    auto m = std::make_unique<Impl>();
    m->size = gpu_auto_size(s.quality);
    const i32 w = m->size.width, h = m->size.height, n = m->size.distanceCount;
    // Layers are stacked along y. Low quality makes 64 x 512, ultra high 512 x 8192, so the layer
    // count is bounded by the largest texture height the GPU takes.
    const Vec2i volume{w, h * n};
    m->similarity = gpu_auto_texture(volume, TextureFormat::RGBA);
    m->volumeX = gpu_auto_texture(volume, TextureFormat::R32);
    m->volumeXY = gpu_auto_texture(volume, TextureFormat::R32);
    m->volumeXYD = gpu_auto_texture(volume, TextureFormat::R32);
    for (Texture* t : {&m->selection, &m->selectionX, &m->selectionBlurred, &m->temporalA, &m->temporalB,
                       &m->temporalBlur[0], &m->temporalBlur[1], &m->temporalBlur[2], &m->temporalBlur[3]}) {
        *t = gpu_auto_texture({w, h}, TextureFormat::RGBA32);
    }
    m->rowProfile1 = gpu_auto_texture({1, h}, TextureFormat::RGBA32);
    m->rowProfile2 = gpu_auto_texture({1, h}, TextureFormat::RGBA32);
    m->depthMap = gpu_auto_texture({w, h}, TextureFormat::R32);
    m->temporal = gpu_auto_temporal(s.speed);

    ShaderFactory& shaders = env_.graphics->getShaderFactory();
    // VIDEO_NO sizes the shader's arrays and may not be 0. update() repeats this expression, and
    // the two must agree.
    const i32 videos = std::max(streamCount_, 1);
    const std::vector<std::string> sizeDefines = {gpu_auto_define("DEPTH_MAP_WIDTH", w),
                                                  gpu_auto_define("DEPTH_MAP_HEIGHT", h)};
    std::vector<std::string> withCount = sizeDefines;
    withCount.insert(withCount.begin(), gpu_auto_define("DISTANCE_COUNT", n));
    m->sampleCompare =
        shaders.instanceCompute("depth_solver_1_sample_compare",
                                {gpu_auto_define("DISTANCE_COUNT", n), gpu_auto_define("VIDEO_NO", videos),
                                 sizeDefines[0], sizeDefines[1]});
    m->gaussianSlices = shaders.instanceCompute("depth_solver_2_gaussian_slices", withCount);
    m->select = shaders.instanceCompute("depth_solver_3_select", withCount);
    m->gaussian = shaders.instanceCompute("depth_solver_4_gaussian", sizeDefines);
    m->temporalSmooth = shaders.instanceCompute("depth_solver_5_temporal_smooth", withCount);
    m->verticalStripe = shaders.instanceCompute("depth_solver_6_vertical_stripe", sizeDefines);
    m->temporalGaussian = shaders.instanceCompute("depth_solver_7_temporal_gaussian", sizeDefines);
    m->temporalGaussian2 = shaders.instanceCompute("depth_solver_8_temporal_gaussian_2", sizeDefines);
    std::vector<std::string> depthDefines = sizeDefines;
    depthDefines.emplace_back("#define MAX_DIST 999.0");
    depthDefines.emplace_back("#define MIN_DIST 0.1");
    m->createDepthmap = shaders.instanceCompute("depth_solver_9_create_depthmap", depthDefines);

    // Height goes first here, the reverse of the {w, h} order of the texture sizes.
    m->grid.mesh =
        env_.graphics->getMeshFactory().instanceGenerated(MeshGenerator::equirectangularSphere(h, w));
    m->grid.transform = Mat4::identity();
    // Distances, pixel angle and temporal values are worked out here and not in update(). A rig or
    // lens edited later has no effect on them until a rebuild, or for the distances until the
    // panel's limits are moved.
    m->distances = gpu_auto_candidate_distances(s.min_distance, s.max_distance,
                                                settings->typeData.panorama_video_config.camera_rig.views, n);
    m->radiansPerPixel = gpu_auto_radians_per_pixel(*settings, streamIds_);

    for (Shader* sh : {&m->sampleCompare, &m->gaussianSlices, &m->select, &m->gaussian, &m->temporalSmooth,
                       &m->verticalStripe, &m->temporalGaussian, &m->temporalGaussian2, &m->createDepthmap}) {
        if (!sh->isValid()) {
            KAVO_LOG_ERROR("GPU depth solver: a program did not build; the geometry stays a sphere");
            return;
        }
    }
    if (!m->depthMap.isValid() || !m->similarity.isValid()) {
        KAVO_LOG_ERROR("GPU depth solver: textures of %d x %d x %d could not be made", w, h, n);
        return;
    }
    impl_ = std::move(m);
}

namespace {

// Blurs along one axis, the one `step` points to. `in` and `out` must be different textures, since
// texels are read while others are written. `size` is the size of one layer even for a stacked
// volume, and `layers` is the number of groups in z.
void gpu_auto_blur(Shader& sh, const Texture& in, const Texture& out, Vec2i size, Vec3i step, GpuAutoBlur b,
                   i32 layers) {
    sh.setTexture("input_texture", in);
    sh.setImage("output_image", out, 0);
    sh.setIVec3("step_unit_size", step);
    sh.setFloat("sigma", b.sigma);
    sh.setInt("kernel_size", b.kernel);
    sh.setIVec2("image_size", size);
    sh.dispatchCompute(gpu_auto_groups(size.x), gpu_auto_groups(size.y), layers);
    // Image writes are not ordered against later texture reads by themselves; without the barrier
    // the next pass could sample old texels.
    gl_memory_barrier(kBarrierAll);
}

} // namespace

// While locked it returns before touching anything, so the last depth map stays in use and a
// requested reset waits for the unlock.
void GpuAuto::update(UpdateParameters*, Config::PanoramaVideoSettings* settings, const Mat4&,
                     std::vector<Texture> textures, Entity*) {
    if (impl_ == nullptr || settings == nullptr || !impl_->enabled) {
        return;
    }
    Impl& m = *impl_;
    const i32 w = m.size.width, h = m.size.height, n = m.size.distanceCount;
    // Flipped after the lock check, so skipped frames do not swap the textures and the memory is
    // still the last one written. The first update turns true into false: it writes B and reads A.
    m.pingPong = !m.pingPong;
    if (m.resetPending) {
        m.resetPending = false;
        gpu_auto_fill(m.depthMap, Vec4{kGpuAutoResetDepth, 0, 0, 0}, 1);
        // Both are filled, as either may be this frame's memory. The same values come back on
        // every reset.
        gpu_auto_fill(m.temporalA, Vec4{-1.0f, 0.25f, 0.5f, 0.0f}, 4);
        gpu_auto_fill(m.temporalB, Vec4{-1.0f, 0.25f, 0.5f, 0.0f}, 4);
    }

    // Pass 1: one entry per stream of the id list (a stream without a view
    // takes the default view, so later videos' entries stay in line).
    const i32 videos = std::max(streamCount_, 1);
    // Entry i must mean the same stream in these uniforms, in the arrays below and in `textures`.
    // That is why the loop pushes defaults for an unknown stream instead of skipping it.
    CameraUniforms cams = camera_uniforms(*settings, streamIds_);
    std::vector<r32> aspects, left, right, up, down, circular;
    for (i32 id : streamIds_) {
        const Config::PanoramaVideoStream* stream = find_video_stream(settings, id);
        const Config::PanoramaVideoStreamVideo video =
            stream != nullptr ? stream->typeData.video : Config::PanoramaVideoStreamVideo{};
        aspects.push_back(stream_aspect(Vec2i{video.width, video.height}));
        left.push_back(video.crop.left);
        right.push_back(video.crop.right);
        up.push_back(video.crop.up);
        down.push_back(video.crop.down);
        circular.push_back(video.crop.circular);
    }
    // Arrays sized to the program's VIDEO_NO whatever the lists hold.
    const size_t count = static_cast<size_t>(videos);
    // resize both pads and cuts. With two ids and a count of 4, two identity matrices are added
    // and the lens coefficients, five per video, grow from 10 to 20 floats.
    cams.worldToCamera.resize(count, Mat4::identity());
    cams.offsets.resize(count);
    cams.maxTheta.resize(count, 0.0f);
    cams.k.resize(count * 5, 0.0f);
    for (std::vector<r32>* v : {&aspects, &left, &right, &up, &down, &circular}) {
        v->resize(count, 0.0f);
    }
    // Gives every sampler of the array a texture to read. The vector was passed by value, so the
    // caller's list keeps its length.
    textures.resize(count, env_.graphics->getPlaceholderTexture());
    Shader& p1 = m.sampleCompare;
    p1.setTextures("textures", textures);
    p1.setMat4Array("video_view_projection_matrices", cams.worldToCamera);
    p1.setVec2Array("offsets", cams.offsets);
    p1.setFloatArray("max_theta", cams.maxTheta);
    p1.setFloatArray("aspects", aspects);
    p1.setFloatArray("video_crop_left", left);
    p1.setFloatArray("video_crop_right", right);
    p1.setFloatArray("video_crop_up", up);
    p1.setFloatArray("video_crop_down", down);
    p1.setFloatArray("video_crop_circular", circular);
    p1.setFloatArray("k", cams.k);
    p1.setFloatArray("depth_distances", m.distances);
    p1.setFloat("lbp_sample_point_rate", 1.075f);
    p1.setFloat("lbp_sample_point_angle", 45.0f * 0.017453292f);
    p1.setFloat("lbp_degres_per_pixel", m.radiansPerPixel);
    p1.setFloat("lbp_edge_avoid", 0.0f);
    p1.setImage("output_image", m.similarity, 0);
    // One z group per candidate distance, each filling its own layer: 8 x 4 x 16 groups at low
    // quality.
    p1.dispatchCompute(gpu_auto_groups(w), gpu_auto_groups(h), n);
    gl_memory_barrier(kBarrierAll);

    // Pass 2: the volume blurred along x, y and distance.
    const Vec2i mapSize{w, h};
    // A Gaussian splits into one blur per axis, so three cheap passes replace a 3D kernel. The
    // first also goes from the four-channel similarity to a single channel; the last steps from
    // layer to layer.
    gpu_auto_blur(m.gaussianSlices, m.similarity, m.volumeX, mapSize, Vec3i{1, 0, 0}, kVolumeBlur, n);
    gpu_auto_blur(m.gaussianSlices, m.volumeX, m.volumeXY, mapSize, Vec3i{0, 1, 0}, kVolumeBlur, n);
    gpu_auto_blur(m.gaussianSlices, m.volumeXY, m.volumeXYD, mapSize, Vec3i{0, 0, 1}, kVolumeBlur, n);

    // Pass 3: the best distance per direction.
    m.select.setTexture("processed_slice_texture", m.volumeXYD);
    // Layer i stands for distances[i]. Passes 1, 3 and 5 must get the same list in one update, or
    // a chosen layer would be read as another distance.
    m.select.setFloatArray("depth_distances", m.distances);
    m.select.setImage("output_image", m.selection, 0);
    m.select.dispatchCompute(gpu_auto_groups(w), gpu_auto_groups(h), 1);
    gl_memory_barrier(kBarrierAll);

    // Pass 4: the selection blurred.
    gpu_auto_blur(m.gaussian, m.selection, m.selectionX, mapSize, Vec3i{1, 0, 0}, kSelectionBlur, 1);
    gpu_auto_blur(m.gaussian, m.selectionX, m.selectionBlurred, mapSize, Vec3i{0, 1, 0}, kSelectionBlur, 1);

    // Pass 5: temporal filter, ping-pong between A and B.
    const Texture& current = m.pingPong ? m.temporalA : m.temporalB;
    const Texture& memory = m.pingPong ? m.temporalB : m.temporalA;
    m.temporalSmooth.setTexture("blurred_texture", m.selectionBlurred);
    m.temporalSmooth.setTexture("temporal_smoothed_memory_texture", memory);
    m.temporalSmooth.setFloat("temporal_weight", m.temporal.x);
    m.temporalSmooth.setFloat("temporal_max_move", m.temporal.y);
    m.temporalSmooth.setFloatArray("depth_distances", m.distances);
    m.temporalSmooth.setImage("output_image", current, 0);
    m.temporalSmooth.dispatchCompute(gpu_auto_groups(w), gpu_auto_groups(h), 1);
    gl_memory_barrier(kBarrierAll);

    // Pass 6: the per-row profile and its blur along y.
    m.verticalStripe.setTexture("input_texture", current);
    m.verticalStripe.setImage("output_image", m.rowProfile1, 0);
    // One group across, since the output is a single texel wide; every row of the map shrinks to
    // one value set.
    m.verticalStripe.dispatchCompute(1, gpu_auto_groups(h), 1);
    gl_memory_barrier(kBarrierAll);
    gpu_auto_blur(m.gaussian, m.rowProfile1, m.rowProfile2, Vec2i{1, h}, Vec3i{0, 1, 0}, kRowBlur, 1);

    // Passes 7 and 8: confidence-weighted blurs.
    m.temporalGaussian.setTexture("vertical_stripe_tex", m.rowProfile2);
    gpu_auto_blur(m.temporalGaussian, current, m.temporalBlur[0], mapSize, Vec3i{1, 0, 0}, kTemporalBlur1, 1);
    gpu_auto_blur(m.temporalGaussian, m.temporalBlur[0], m.temporalBlur[1], mapSize, Vec3i{0, 1, 0},
                  kTemporalBlur1, 1);
    // A second, wider round (sigma 2.5 after 1.0) that continues from the first round's result.
    gpu_auto_blur(m.temporalGaussian2, m.temporalBlur[1], m.temporalBlur[2], mapSize, Vec3i{1, 0, 0},
                  kTemporalBlur2, 1);
    gpu_auto_blur(m.temporalGaussian2, m.temporalBlur[2], m.temporalBlur[3], mapSize, Vec3i{0, 1, 0},
                  kTemporalBlur2, 1);

    // Pass 9: the depth map, rows near the poles pulled to the row average.
    m.createDepthmap.setTexture("vertical_stripe_texture", m.rowProfile2);
    m.createDepthmap.setTexture("temporal_smoothed_texture", m.temporalBlur[3]);
    m.createDepthmap.setFloat("polar_blur", kGpuAutoPolarBlur);
    m.createDepthmap.setImage("output_image", m.depthMap, 0);
    m.createDepthmap.dispatchCompute(gpu_auto_groups(w), gpu_auto_groups(h), 1);
    gl_memory_barrier(kBarrierAll);
}

Texture GpuAuto::getDepthTexture() {
    return impl_ != nullptr ? impl_->depthMap : Texture();
}

// The grid is the plain, undeformed sphere with an identity matrix; its shape comes from the depth
// texture. An unusable solver returns an empty list.
std::vector<MeshWithTransform> GpuAuto::getMeshWithTransforms(Config::PanoramaVideoSettings*) {
    if (impl_ == nullptr) {
        return {};
    }
    return {impl_->grid};
}

bool GpuAuto::isLocked() const {
    return impl_ != nullptr && !impl_->enabled;
}

// Ignored without an Impl. isLocked() then stays false, so the panel's checkbox springs back on
// the next frame.
void GpuAuto::setLocked(bool locked) {
    if (impl_ != nullptr) {
        impl_->enabled = !locked;
    }
}

// Only raises a flag; the upload happens inside the next unlocked update. Several requests before
// that count as one.
void GpuAuto::requestReset() {
    if (impl_ != nullptr) {
        impl_->resetPending = true;
    }
}

// The static empty list gives the reference something lasting to point at. Otherwise it refers
// into Impl, so don't keep it across a quality change, which destroys that Impl.
const std::vector<r32>& GpuAuto::candidateDistances() const {
    static const std::vector<r32> none;
    return impl_ != nullptr ? impl_->distances : none;
}

// Without an Impl this is the struct's default of 64 x 32 x 16, not zeros. Use isValid() to tell
// whether a solver exists.
GpuAutoSize GpuAuto::size() const {
    return impl_ != nullptr ? impl_->size : GpuAutoSize{};
}

void GpuAuto::drawGui(Config::PanoramaVideoSettings*) {
    bool locked = isLocked();
    if (ImGui::Checkbox("Lock Auto-Stitch", &locked)) {
        setLocked(locked);
    }
    if (ImGui::Button("Reset")) {
        requestReset();
    }
}

void GpuAuto::drawAdvancedGui(Config::PanoramaVideoSettings* settings) {
    if (settings == nullptr) {
        return;
    }
    Config::GpuAutoSettings& s = settings->typeData.panorama_video_config.gpu_auto_settings;
    static const char* const kQualities[] = {"Low (default)", "Medium", "High", "Ultra High"};
    // Keeps the index inside the four labels, whose order must match the enum because the index is
    // cast straight back. A stored value outside the range is changed only once the user picks an
    // entry.
    int quality = std::clamp(static_cast<int>(s.quality), 0, 3);
    if (ImGui::Combo("Depth Map Res.", &quality, kQualities, 4)) {
        s.quality = static_cast<Config::GpuAutoQuality>(quality);
        // Must come before build(), which leaves impl_ alone on failure: otherwise the old solver
        // would run on under the new setting. It also lets go of the old textures before the new
        // ones are requested.
        impl_.reset();
        build(settings); // everything, the temporal history included, starts over
    }
    // NoRoundToFormat keeps the full value; by default ImGui rounds it to the two decimals shown.
    constexpr ImGuiSliderFlags kFlags = ImGuiSliderFlags_Logarithmic | ImGuiSliderFlags_NoRoundToFormat;
    // Each limit is bounded by the other, keeping them 0.5 apart while dragging: with a maximum of
    // 100 the minimum stops at 99.5.
    bool distances = ImGui::DragFloat("Min distance", &s.min_distance, 0.0005f, 0.1f, s.max_distance - 0.5f,
                                      "%.2f", kFlags);
    // `|=` rather than `||`, which would skip drawing this control in a frame where the first one
    // changed.
    distances |= ImGui::DragFloat("Max distance", &s.max_distance, 0.0005f, s.min_distance + 0.5f, 500.0f,
                                  "%.2f", kFlags);
    // The count stays the same, so textures and programs still fit and the temporal history is
    // kept.
    if (distances && impl_ != nullptr) {
        impl_->distances = gpu_auto_candidate_distances(
            s.min_distance, s.max_distance, settings->typeData.panorama_video_config.camera_rig.views,
            impl_->size.distanceCount);
    }
    // The control comes first in the condition so that it is drawn without an Impl too; the stored
    // speed is then used by the next build().
    if (ImGui::DragFloat("Speed", &s.speed, 0.0005f, 0.0f, 10.0f, "%.2f", kFlags) && impl_ != nullptr) {
        impl_->temporal = gpu_auto_temporal(s.speed);
    }
}

} // namespace Kavo
