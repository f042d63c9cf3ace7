// In this file:
//   - the files an input reads: AVIO contexts over descriptors of the opener
//   - the context's io_open and io_close2, which every later open goes through
//   - concat lists, whose entries are judged before FFmpeg opens them
//   - device inputs and the options that would widen the whitelists
//   - open_ffmpeg_input and close_ffmpeg_input
#include "modules/video_decoder/ffmpeg_input_opener.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

#include "modules/video_decoder/ffmpeg_lock.h"
#include "platform/fs.h"
#include "utils/log.h"
#include "utils/media_location.h"
#include "utils/named_file.h"

namespace Kavo {

namespace {

std::atomic<bool> filter_graph_inputs{false};

// The protocols an input may use: those that reach a network source and
// those that wrap them. No "file": files are read through io_open.
constexpr const char* kNetworkProtocols =
    "async,cache,concat,crypto,subfile,http,https,httpproxy,tcp,tls,udp,udplite,rtp,srtp,rtmp,rtmps,rtmpt,"
    "rtmpts,ffrtmphttp,srt,rist,mmsh,mmst,ftp,sftp,gopher,gophers,sctp";
// The formats that may be probed in an input FFmpeg's file protocol reads:
// each reads its own bytes and opens no other location.
constexpr const char* kSelfContainedFormats = "mov,matroska,avi,flv,mpegts,mpeg,h264,hevc,mjpeg,m4v,"
                                              "mpegvideo,ivf,ogg,nut,asf,yuv4mpegpipe,mxf,dv,obu,av1,gif,"
                                              "png_pipe,jpeg_pipe,bmp_pipe,webp_pipe,wav,mp3,aac,flac";
// Options an input's settings may not set: the program sets them.
constexpr const char* kReservedOptions[] = {"protocol_whitelist", "protocol_blacklist", "format_whitelist"};

constexpr int kReadBufferBytes = 64 * 1024;
// A concat list is text of a line a file: more than this is no list.
constexpr u64 kMaxConcatListBytes = u64{16} << 20;
constexpr int kMaxConcatEntries = 100000;
constexpr int kMaxConcatDepth = 4;
constexpr char kConcatMagic[] = "ffconcat version 1.0";

// What one input keeps beside its context (its opaque): the bytes its files
// gave, and the refusals already logged (a playlist read again names its
// refused segments once).
struct InputFiles {
    std::atomic<i64> bytes{0};
    // Files are read by FFmpeg's file protocol (a wrapper of files, a concat
    // list): every one of them was judged before the open.
    bool judgedBeforeOpen = false;
    AVIOContext* own = nullptr; // the input's own file, when read here
    std::mutex logged_mutex;    // guards logged
    std::map<std::string, int> logged;
    void refuse(const FileNaming& naming, const std::string& why) {
        std::lock_guard<std::mutex> lock(logged_mutex);
        if (logged.size() < 1024 && logged[why]++ == 0) {
            log_file_refusal(naming, why);
        }
    }
};

// --- The files an input reads ------------------------------------------------------

struct FileSource {
    NamedFile file;
    u64 position = 0;
    InputFiles* input = nullptr;
    // The context's interrupt, asked before each read as FFmpeg's own
    // protocols ask it (the capture's ends a read of bytes without packets).
    AVIOInterruptCB interrupt{};
};

int read_file_packet(void* opaque, uint8_t* to, int size) {
    auto* source = static_cast<FileSource*>(opaque);
    if (source->interrupt.callback != nullptr && source->interrupt.callback(source->interrupt.opaque) != 0) {
        return AVERROR_EXIT;
    }
    const i64 got = source->file.readSomeAt(source->position, to, static_cast<size_t>(size));
    if (got < 0) {
        return AVERROR(EIO);
    }
    if (got == 0) {
        return AVERROR_EOF;
    }
    source->position += static_cast<u64>(got);
    if (source->input != nullptr) {
        source->input->bytes += got;
    }
    return static_cast<int>(got);
}

int64_t seek_file(void* opaque, int64_t offset, int whence) {
    auto* source = static_cast<FileSource*>(opaque);
    const i64 size = static_cast<i64>(source->file.size());
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        return size;
    }
    i64 to = offset;
    if (whence == SEEK_CUR) {
        to = static_cast<i64>(source->position) + offset;
    } else if (whence == SEEK_END) {
        to = size + offset;
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    if (to < 0) {
        return AVERROR(EINVAL);
    }
    source->position = static_cast<u64>(to);
    return to;
}

bool reads_a_file(const AVIOContext* pb) {
    return pb != nullptr && pb->read_packet == read_file_packet;
}

// An AVIO context that reads the opened file for the context s; null when
// out of memory.
AVIOContext* file_context(NamedFile file, InputFiles* input, const AVFormatContext* s) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBufferBytes));
    if (buffer == nullptr) {
        return nullptr;
    }
    auto* source =
        new FileSource{std::move(file), 0, input, s != nullptr ? s->interrupt_callback : AVIOInterruptCB{}};
    AVIOContext* pb =
        avio_alloc_context(buffer, kReadBufferBytes, 0, source, read_file_packet, nullptr, seek_file);
    if (pb == nullptr) {
        av_free(buffer);
        delete source;
    }
    return pb;
}

void free_file_context(AVIOContext** pb) {
    if (*pb == nullptr) {
        return;
    }
    delete static_cast<FileSource*>((*pb)->opaque);
    av_freep(&(*pb)->buffer);
    avio_context_free(pb);
}

// The one file a location reads as it is: a path, a "file:" URL, or one
// wrapped by "cache:" or "async:", which only keep or read ahead what they
// wrap.
bool single_file(std::string location, const MediaLocation& judged, std::string* path) {
    while (location.compare(0, 6, "cache:") == 0 || location.compare(0, 6, "async:") == 0) {
        location.erase(0, 6);
    }
    if (judged.files.size() != 1 || (location != judged.files[0] && location != "file:" + judged.files[0])) {
        return false;
    }
    *path = judged.files[0];
    return true;
}

// --- io_open and io_close2 ---------------------------------------------------------

struct DefaultIo {
    int (*open)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
    int (*close2)(AVFormatContext*, AVIOContext*) = nullptr;
};

// FFmpeg's own callbacks, which a new context holds, for the locations that
// are no files.
const DefaultIo& default_io() {
    static const DefaultIo io = [] {
        DefaultIo d;
        AVFormatContext* c = avformat_alloc_context();
        if (c != nullptr) {
            d.open = c->io_open;
            d.close2 = c->io_close2;
            avformat_free_context(c);
        }
        return d;
    }();
    return io;
}

InputFiles* files_of(const AVFormatContext* s) {
    return s != nullptr ? static_cast<InputFiles*>(s->opaque) : nullptr;
}

// Every location a demuxer opens after the input itself: a playlist's
// segments, keys and renditions, an image sequence's pictures, a movie's
// references.
int judged_io_open(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
    InputFiles* input = files_of(s);
    const std::string location = url != nullptr ? url : "";
    const bool own = s != nullptr && s->url != nullptr && location == s->url;
    const std::string input_url = s != nullptr && s->url != nullptr ? s->url : "the input";
    const FileNaming naming{own ? std::string("file") : "an entry of " + input_url, ~u64{0}, ""};
    const auto refuse = [&](const std::string& why) {
        if (input != nullptr) {
            input->refuse(naming, why);
        } else {
            log_file_refusal(naming, why);
        }
        return AVERROR(EPERM);
    };
    if ((flags & AVIO_FLAG_WRITE) != 0) {
        return refuse(location + ": an input writes no file");
    }
    const MediaLocation judged = judge_media_location(location, LocationSyntax::ffmpeg_url);
    if (!judged.refused.empty()) {
        return refuse(location + ": " + judged.refused);
    }
    if (judged.files.empty()) {
        return default_io().open(s, pb, url, flags, options); // a network source
    }
    std::string path;
    if (!single_file(location, judged, &path)) {
        if (input == nullptr || !input->judgedBeforeOpen) {
            return refuse(location + ": a wrapping protocol over files is read only as an input of its own");
        }
        return default_io().open(s, pb, url, flags, options); // its files were judged before the open
    }
    FileRefusal refusal = FileRefusal::none;
    std::string why;
    NamedFile file = NamedFile::open(path, naming, &refusal, &why);
    if (!file.isOpen()) {
        return refusal == FileRefusal::missing ? AVERROR(ENOENT) : refuse(why);
    }
    *pb = file_context(std::move(file), input, s);
    return *pb != nullptr ? 0 : AVERROR(ENOMEM);
}

int judged_io_close2(AVFormatContext* s, AVIOContext* pb) {
    if (reads_a_file(pb)) {
        free_file_context(&pb);
        return 0;
    }
    return default_io().close2 != nullptr ? default_io().close2(s, pb) : 0;
}

// --- Concat lists ----------------------------------------------------------------

bool opens_as_concat_list(const NamedFile& file) {
    char head[sizeof kConcatMagic - 1] = {};
    return file.size() >= sizeof head && file.readAt(0, head, sizeof head) &&
           std::memcmp(head, kConcatMagic, sizeof head) == 0;
}

// The folder a relative entry of the list at listPath is taken from, as the
// concat demuxer resolves it ("" or ending in '/').
std::string folder_of(const std::string& listPath) {
    const size_t slash = listPath.rfind('/');
    return slash == std::string::npos ? std::string() : listPath.substr(0, slash + 1);
}

struct ListJudgement {
    int entries = 0;
    std::string by; // what named the refused location
    std::string refused;
};

void judge_concat_list(const std::string& listPath, const NamedFile& list, int depth, ListJudgement* out);

// One entry of a list: judged as a location, each file opened by the opener;
// an entry that is itself a list has its entries judged too.
void judge_concat_entry(const std::string& listPath, const std::string& entry, int depth,
                        ListJudgement* out) {
    if (++out->entries > kMaxConcatEntries) {
        out->refused = listPath + ": a list of more than " + std::to_string(kMaxConcatEntries) + " entries";
        return;
    }
    const FileNaming naming{"an entry of " + listPath, ~u64{0}, ""};
    // A relative path is taken from the list's folder; a URL or an absolute
    // path as it stands.
    const MediaLocation written = judge_media_location(entry, LocationSyntax::ffmpeg_url);
    const bool relativePath =
        !entry.empty() && entry[0] != '/' && written.files.size() == 1 && written.files[0] == entry;
    const std::string location = relativePath ? folder_of(listPath) + entry : entry;
    const MediaLocation judged = judge_media_location(location, LocationSyntax::ffmpeg_url);
    if (!judged.refused.empty()) {
        out->refused = location + ": " + judged.refused;
        return;
    }
    for (const std::string& path : judged.files) {
        FileRefusal refusal = FileRefusal::none;
        std::string why;
        const NamedFile file = NamedFile::open(path, naming, &refusal, &why);
        if (!file.isOpen()) {
            out->by = naming.by;
            out->refused = why.empty() ? path + " does not exist" : why;
            return;
        }
        if (opens_as_concat_list(file)) {
            if (depth >= kMaxConcatDepth) {
                out->refused =
                    path + ": lists inside lists more than " + std::to_string(kMaxConcatDepth) + " deep";
                return;
            }
            judge_concat_list(path, file, depth + 1, out);
            if (!out->refused.empty()) {
                return;
            }
        }
    }
}

// Each "file" line of the list, its entry read as the concat demuxer reads
// it (quotes and backslashes as av_get_token takes them).
void judge_concat_list(const std::string& listPath, const NamedFile& list, int depth, ListJudgement* out) {
    if (list.size() > kMaxConcatListBytes) {
        out->refused = listPath + ": a list of more than " + std::to_string(kMaxConcatListBytes) + " bytes";
        return;
    }
    std::string text;
    if (!list.readAll(&text)) {
        out->refused = listPath + " cannot be read";
        return;
    }
    size_t at = 0;
    while (at < text.size() && out->refused.empty()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        at = end + 1;
        const char* cursor = line.c_str();
        char* keyword = av_get_token(&cursor, " \t\r\n");
        const std::string word = keyword != nullptr ? keyword : "";
        av_free(keyword);
        cursor += std::strspn(cursor, " \t\r\n");
        if (word == "option") {
            out->refused = listPath + ": an option directive in a list is not taken";
        } else if (word == "file") {
            char* token = av_get_token(&cursor, " \t\r\n");
            const std::string entry = token != nullptr ? token : "";
            av_free(token);
            judge_concat_entry(listPath, entry, depth, out);
        }
    }
}

// --- Device inputs and options -----------------------------------------------------

bool is_device_input(const AVInputFormat* format) {
    return format != nullptr && format->priv_class != nullptr &&
           AV_IS_INPUT_DEVICE(format->priv_class->category);
}

// Empty when the device input may open url; otherwise why not.
std::string device_refusal(const std::string& url, const AVInputFormat* format) {
    const std::string name = format->name != nullptr ? format->name : "";
    if (name == "lavfi") {
        return filter_graph_inputs.load() ? std::string()
                                          : "a filter graph (the \"lavfi\" input) reads any file its filters "
                                            "name: it is taken only where "
                                            "kavo.conf's ffmpeg_filter_graph_inputs allows it";
    }
    // A name that is no file (a display ":0.0", a sound card "hw:0") is the
    // device's own; a file must be a device.
    platform::FileStatus status;
    if (platform::file_status(url.c_str(), &status) == 0 && !status.is_device) {
        return url + " is not a device (the \"" + name + "\" input reads a device)";
    }
    return {};
}

std::string option_refusal(AVDictionary* options) {
    for (const char* reserved : kReservedOptions) {
        if (av_dict_get(options, reserved, nullptr, 0) != nullptr) {
            return std::string("the option \"") + reserved +
                   "\" is set by the program, not by an input's settings";
        }
    }
    return {};
}

// Refuses the input: logged (as a file's refusal named by `by`, when one
// names the file), *refused set, the context freed.
int refuse_input(AVFormatContext** context, const std::string& why, std::string* refused,
                 const std::string& by = "") {
    if (by.empty()) {
        KAVO_LOG_ERROR("FFmpeg input not opened: %s", why.c_str());
    } else {
        log_file_refusal(FileNaming{by, ~u64{0}, ""}, why);
    }
    *refused = why;
    avformat_free_context(*context);
    *context = nullptr;
    return AVERROR(EPERM);
}

} // namespace

void set_ffmpeg_filter_graph_inputs(bool allowed) {
    filter_graph_inputs = allowed;
}

bool ffmpeg_filter_graph_inputs() {
    return filter_graph_inputs.load();
}

int open_ffmpeg_input(AVFormatContext** context, const std::string& url, const AVInputFormat* format,
                      AVDictionary** options, const std::function<void()>& onLocked, std::string* refused) {
    refused->clear();
    if (const std::string why = option_refusal(options != nullptr ? *options : nullptr); !why.empty()) {
        return refuse_input(context, why, refused);
    }
    if (is_device_input(format)) {
        if (const std::string why = device_refusal(url, format); !why.empty()) {
            return refuse_input(context, why, refused, std::strcmp(format->name, "lavfi") == 0 ? "" : "file");
        }
        return locked_avformat_open_input(context, url.c_str(), format, options, onLocked);
    }
    const MediaLocation judged = judge_media_location(url, LocationSyntax::ffmpeg_url);
    if (!judged.refused.empty()) {
        return refuse_input(context, url + ": " + judged.refused, refused, "file");
    }
    auto input = std::make_unique<InputFiles>();
    const FileNaming naming{"file", ~u64{0}, ""};
    std::string path;
    bool concatList = false;
    if (single_file(url, judged, &path)) {
        FileRefusal refusal = FileRefusal::none;
        std::string why;
        NamedFile file = NamedFile::open(path, naming, &refusal, &why);
        if (!file.isOpen()) {
            return refuse_input(context, why.empty() ? path + " does not exist" : why, refused, "file");
        }
        concatList =
            opens_as_concat_list(file) || (format != nullptr && std::strcmp(format->name, "concat") == 0);
        if (concatList) {
            ListJudgement list;
            judge_concat_list(path, file, 1, &list);
            if (!list.refused.empty()) {
                return refuse_input(context, list.refused, refused, list.by);
            }
        }
        input->own = file_context(std::move(file), input.get(), *context);
        if (input->own == nullptr) {
            avformat_free_context(*context);
            *context = nullptr;
            return AVERROR(ENOMEM);
        }
        (*context)->pb = input->own;
    } else {
        for (const std::string& file : judged.files) {
            std::string why;
            if (!NamedFile::open(file, naming, nullptr, &why).isOpen()) {
                return refuse_input(context, why.empty() ? file + " does not exist" : why, refused, "file");
            }
        }
    }
    // FFmpeg's file protocol reads a list's entries and the files a wrapping
    // protocol wraps, all of them judged above.
    input->judgedBeforeOpen = concatList || (path.empty() && !judged.files.empty());
    AVFormatContext* c = *context;
    c->opaque = input.get();
    c->io_open = judged_io_open;
    c->io_close2 = judged_io_close2;
    c->protocol_whitelist = av_strdup(
        input->judgedBeforeOpen ? (std::string(kNetworkProtocols) + ",file").c_str() : kNetworkProtocols);
    if (input->judgedBeforeOpen && (concatList || path.empty())) {
        c->format_whitelist = av_strdup(concatList ? (std::string(kSelfContainedFormats) + ",concat").c_str()
                                                   : kSelfContainedFormats);
    }
    AVIOContext* own = input->own;
    const int opened = locked_avformat_open_input(context, url.c_str(), format, options, onLocked);
    if (opened < 0) {
        free_file_context(&own); // a failed open leaves the caller's context to the caller
        return opened;
    }
    input.release(); // (*context)->opaque
    return opened;
}

void close_ffmpeg_input(AVFormatContext** context) {
    if (context == nullptr || *context == nullptr) {
        return;
    }
    std::unique_ptr<InputFiles> input(files_of(*context));
    AVIOContext* own = input != nullptr ? input->own : nullptr;
    locked_avformat_close_input(context);
    free_file_context(&own);
}

i64 ffmpeg_input_bytes_read(const AVFormatContext* context) {
    if (context == nullptr) {
        return 0;
    }
    const InputFiles* input = files_of(context);
    const i64 own = input != nullptr ? input->bytes.load() : 0;
    return own + (context->pb != nullptr && !reads_a_file(context->pb) ? context->pb->bytes_read : 0);
}

} // namespace Kavo
