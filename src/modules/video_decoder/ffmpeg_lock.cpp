#include "modules/video_decoder/ffmpeg_lock.h"

#include <algorithm>
#include <mutex>
#include <vector>

extern "C" {
#include <libavdevice/version.h>
}

#include "platform/dynamic_library.h"
#include "utils/log.h"
#include "utils/picture_limits.h"

namespace Kavo {

namespace {
// Static storage: usable from the first call, never destroyed while threads run.
std::mutex& ffmpeg_global_mutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}
} // namespace

int locked_avformat_open_input(AVFormatContext** context, const char* url, const AVInputFormat* format,
                               AVDictionary** options, const std::function<void()>& onLocked) {
    std::lock_guard<std::mutex> g(ffmpeg_global_mutex());
    onLocked();
    return avformat_open_input(context, url, format, options);
}

void locked_avformat_close_input(AVFormatContext** context) {
    std::lock_guard<std::mutex> g(ffmpeg_global_mutex());
    avformat_close_input(context);
}

int locked_avformat_find_stream_info(AVFormatContext* context, AVDictionary** options) {
    // The probe decodes a picture of each stream with decoders of its own:
    // they take the bound of every decoded picture too, unless the caller
    // passes options of its own.
    std::vector<AVDictionary*> bounded;
    if (options == nullptr && context != nullptr) {
        bounded.assign(context->nb_streams, nullptr);
        for (AVDictionary*& entry : bounded) {
            av_dict_set_int(&entry, "max_pixels", kLargestDecodedPicturePixels, 0);
        }
        options = bounded.data();
    }
    int result = 0;
    {
        std::lock_guard<std::mutex> g(ffmpeg_global_mutex());
        result = avformat_find_stream_info(context, options);
    }
    for (AVDictionary*& entry : bounded) {
        av_dict_free(&entry);
    }
    return result;
}

int locked_avcodec_open2(AVCodecContext* context, const AVCodec* codec, AVDictionary** options) {
    if (context != nullptr && codec != nullptr && av_codec_is_decoder(codec)) {
        bound_decoded_pictures(context);
    }
    std::lock_guard<std::mutex> g(ffmpeg_global_mutex());
    return avcodec_open2(context, codec, options);
}

void bound_decoded_pictures(AVCodecContext* context) {
    context->max_pixels = std::min<int64_t>(context->max_pixels, kLargestDecodedPicturePixels);
}

const AVCodec* locked_avcodec_find_decoder(AVCodecID id) {
    std::lock_guard<std::mutex> g(ffmpeg_global_mutex());
    return avcodec_find_decoder(id);
}

const AVCodec* locked_avcodec_find_decoder_by_name(const char* name) {
    std::lock_guard<std::mutex> g(ffmpeg_global_mutex());
    return avcodec_find_decoder_by_name(name);
}

bool ffmpeg_register_devices() {
    static const bool registered = [] {
        // The library this build's headers describe, by its soname.
        const std::string name = "libavdevice.so." + std::to_string(LIBAVDEVICE_VERSION_MAJOR);
        platform::DynamicLibrary library;
        void (*registerAll)() = nullptr;
        if (library.open(name.c_str())) {
            registerAll = library.function<void (*)()>("avdevice_register_all");
        }
        if (registerAll == nullptr) {
            KAVO_LOG_ERROR("FFmpeg's device inputs are not available (%s): %s", name.c_str(),
                           library.errorText().c_str());
            return false;
        }
        registerAll();
        library.leak(); // the registered inputs live in it until the process ends
        return true;
    }();
    return registered;
}

} // namespace Kavo
