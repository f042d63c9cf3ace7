/*
 * Hosts one plug-in video source: it looks up the registration by type id, runs its init, update,
 * gui and shutdown callbacks, and lends it functions for options, frame slots and coded input.
 * call_plugin sets a thread-local context around a callback, and the option functions and creators
 * work on that context. The frame functions instead carry the Impl pointer, so they work from any
 * thread. Frames reach the screen through the image transfer or through a hardware decoder, which
 * getImageTransfer prefers while it is valid. The registration's generation ties the instance to
 * the library load it was initialised with.
 */
#include "modules/video_capture/video_capture_plugin.h"

#include <imgui.h>

#include <atomic>
#include <cstring>

#include "modules/video_decoder/image_transfer_hw_decoder.h"
#include "sync/image_transfer_factory.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

using OptionList = std::vector<Config::PluginEntitySettingsEntry>;
using ValueType = Config::PluginEntitySettingsValueType;

// Its address is given to the plug-in as `capture`, so it must not move while the plug-in can
// still call back; the unique_ptr in the capture keeps it in place.
struct VideoCapturePlugin::Impl {
    VideoCapturePlugin* self = nullptr;
    std::string typeId;
    std::string typeName;
    CaptureEngine* engine = nullptr;
    CaptureOwner* owner = nullptr;
    i32 streamId = 0;
    // Belongs to the plug-in: taken from the init record and passed back in later calls, never
    // dereferenced here.
    void* state = nullptr;
    // Atomic because push_coded_frame reads it on any thread, before it takes the decoder lock.
    std::atomic<bool> codedInputActive{false};
    // Producer side of the decoder; held while a frame is pushed so that
    // destroy_coded_input never frees a decoder in use.
    Mutex<ImageTransferHwDecoder*> decoderInput{"VideoCapturePlugin::decoderInput", nullptr};
    // Owns the decoder that decoderInput points to. It is replaced and freed under that lock, so
    // the two change together.
    std::unique_ptr<ImageTransferHwDecoder> decoder; // render thread
    // True between a successful acquire_frame and its commit.
    std::atomic<bool> frameAcquired{false};
    // Generation of the registration that init ran against; shutdown and gui look up that same
    // one, even when a newer one exists.
    i32 generation = 0;
    bool initialised = false; // init ran through a registration
    // Nothing here resets it: after a contained exception this instance calls none of the
    // plug-in's callbacks again.
    bool crashed = false;
    OptionList detachedOptions; // when the owner no longer lists the stream
};

namespace {

// What the option functions and creators work on: valid only during a call
// into the plug-in, on the render thread.
struct CallContext {
    VideoCapturePlugin* capture = nullptr;
    VideoCapturePlugin::Impl* impl = nullptr;
    OptionList* options = nullptr;
    const CaptureUpdateParams* params = nullptr;
    Config::PanoramaVideoStream* stream = nullptr;
};
// Being thread-local, it is empty on the plug-in's own threads, so a creator called from there is
// refused rather than racing the render thread.
thread_local CallContext t_call;

// The pointer goes into the option vector and is valid until the next entry is added.
Config::PluginEntitySettingsEntry* find_option(const char* key) {
    if (t_call.options == nullptr || key == nullptr) {
        return nullptr;
    }
    for (Config::PluginEntitySettingsEntry& entry : *t_call.options) {
        if (entry.key == key) {
            return &entry;
        }
    }
    return nullptr;
}

Config::PluginEntitySettingsEntry* option_for_write(const char* key, ValueType type) {
    if (t_call.options == nullptr || key == nullptr) {
        return nullptr;
    }
    Config::PluginEntitySettingsEntry* entry = find_option(key);
    if (entry == nullptr) {
        // Adding may reallocate the vector, so the entry is fetched after it.
        t_call.options->emplace_back();
        entry = &t_call.options->back();
        entry->key = key;
    }
    entry->type = type;
    // All values are cleared, so a change of type leaves no old one behind. An int32 option of 5
    // rewritten as float 0.5 ends with int32 0, and get_option_int then returns false for it.
    entry->typeData.string.data.clear();
    entry->typeData.int32.data = 0;
    entry->typeData.float32.data = 0.0f;
    return entry;
}

bool get_option_int(const char* key, int32_t* out) {
    const Config::PluginEntitySettingsEntry* entry = find_option(key);
    // The stored type has to match exactly; there is no conversion, and on failure *out keeps what
    // the plug-in put there as a default.
    if (entry == nullptr || out == nullptr || entry->type != ValueType::int32) {
        return false;
    }
    *out = entry->typeData.int32.data;
    return true;
}

bool get_option_float(const char* key, float* out) {
    const Config::PluginEntitySettingsEntry* entry = find_option(key);
    if (entry == nullptr || out == nullptr || entry->type != ValueType::float32) {
        return false;
    }
    *out = entry->typeData.float32.data;
    return true;
}

bool get_option_string(const char* key, char* buffer, int32_t length) {
    const Config::PluginEntitySettingsEntry* entry = find_option(key);
    if (entry == nullptr || buffer == nullptr || length <= 0 || entry->type != ValueType::string) {
        return false;
    }
    const std::string& text = entry->typeData.string.data;
    const size_t room = static_cast<size_t>(length);
    // The +1 counts the terminator. With length 4, "abcdef" gives n = 4 and index 3 is
    // overwritten, leaving "abc"; "ab" gives n = 3 and index 2, where the terminator already is.
    const size_t n = std::min(text.size() + 1, room);
    std::memcpy(buffer, text.c_str(), n);
    buffer[room - 1 < n ? room - 1 : n - 1] = '\0'; // a cut text ends in the last byte
    return true;
}

void set_option_int(const char* key, int32_t value) {
    if (auto* entry = option_for_write(key, ValueType::int32)) {
        entry->typeData.int32.data = value;
    }
}

void set_option_float(const char* key, float value) {
    if (auto* entry = option_for_write(key, ValueType::float32)) {
        entry->typeData.float32.data = value;
    }
}

void set_option_string(const char* key, const char* value) {
    if (auto* entry = option_for_write(key, ValueType::string)) {
        entry->typeData.string.data = value != nullptr ? value : "";
    }
}

// --- Records handed to the plug-in; `capture` is the capture's Impl. Any thread. ---

KavoVideoCaptureFrame_s acquire_frame(void* capture) {
    KAVO_ASSERT(capture != nullptr);
    auto& m = *static_cast<VideoCapturePlugin::Impl*>(capture);
    KavoVideoCaptureFrame_s out{};
    ImageTransferThreadedApi* api = m.self->getThreadedApi();
    Frame* slot = api != nullptr ? api->acquireFrame() : nullptr;
    if (slot == nullptr) {
        return out; // no free slot: the plug-in skips the frame
    }
    // Set only once a slot is really held, so a failed acquire leaves nothing for commit_frame to
    // publish.
    m.frameAcquired = true;
    out.width = slot->width;
    out.height = slot->height;
    out.time = slot->timestamp;
    // Uses the same numbering that create_frame_output accepts as pixelFormat.
    out.pixel_format = static_cast<int32_t>(slot->format);
    for (int i = 0; i < 3; ++i) {
        out.planes[i] = slot->planes[i];
        out.sizes[i] = slot->sizes[i];
        out.strides[i] = slot->strides[i];
    }
    return out;
}

void commit_frame(void* capture) {
    KAVO_ASSERT(capture != nullptr);
    auto& m = *static_cast<VideoCapturePlugin::Impl*>(capture);
    // Only an acquired slot is committed: a stray commit would publish a slot nobody filled.
    if (!m.frameAcquired.exchange(false)) {
        return;
    }
    if (ImageTransferThreadedApi* api = m.self->getThreadedApi()) {
        api->commitFrame(OptionalFrameMetadata::none());
    }
}

bool push_coded_frame(void* capture, const uint8_t* bytes, int32_t count) {
    KAVO_ASSERT(capture != nullptr);
    auto& m = *static_cast<VideoCapturePlugin::Impl*>(capture);
    // A quick refusal without the lock. It is no guarantee, as the input can be destroyed right
    // after, so the decoder is checked again under the lock.
    if (bytes == nullptr || count < 0 || !m.codedInputActive) {
        return false;
    }
    i32 codec = 0;
    {
        auto decoder = m.decoderInput.lock();
        if (*decoder == nullptr || !(*decoder)->isValid()) {
            return false;
        }
        (*decoder)->pushCodedFrame(Slice<const u8>{bytes, count}, OptionalFrameMetadata::none());
        // Read while the lock is held, because the decoder may be freed as soon as it is released.
        codec = (*decoder)->getCodec();
    }
    // Runs after the lock is released, so caching does not hold up a decoder change. Frames the
    // decoder check turned away do not get here.
    std::shared_ptr<FrameCacheManager> cache = m.self->getFrameCacheManager();
    if (cache != nullptr && cache->isValid()) {
        cache->pushCodedFrame(Slice<const u8>{bytes, count}, codec, m.streamId);
    }
    return true;
}

// --- Creators: only inside a call into the plug-in (render thread). ---

KavoVideoCaptureFrameOutput_s create_frame_output(int32_t width, int32_t height, int32_t pixelFormat) {
    // Starts zeroed, so a refusal returns null function pointers that the plug-in can test for.
    KavoVideoCaptureFrameOutput_s out{};
    VideoCapturePlugin::Impl* m = t_call.impl;
    if (m == nullptr || t_call.stream == nullptr) {
        KAVO_LOG_ERROR("create_frame_output called outside a call of the capture");
        return out;
    }
    // The range is checked before the cast, so a number such as 16 or -1 becomes `invalid` instead
    // of an enum value that does not exist.
    const auto format = pixelFormat >= 0 && pixelFormat <= 15 ? static_cast<VideoCaptureFormat>(pixelFormat)
                                                               : VideoCaptureFormat::invalid;
    if (width <= 0 || height <= 0 || !frame_layout_fits(format, width, height)) {
        KAVO_LOG_ERROR("Plugin frame output of %dx%d pixels in format %d refused", width, height, pixelFormat);
        return out;
    }
    // A slot acquired from the old transfer must not be committed to the new one; clearing the
    // flag turns that late commit into a no-op.
    m->frameAcquired = false;
    m->self->setImageTransfer(
        instance_image_transfer(m->engine->getImageTransferHost(), format, Vec2i{width, height}));
    // Kept in the stream's settings, where the constructor reads the size for its placeholder
    // transfer.
    t_call.stream->typeData.video.width = width;
    t_call.stream->typeData.video.height = height;
    out.capture = m;
    out.acquire_frame = acquire_frame;
    out.commit_frame = commit_frame;
    return out;
}

void drop_decoder(VideoCapturePlugin::Impl& m) {
    // Clearing the pointer and freeing the decoder happen under one lock: a push in progress
    // finishes first, and the next one finds null.
    auto input = m.decoderInput.lock();
    *input = nullptr;
    m.decoder.reset();
}

KavoVideoCaptureCodedInput_s create_coded_input(int32_t codec) {
    KavoVideoCaptureCodedInput_s out{};
    VideoCapturePlugin::Impl* m = t_call.impl;
    if (m == nullptr || t_call.stream == nullptr) {
        KAVO_LOG_ERROR("create_coded_input called outside a call of the capture");
        return out;
    }
    if (codec < 0 || codec > 2) {
        KAVO_LOG_ERROR("Plugin coded input with unknown codec %d refused", codec);
        return out;
    }
    // A reference into the stream's settings: the codec is stored there and
    // ImageTransferHwDecoder::create receives it from the same record.
    auto& transfer = t_call.stream->typeData.video.image_transfer;
    transfer.nvdec_codec = static_cast<Config::NvdecCodec>(codec);
    drop_decoder(*m);
    // Created outside the lock, so a push arriving meanwhile finds no decoder and returns false
    // instead of waiting.
    std::unique_ptr<ImageTransferHwDecoder> made =
        ImageTransferHwDecoder::create(m->engine->getImageTransferHost(), transfer);
    {
        auto input = m->decoderInput.lock();
        m->decoder = std::move(made);
        *input = m->decoder.get();
    }
    // Set after the pointer is published, so a push admitted by a fresh flag does not meet a
    // decoder that is still missing.
    m->codedInputActive = true;
    out.capture = m;
    out.push_coded_frame = push_coded_frame;
    return out;
}

void destroy_coded_input() {
    if (VideoCapturePlugin::Impl* m = t_call.impl) {
        // The flag falls first, which turns new pushes away before drop_decoder waits for the one
        // in progress.
        m->codedInputActive = false;
        drop_decoder(*m);
    }
}

KavoVideoCaptureOptionFunctions_s option_functions() {
    // Filled by position, so the order must follow the fields of
    // KavoVideoCaptureOptionFunctions_s.
    return {get_option_int, get_option_float, get_option_string, set_option_int, set_option_float, set_option_string};
}

// The stream record of the capture as its owner lists it now (null when it does not).
Config::PanoramaVideoStream* owner_stream(VideoCapturePlugin::Impl& m) {
    Config::PanoramaVideoSettings* settings = m.owner != nullptr ? m.owner->getPanoramaVideoSettings() : nullptr;
    if (settings == nullptr) {
        return nullptr;
    }
    // Searched anew by id because the destructor has no stream argument, and a pointer kept from
    // earlier could dangle once the owner's list changes.
    for (Config::PanoramaVideoStream& stream : settings->streams) {
        if (stream.id == m.streamId) {
            return &stream;
        }
    }
    return nullptr;
}

OptionList* options_of(VideoCapturePlugin::Impl& m, Config::PanoramaVideoStream* stream) {
    // The fallback gives the option functions a valid list during shutdown, even when the stream
    // has already left the owner's settings.
    return stream != nullptr ? &stream->typeData.video.capture.implData.plugin.options : &m.detachedOptions;
}

// One call into the plug-in: context set, record zeroed, failures contained.
template <typename Record, typename Callback>
void call_plugin(VideoCapturePlugin::Impl& m, RegisteredVideoCapture& registration, const char* what,
                 Callback callback, Record* record, Config::PanoramaVideoStream* stream,
                 const CaptureUpdateParams* params) {
    t_call = CallContext{m.self, &m, options_of(m, stream), params, stream};
    try {
        callback(record);
    } catch (...) {
        // Cleared before anything else, so neither the dialog nor a rethrow leaves pointers to
        // this call's stream behind.
        t_call = CallContext{};
        PluginCaptureHost* host = m.engine != nullptr ? m.engine->getPluginCaptureHost() : nullptr;
        if (host != nullptr && host->showPluginCrashDialog(registration.name, what)) {
            throw; // the user chose to close the program
        }
        m.crashed = true;
        // Logged before the rename below, so the message carries the plain name.
        KAVO_LOG_ERROR("Exception ocurred in plugin %s:%s()", registration.name.c_str(), what);
        // Changes the shared registration, not this instance's typeName: "Foo" becomes "CRASHED:
        // Foo" wherever the registration's name is read.
        registration.name = "CRASHED: " + registration.name;
    }
    t_call = CallContext{};
}

void run_init(VideoCapturePlugin::Impl& m, Config::PanoramaVideoStream* stream) {
    PluginCaptureHost* host = m.engine != nullptr ? m.engine->getPluginCaptureHost() : nullptr;
    RegisteredVideoCapture* registration = host != nullptr ? host->findVideoCaptureById(m.typeId) : nullptr;
    // Leaves `initialised` false when the plug-in is not registered yet, so update tries again
    // once it appears.
    if (registration == nullptr || m.crashed) {
        return;
    }
    // Stored before init is called, so the later shutdown finds the matching registration even
    // when init throws.
    m.generation = registration->generation;
    m.initialised = true;
    std::string& typeName = stream->typeData.video.capture.implData.plugin.type_name;
    // The id decides which plug-in is used; the name is just filled in when empty, and a different
    // one causes a warning, not a refusal.
    if (typeName.empty()) {
        typeName = registration->name;
    }
    if (typeName != registration->name) {
        KAVO_LOG_WARN("Plugin name mismatch, found \"%s\", expected \"%s\"", typeName.c_str(),
                      registration->name.c_str());
    }
    m.typeName = typeName;
    // A plug-in without init still counts as initialised and gets its other callbacks.
    if (registration->init == nullptr) {
        return;
    }
    KavoVideoCaptureInitParams_s record{};
    record.options = option_functions();
    record.create_frame_output = create_frame_output;
    record.create_coded_input = create_coded_input;
    record.destroy_coded_input = destroy_coded_input;
    call_plugin(m, *registration, "init", registration->init, &record, stream, nullptr);
    m.state = record.state; // kept also after a failure
}

void run_shutdown(VideoCapturePlugin::Impl& m, RegisteredVideoCapture* registration,
                  Config::PanoramaVideoStream* stream) {
    if (registration == nullptr || m.crashed || registration->shutdown == nullptr) {
        return;
    }
    // State made by one library load must not be passed to the callbacks of another.
    KAVO_ASSERT(registration->generation == m.generation);
    KavoVideoCaptureShutdownParams_s record{};
    record.state = m.state;
    record.options = option_functions();
    call_plugin(m, *registration, "shutdown", registration->shutdown, &record, stream, nullptr);
    // Released after the callback, so the plug-in can still read its state and use its coded input
    // while it shuts down.
    m.state = nullptr;
    m.codedInputActive = false;
    drop_decoder(m);
}

} // namespace

VideoCapturePlugin::VideoCapturePlugin(CaptureEngine* engine, Config::PanoramaVideoStream* stream,
                                       CaptureOwner* owner)
    : VideoCaptureBase(stream->id, stream->uuid, engine, nullptr), impl_(std::make_unique<Impl>()) {
    // These fields come before run_init, because init can already call the creators, which use the
    // engine and the capture itself.
    Impl& m = *impl_;
    m.self = this;
    m.engine = engine;
    m.owner = owner;
    m.streamId = stream->id;
    m.typeId = stream->typeData.video.capture.implData.plugin.type_id;
    m.typeName = stream->typeData.video.capture.implData.plugin.type_name;
    // A placeholder until the source makes its frame output; no frame reaches it.
    const auto& video = stream->typeData.video;
    // Without an engine or a usable stored size there is no transfer until the plug-in creates an
    // output.
    if (engine != nullptr && video.width > 0 && video.height > 0 &&
        frame_layout_fits(VideoCaptureFormat::rgb, video.width, video.height)) {
        setImageTransfer(
            instance_image_transfer(engine->getImageTransferHost(), VideoCaptureFormat::rgb, {video.width, video.height}));
    }
    // Comes last, so an output created during init replaces the placeholder and not the other way
    // round.
    run_init(m, stream);
}

VideoCapturePlugin::~VideoCapturePlugin() {
    Impl& m = *impl_;
    PluginCaptureHost* host = m.engine != nullptr ? m.engine->getPluginCaptureHost() : nullptr;
    if (host != nullptr) {
        // Looks up the registration by generation. If it is gone, run_shutdown gets null and does
        // nothing.
        run_shutdown(m, host->findVideoCapture(m.typeId, m.generation), owner_stream(m));
    }
    // Repeated here because run_shutdown returns early without a registration, without a shutdown
    // callback or after a crash.
    m.codedInputActive = false;
    drop_decoder(m);
}

ImageTransferApi* VideoCapturePlugin::getImageTransfer(const Config::PanoramaVideoStream* stream) {
    if (impl_->decoder != nullptr && impl_->decoder->isValid()) {
        return impl_->decoder.get();
    }
    return VideoCaptureBase::getImageTransfer(stream);
}

void VideoCapturePlugin::update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    PluginCaptureHost* host = m.engine != nullptr ? m.engine->getPluginCaptureHost() : nullptr;
    RegisteredVideoCapture* current = host != nullptr ? host->findVideoCaptureById(m.typeId) : nullptr;
    // Also true for an instance created before its plug-in was registered: run_init then happens
    // here for the first time.
    if (current != nullptr && (current->generation != m.generation || !m.initialised)) {
        // The library was reloaded: the instance moves to the new registration.
        RegisteredVideoCapture* own = host->findVideoCapture(m.typeId, m.generation);
        // Shutdown goes to the old registration before init runs on the new one. On a reload from
        // generation 3 to 4, the state made by 3 is given back to 3.
        run_shutdown(m, own, stream);
        run_init(m, stream);
        current = host->findVideoCaptureById(m.typeId);
    }
    // The generation is compared again because run_init can return without adopting the new
    // registration, as it does after a crash.
    if (current != nullptr && !m.crashed && current->update != nullptr && current->generation == m.generation) {
        KavoVideoCaptureUpdateParams_s record{};
        record.state = m.state;
        record.options = option_functions();
        record.create_frame_output = create_frame_output;
        record.create_coded_input = create_coded_input;
        record.destroy_coded_input = destroy_coded_input;
        call_plugin(m, *current, "update", current->update, &record, stream, &params);
    }
    // A decoder learns its size from the coded stream, so it is copied into the settings here; a
    // size of 0 leaves the stored one alone.
    if (m.decoder != nullptr && m.decoder->isValid()) {
        const Vec2i size = m.decoder->getSize();
        if (size.x > 0 && size.y > 0) {
            stream->typeData.video.width = size.x;
            stream->typeData.video.height = size.y;
        }
    }
}

void VideoCapturePlugin::drawStreamGui(Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    PluginCaptureHost* host = m.engine != nullptr ? m.engine->getPluginCaptureHost() : nullptr;
    // Looked up by generation, so the panel calls the library load that made `state`.
    RegisteredVideoCapture* own = host != nullptr ? host->findVideoCapture(m.typeId, m.generation) : nullptr;
    const ImVec4 red(1.0f, 0.25f, 0.25f, 1.0f);
    if (own == nullptr) {
        const auto& plugin = stream->typeData.video.capture.implData.plugin;
        ImGui::TextColored(red, "Plugin .dll-file not found");
        ImGui::TextColored(red, "(Expected name: %s)", plugin.type_name.c_str());
        ImGui::TextColored(red, "(Expected ID: %s)", plugin.type_id.c_str());
        return;
    }
    if (!m.crashed && own->gui != nullptr) {
        KAVO_ASSERT(own->generation == m.generation);
        KavoVideoCaptureGuiParams_s record{};
        record.state = m.state;
        record.options = option_functions();
        // The callback still goes through call_plugin, which gives it the option context and
        // contains its exceptions. The lambda captures locals by reference and is meant to run
        // within this call.
        host->runSourceGui(own->name, &record, [&] { call_plugin(m, *own, "gui", own->gui, &record, stream, nullptr); });
    }
    // Tested after the gui call, so a crash in it is reported in the same frame.
    if (m.crashed) {
        ImGui::TextColored(red, "PLUGIN HAS CRASHED");
    }
}

const char* VideoCapturePlugin::getName() {
    // Points into typeName, so the text is valid until run_init assigns a new name or the capture
    // is destroyed.
    return impl_->typeName.c_str();
}

bool VideoCapturePlugin::hasCrashed() const {
    return impl_->crashed;
}

void* VideoCapturePlugin::getState() const {
    return impl_->state;
}

} // namespace Kavo
