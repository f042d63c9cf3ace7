/*
 * Draws a generated picture into a texture on each update and serves that texture through an
 * ImageTransferApi that the capture's Impl implements itself. The panel mostly edits settings;
 * update then compares them with what is built, replaces the texture or the shader, collects a
 * finished fetch and renders. Two kinds of work leave the render thread: a sync thread that ticks
 * the frame signal, and an async task that fetches shader code. They hand over through atomics,
 * the signal and a future, so GL objects stay with the render thread. A generator without a valid
 * shader skips rendering until one arrives.
 */
#include "modules/video_capture/video_capture_encoder_test.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <optional>
#include <thread>

#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "graphics/shader/shader_handle.h"
#include "math/quaternion.h"
#include "resources/resources.h"
#include "graphics/gl/fbo.h"
#include "sync/image_transfer_factory.h"
#include "utils/chrono.h"
#include "utils/log.h"
#include "utils/pod_ringbuf.h"
#include "utils/window_utils.h"
#include "utils/thread.h"

namespace Kavo {

namespace {

using Generator = Config::GeneratorType;

constexpr r32 min_sync_rate = 0.001f;
constexpr r32 max_sync_rate = 16000.0f;

// The result is positive, so callers can divide by it: 0 gives 0.001, a period of 1000 s, and
// 20000 gives 16000, a period of 62.5 microseconds.
r32 clamp_sync_rate(r32 rate) {
    return rate >= min_sync_rate ? std::min(rate, max_sync_rate) : min_sync_rate; // NaN gives the minimum
}

// Converting a double beyond the float range is undefined behaviour, so the value is clamped
// first; infinity becomes the largest float. NaN passes through as NaN.
r32 to_r32(r64 value) {
    const r64 limit = static_cast<r64>(std::numeric_limits<r32>::max());
    return static_cast<r32>(std::clamp(value, -limit, limit));
}

constexpr r32 degrees_to_radians = 3.14159265358979f / 180.0f;

bool fetch_unavailable(const std::string& id, std::string*) {
    KAVO_LOG_ERROR("Cannot fetch Shadertoy shader %s: this build has no web client for the service", id.c_str());
    return false;
}

// A function-local static, built on first use, so it is ready even for a call made during static
// initialisation. The mutex covers a replacement that meets a read in startFetch.
Mutex<ShadertoyFetch>& shadertoy_fetch() {
    static Mutex<ShadertoyFetch> fetch{"shadertoy_fetch", ShadertoyFetch(fetch_unavailable)};
    return fetch;
}

// The fragment stage: the prelude's inputs, the fetched code as it came, and a
// main that only calls the code's mainImage. The code is not run through the
// shader preprocessor, so it cannot pull in files.
std::string shadertoy_fragment_source(const std::string& code) {
    const ShaderSource prelude = get_shader_source("shadertoy_prelude.glsl");
    std::string text = "#version 450\n";
    text += prelude.source != nullptr ? prelude.source : "";
    // Restarts line numbering, so compiler messages count from the first line of the fetched code.
    text += "\n#line 1\n";
    text += code;
    // The leading newline keeps main out of a line comment that might end the fetched code.
    text += "\nvoid main() {\n    mainImage(fragColor, fragCoord);\n}\n";
    return text;
}

std::string shadertoy_vertex_source() {
    const ShaderSource vert = get_shader_source("shadertoy.vert");
    return std::string("#version 450\n") + (vert.source != nullptr ? vert.source : "");
}

} // namespace

// A fetch already under way keeps its own copy of the old function; the new one is used from the
// next startFetch.
void set_shadertoy_fetch(ShadertoyFetch fetch) {
    *shadertoy_fetch().lock() = fetch ? std::move(fetch) : ShadertoyFetch(fetch_unavailable);
}

// The sync thread touches syncRunning, syncRate and frameSignal and nothing else in here. The
// shader, the texture and the counters have no lock and belong to the render thread.
struct VideoCaptureEncoderTest::Impl final : ImageTransferApi {
    CaptureEngine* engine = nullptr;
    // The generator type last set up, or -1 for none. For Shadertoy it is set before the code
    // arrives, so update does not start a new fetch every frame.
    i32 generatorBuilt = -1;
    std::shared_ptr<MeshHandleBase> quad;
    Shader shader;
    std::unique_ptr<Fbo> fbo;
    Texture output;
    i32 frameNumber = 0;
    r64 generatorTime = 0.0;
    std::atomic<r32> frameInterval{0.0f};
    Mutex<PodRingbuf<r64>> frameTimeHistory{"VideoCaptureEncoderTest::Impl::frameTimeHistory",
                                            PodRingbuf<r64>(200, time_now_seconds())};
    r64 lastRender = time_now_seconds();
    NewFrameSignal frameSignal;
    std::thread syncThread;
    std::atomic<bool> syncRunning{false};
    std::atomic<r32> syncRate{-1.0f};
    // The Shadertoy fetch runs off the render thread; update picks up its
    // result. A request made while one is under way waits for it to end.
    std::future<std::optional<std::string>> fetch;
    // Holds one waiting request: if B and then C are asked for while A is being fetched, only C
    // follows.
    std::string queuedFetchId;
    bool fetchQueued = false;
    // The source behind the current Shadertoy shader, kept so that setUniforms can look up which
    // inputs it names.
    std::string shadertoyCode;

    // The thread must be joined before its members go, since destroying a joinable std::thread
    // ends the program. A fetch cannot be cancelled, so destruction can block for as long as the
    // fetcher does.
    ~Impl() override {
        stopSync();
        if (fetch.valid()) {
            fetch.wait();
        }
    }

    void setGenerator(const Config::PanoramaVideoStreamCaptureVideoEncoderTest& settings);
    void startFetch(const std::string& id);
    void pollFetch();
    void setUniforms(const Config::PanoramaVideoStreamCaptureVideoEncoderTest& settings, r64 deltaSeconds);
    void render(const Config::PanoramaVideoStreamCaptureVideoEncoderTest& settings, r64 deltaSeconds);
    // Call it only when no thread is joinable, as update does; assigning over a running
    // std::thread ends the program. The flag is set first, or the new thread could see false and
    // leave at once.
    void startSync() {
        syncRunning = true;
        syncThread = std::thread([this] { runSyncThread(); });
    }
    // Can be called repeatedly, since a thread already joined is skipped. The sync loop sleeps 1
    // ms at a time, so the join is short even when the next tick is far off.
    void stopSync() {
        syncRunning = false;
        if (syncThread.joinable()) {
            syncThread.join();
        }
    }
    // Deadlines advance by the period from the first one, so ticks do not drift.
    void runSyncThread() {
        set_thread_info("Encoder Test Sync", thread_role_other);
        r64 deadline = time_now_seconds() + 1.0 / static_cast<r64>(clamp_sync_rate(syncRate));
        while (syncRunning) {
            // Sleeping stops once 1.1 ms or less remain, so a tick can come that much before its
            // deadline. At 16000 per second the period is shorter than one sleep, and ticks come
            // in groups of about 16 per millisecond slept.
            while (syncRunning && deadline - time_now_seconds() > 0.0011) {
                time_sleep_ms(1);
            }
            if (!syncRunning) {
                break;
            }
            // The rate is read anew for each tick. A change therefore sets the length of the next
            // period, while the wait under way keeps its deadline.
            const r32 rate = clamp_sync_rate(syncRate);
            frameSignal.notify();
            deadline += 1.0 / static_cast<r64>(rate);
        }
    }

    // --- ImageTransferApi ---
    bool swapTextures(const ImageTransferSettings&, r64) override { return true; }
    // There is one picture only, so a request for the secondary texture gets an empty one.
    Texture getTexture(const ImageTransferSettings&, bool secondary) override {
        return secondary ? Texture() : output;
    }
    // The size is 0 until the first update has created the texture.
    i32 getWidth() override { return output.isValid() ? output.getWidth() : 0; }
    i32 getHeight() override { return output.isValid() ? output.getHeight() : 0; }
    Vec2i getSize() override { return output.isValid() ? output.getSize() : Vec2i{0, 0}; }
    // The statistics point at this object's own history, so they must not outlive the capture.
    ImageTransferStatistics getStatistics() override {
        ImageTransferStatistics s;
        s.frameTimeHistory = &frameTimeHistory;
        s.receiving = true;
        return s;
    }
    r32 getFrameInterval() override { return frameInterval; }
    r64 getLastPushTime() override {
        auto history = frameTimeHistory.lock();
        return history->len > 0 ? history->back() : lastRender;
    }
    r64 getLastUploadTime() override { return lastRender; }
    OptionalFrameMetadata getLastUploadedMetadata() override { return OptionalFrameMetadata::none(); }
    NewFrameSignal* getNewFrameSignal() override { return &frameSignal; }
    // Reads and clears in one atomic step, so a tick arriving in between is not lost. Render does
    // not notify the signal; the ticks sent from here come from the sync thread.
    i32 takeNewFrameCount() override { return frameSignal.count.exchange(0); }
    void drawGui(ImageTransferSettings&) override {}
    std::unique_ptr<GpuDropDetector>* getDropDetector() override { return nullptr; }
    const char* getFormatName() override { return "Encoder Test"; }
};

// Restarts time and frame count and drops the old shader before choosing the new one. It runs from
// the constructor, from update when the type changes, and from the panel's load button.
void VideoCaptureEncoderTest::Impl::setGenerator(const Config::PanoramaVideoStreamCaptureVideoEncoderTest& settings) {
    generatorTime = 0.0;
    frameNumber = 0;
    shader = Shader();
    ImageTransferHost* gl = engine != nullptr ? engine->getImageTransferHost() : nullptr;
    switch (settings.generator_type) {
    case Generator::plasma:
        if (gl != nullptr) {
            shader = gl->getShaderFactory().instanceVertFrag("encoder_test_passthrough", "encoder_test_passthrough",
                                                             {}, {});
        }
        break;
    case Generator::warehouse:
        if (gl != nullptr) {
            shader = gl->getShaderFactory().instanceVertFrag("warehouse", "warehouse", {}, {});
        }
        break;
    case Generator::shadertoy:
        if (!settings.shadertoy_id.empty()) {
            startFetch(settings.shadertoy_id);
        }
        break;
    default: return; // nothing changes
    }
    // Recorded even if no shader could be made, for instance without a GL host, so update does not
    // try again every frame.
    generatorBuilt = static_cast<i32>(settings.generator_type);
}

// Assigning over the future of a running async task would block the render thread until that task
// ends, so a request made meanwhile is queued instead.
void VideoCaptureEncoderTest::Impl::startFetch(const std::string& id) {
    if (fetch.valid()) {
        queuedFetchId = id;
        fetchQueued = true;
        return;
    }
    // Copied so that the lock is released before the slow call. The task captures copies of the
    // function and the identifier and never touches Impl.
    ShadertoyFetch fetcher = *shadertoy_fetch().lock();
    fetch = std::async(std::launch::async, [fetcher, id]() -> std::optional<std::string> {
        set_thread_info("Shader Fetch", thread_role_other);
        std::string code;
        if (!fetcher || !fetcher(id, &code)) {
            return std::nullopt;
        }
        return code;
    });
}

void VideoCaptureEncoderTest::Impl::pollFetch() {
    // A wait of zero seconds only asks whether the task is done, so update is never held up by it.
    if (!fetch.valid() || fetch.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return;
    }
    // Taking the result also makes the future invalid, which lets startFetch below launch the
    // queued request and not queue it again.
    std::optional<std::string> code = fetch.get();
    if (fetchQueued) { // a newer request replaces this answer
        fetchQueued = false;
        startFetch(queuedFetchId);
        return;
    }
    // The answer is dropped if the fetch failed or if another generator was chosen while it ran.
    if (!code || generatorBuilt != static_cast<i32>(Generator::shadertoy) || engine == nullptr ||
        engine->getImageTransferHost() == nullptr) {
        return;
    }
    std::shared_ptr<ShaderHandleText> handle =
        ShaderHandleText::build("shadertoy", shadertoy_vertex_source(), shadertoy_fragment_source(*code));
    if (handle == nullptr) {
        KAVO_LOG_ERROR("The Shadertoy shader does not compile here (only some shaders work)");
        return;
    }
    // Source and shader are replaced together, so the name checks in setUniforms fit the shader
    // being drawn.
    shadertoyCode = std::move(*code);
    shader = Shader(std::move(handle));
}

// Chooses by generatorBuilt and not by the settings, because the uniforms must fit the shader in
// use. Shader and output must be valid, which update checks before it renders.
void VideoCaptureEncoderTest::Impl::setUniforms(const Config::PanoramaVideoStreamCaptureVideoEncoderTest& settings,
                                                r64 deltaSeconds) {
    const Vec2i size = output.getSize();
    const Vec3 resolution{static_cast<r32>(size.x), static_cast<r32>(size.y), 0.0f};
    switch (static_cast<Generator>(generatorBuilt)) {
    case Generator::plasma:
        shader.setVec2("offset", Vec2{0.0f, 0.0f});
        // The scale follows the width, with 1920 as the base: at a plasma_scale of 1, a width of
        // 3840 gives 2 and a width of 960 gives 0.5.
        shader.setFloat("scale", static_cast<r32>(size.x) / 1920.0f * settings.plasma_scale);
        shader.setVec2("imageSize", Vec2{1.0f, 1.0f});
        shader.setVec2("screenSize", Vec2{static_cast<r32>(size.x), static_cast<r32>(size.y)});
        shader.setFloat("time", to_r32(generatorTime));
        // The setting is a percentage, so 50 is sent as 0.5. The noise amount, also shown as a
        // percentage, is sent unscaled.
        shader.setFloat("speed", settings.speed * 0.01f);
        shader.setFloat("noise_amount", settings.noise);
        shader.setFloat("noise_frequency", settings.noise_frequency);
        break;
    case Generator::warehouse: {
        const Quat pitch = quat_from_axis_angle(settings.warehouse_yaw_pitch_deg.y * degrees_to_radians,
                                                Vec3{1.0f, 0.0f, 0.0f});
        const Quat yaw = quat_from_axis_angle(settings.warehouse_yaw_pitch_deg.x * degrees_to_radians,
                                              Vec3{0.0f, 1.0f, 0.0f});
        shader.setVec3("iResolution", resolution);
        shader.setFloat("iTime", to_r32(generatorTime));
        // Yaw and pitch are combined into one rotation of the -Z axis, so with both at 0 the view
        // looks along -Z.
        shader.setVec3("look_dir", quat_rotate(quat_mul(yaw, pitch), Vec3{0.0f, 0.0f, -1.0f}));
        shader.setFloat("noise_amount", settings.warehouse_noise);
        shader.setVec3("position_in", settings.warehouse_position);
        shader.setFloat("speed", settings.warehouse_speed);
        shader.setFloat("fov_factor", settings.warehouse_fov_factor);
        shader.setInt("iFrame", frameNumber);
        shader.setInt("show_frame_number", settings.warehouse_show_frame_number ? 1 : 0);
        break;
    }
    case Generator::shadertoy:
        // The vertex stage turns texture coordinates into pixels with the
        // resolution, so it is set whatever the code names.
        shader.setVec3("iResolution", resolution);
        // A plain text search, so code that names only iTimeDelta is sent iTime as well.
        if (shadertoyCode.find("iTime") != std::string::npos) {
            shader.setFloat("iTime", to_r32(generatorTime));
        }
        if (shadertoyCode.find("iTimeDelta") != std::string::npos) {
            shader.setFloat("iTimeDelta", to_r32(deltaSeconds));
        }
        if (shadertoyCode.find("iFrame") != std::string::npos) {
            shader.setInt("iFrame", frameNumber);
        }
        break;
    default: break;
    }
}

void VideoCaptureEncoderTest::Impl::render(const Config::PanoramaVideoStreamCaptureVideoEncoderTest& settings,
                                           r64 deltaSeconds) {
    const Vec2i size = output.getSize();
    setUniforms(settings, deltaSeconds);
    // Advanced after the uniforms are set, so the first frame of a generator is drawn with time 0
    // and frame 0.
    generatorTime += deltaSeconds;
    frameNumber += 1;

    // The viewport is saved and put back afterwards. Blending is not saved: it is simply left off,
    // with factors One and Zero.
    const Vec4i viewport = gl_get_viewport();
    gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    gl_set_viewport_size(size);
    // Attached on every frame, because update may have replaced the texture after a size change.
    fbo->attachTexture(TargetAttachment::Color, output, 0, 0);
    fbo->bind(true);
    quad->draw(shader);
    fbo->unbind();
    gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
    gl_set_viewport_rect(viewport);

    const r64 now = time_now_seconds();
    auto history = frameTimeHistory.lock();
    // Must be read before the push, or the interval would be measured from now to now.
    const r64 previous = history->back();
    history->pushBack(now);
    const r32 interval = to_r32(now - previous);
    // Moves a tenth of the way to the new interval: an average of 0.016 s and a new interval of
    // 0.026 s give 0.017 s. Load and store are separate steps, which is fine while render is the
    // only writer.
    frameInterval = frameInterval + (interval - frameInterval) * 0.1f;
    lastRender = now;
}

VideoCaptureEncoderTest::VideoCaptureEncoderTest(CaptureEngine* engine, const Config::PanoramaVideoStream* stream)
    : VideoCaptureBase(stream->id, stream->uuid, engine, nullptr), impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.engine = engine;
    // Without an engine or a host, quad and fbo stay null and update returns before rendering.
    if (ImageTransferHost* gl = engine != nullptr ? engine->getImageTransferHost() : nullptr) {
        m.quad = gl->getMeshFactory().instanceVertTex("full_render_quad");
        m.fbo = std::make_unique<Fbo>();
    }
    // Comes after the engine is stored, because setGenerator reaches the shader factory through
    // it.
    m.setGenerator(stream->typeData.video.capture.implData.encoder_test);
}

VideoCaptureEncoderTest::~VideoCaptureEncoderTest() {
    impl_->stopSync();
}

// The pointer belongs to this capture and is valid as long as the capture lives; the stream
// argument plays no part.
ImageTransferApi* VideoCaptureEncoderTest::getImageTransfer(const Config::PanoramaVideoStream*) {
    return impl_.get();
}

// Also starts again from 0 when the Warehouse speed is edited in the panel.
i32 VideoCaptureEncoderTest::getFrameNumber() const {
    return impl_->frameNumber;
}

// The sync thread is handled before the early return, so ticks run even while there is nothing to
// draw. The generator is checked before pollFetch, so that a late answer is judged against the
// current type.
void VideoCaptureEncoderTest::update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    auto& video = stream->typeData.video;
    const Config::PanoramaVideoStreamCaptureVideoEncoderTest& settings = video.capture.implData.encoder_test;
    if (!settings.enable_sync && m.syncThread.joinable()) {
        m.stopSync();
    }
    if (settings.enable_sync) {
        // Stored before the thread starts, since the thread computes its first deadline from it.
        m.syncRate = clamp_sync_rate(settings.sync_framerate);
        if (!m.syncThread.joinable()) {
            m.startSync();
        }
    }
    // Settings need not come from the panel's limited fields, so the size is limited here too: 0 x
    // 20000 becomes 1 x 16000.
    const Vec2i wanted{std::clamp(settings.size_px.x, 1, 16000), std::clamp(settings.size_px.y, 1, 16000)};
    if (!m.output.isValid() || m.output.getSize().x != wanted.x || m.output.getSize().y != wanted.y) {
        m.output = Texture::create(wanted, TextureKind::Tex2d, TextureFormat::RGB, TextureFilter::Linear,
                                   TextureWrap::ClampToEdge);
    }
    if (static_cast<i32>(settings.generator_type) != m.generatorBuilt) {
        m.setGenerator(settings);
    }
    m.pollFetch();
    // The stream's size is left as it was when nothing can be drawn.
    if (!m.shader.isValid() || !m.output.isValid() || m.quad == nullptr || m.fbo == nullptr) {
        return;
    }
    m.render(settings, params.frameIntervalSeconds);
    video.width = m.output.getWidth();
    video.height = m.output.getHeight();
}

void VideoCaptureEncoderTest::drawStreamGui(Config::PanoramaVideoStream* stream) {
    auto& settings = stream->typeData.video.capture.implData.encoder_test;
    i32 generator = static_cast<i32>(settings.generator_type);
    if (ImGui::BeginCombo("Generator", Config::generator_type_display_name(generator))) {
        for (i32 i = 0; i < 3; ++i) {
            if (ImGui::Selectable(Config::generator_type_display_name(i), i == generator)) {
                // Only the setting changes here; the next update sees that it differs from
                // generatorBuilt and sets up the new generator.
                settings.generator_type = static_cast<Generator>(i);
            }
        }
        ImGui::EndCombo();
    }
    if (settings.generator_type == Generator::plasma) {
        ImGui::DragFloat("Noise##_encoder_test", &settings.noise, 0.1f, 0.0f, 100.0f, "%.1f %%",
                         ImGuiSliderFlags_AlwaysClamp);
        ImGui::DragFloat("Noise Frequency", &settings.noise_frequency, 0.1f, 0.0f, 1000.0f, "%.1f Hz",
                         ImGuiSliderFlags_AlwaysClamp);
        ImGui::DragFloat("Speed##_encoder_test", &settings.speed, 0.1f, 0.0f, 100.0f, "%.1f %%",
                         ImGuiSliderFlags_AlwaysClamp);
        // Stored as a factor and shown as a percentage, 1.5 as 150.0 %. It is written back only on
        // an edit, so rounding cannot make it drift.
        r32 percent = settings.plasma_scale * 100.0f;
        if (ImGui::DragFloat("Scale##_encoder_test", &percent, 0.1f, 0.0f, 1000.0f, "%.1f %%",
                             ImGuiSliderFlags_AlwaysClamp)) {
            settings.plasma_scale = percent * 0.01f;
        }
    } else if (settings.generator_type == Generator::warehouse) {
        if (ImGui::DragFloat("Speed##_encoder_test", &settings.warehouse_speed, 0.01f, 0.0f, 10.0f, "%.01f",
                             ImGuiSliderFlags_AlwaysClamp)) {
            impl_->generatorTime = 0.0;
            impl_->frameNumber = 0;
        }
        Vec2& yawPitch = settings.warehouse_yaw_pitch_deg;
        ImGui::DragFloat("View: Yaw", &yawPitch.x, 0.05f, 0.0f, 0.0f, "%.01f\u00b0");
        // The drag has no limits, as its minimum and maximum are both 0, so the angle is wrapped
        // here: 370 becomes 10 and -370 becomes -10.
        yawPitch.x = std::fmod(yawPitch.x, 360.0f);
        // Stopping at 88 degrees keeps the view direction off the vertical axis.
        ImGui::DragFloat("View: Pitch", &yawPitch.y, 0.05f, -88.0f, 88.0f, "%.01f\u00b0",
                         ImGuiSliderFlags_AlwaysClamp);
        ImGui::DragFloat("FoV Factor##_encoder_test", &settings.warehouse_fov_factor, 0.01f, 0.0f, 1.0f, "%.02f",
                         ImGuiSliderFlags_AlwaysClamp);
        ImGui::DragFloat("Noise##_encoder_test", &settings.warehouse_noise, 0.01f, 0.0f, 1.0f, "%.02f",
                         ImGuiSliderFlags_AlwaysClamp);
        // Passes the address of x and lets ImGui write three floats, so x, y and z must lie next
        // to each other.
        ImGui::DragFloat3("Position##_encoder_test", &settings.warehouse_position.x, 0.01f, 0.0f, 0.0f, "%.3f");
        ImGui::Checkbox("Frame Numbers", &settings.warehouse_show_frame_number);
    } else if (settings.generator_type == Generator::shadertoy) {
        ImGui::TextUnformatted("Requires internet connection");
        ImGui::TextUnformatted("Only some shaders work");
        if (ImGui::Button("Open Shadertoy Website")) {
            open_with_shell("https://www.shadertoy.com");
        }
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("Opens in default web browser (external application)");
        }
        // Typing an identifier loads nothing by itself; it is used when the button is pressed or
        // the generator is set up again.
        ImGui::InputText("Shadertoy ID", &settings.shadertoy_id);
        if (settings.shadertoy_id.empty()) {
            ImGui::BeginDisabled();
            ImGui::Button("Load Shadertoy Shader");
            ImGui::EndDisabled();
        } else if (ImGui::Button("Load Shadertoy Shader")) {
            // Called directly because the type has not changed, so update would not notice a new
            // identifier. The current shader is dropped at once, and drawing pauses until the new
            // code has compiled.
            impl_->setGenerator(settings);
        }
    }
    ImGui::DragInt2("Size##_encoder_test", &settings.size_px.x, 0.1f, 1, 16000, "%d px", ImGuiSliderFlags_AlwaysClamp);
    ImGui::Checkbox("Enable Sync", &settings.enable_sync);
    if (settings.enable_sync) {
        // Uses the same limits as clamp_sync_rate, so a value set here is not altered by update.
        ImGui::DragFloat("Sync Framerate", &settings.sync_framerate, 0.01f, min_sync_rate, max_sync_rate, "%.0f fps",
                         ImGuiSliderFlags_AlwaysClamp);
    }
}

} // namespace Kavo
