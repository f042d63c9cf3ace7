#pragma once
// The one way the program has FFmpeg open an input, so that every file the
// input leads to is taken as the opener of named files takes it
// (utils/named_file.h): only regular files, never a named pipe nobody
// writes (whose open would hold the capture thread, and the shutdown, for
// good), a device or a folder, each refusal named.
//
// - The location is judged first (utils/media_location.h): a file, the
//   files a wrapping protocol ("cache:", "concat:", ...) wraps, or a network
//   source.
// - FFmpeg reads files only through the program: the input's own file and
//   every file a demuxer opens later (a playlist's segments and keys, an
//   image sequence's pictures, a reference of a QuickTime movie) go through
//   the context's io_open, which judges each location and reads a file
//   through the descriptor the opener opened; FFmpeg's file protocol is not
//   on the input's protocol whitelist, so a demuxer that opens a location
//   past io_open reaches no file at all.
// - An input that FFmpeg's file protocol must read (a wrapping protocol over
//   files, or a concat list, whose entries FFmpeg opens in inputs of their
//   own) has every file judged before the open (a list's entries read from
//   the list), and then only formats that open nothing beyond their own
//   bytes (and concat, for a list) may be probed in it.
// - Options that would widen the whitelists are refused.
// - A device input (a format of libavdevice: v4l2, fbdev, oss, alsa,
//   x11grab...) reads the device, display or sound card its location names:
//   a location that names a file must name a character device. The filter
//   graph input ("lavfi"), whose filters open any file they are given, is
//   refused unless the station's settings allow it.
//
// Every call runs on the thread that reads the input.

#include <functional>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "utils/types.h"

namespace Kavo {

// Whether a filter graph may be an input ("lavfi"): the station's own
// setting (kavo.conf ffmpeg_filter_graph_inputs), false until set. Any thread.
void set_ffmpeg_filter_graph_inputs(bool allowed);
bool ffmpeg_filter_graph_inputs();

// Opens url into *context (made by avformat_alloc_context; freed and null on
// failure) as locked_avformat_open_input does, onLocked included, once the
// input is admitted. A refusal returns AVERROR(EPERM) with its reason in
// *refused (also logged); the other failures FFmpeg's code, *refused empty.
int open_ffmpeg_input(AVFormatContext** context, const std::string& url, const AVInputFormat* format,
                      AVDictionary** options, const std::function<void()>& onLocked, std::string* refused);

// Closes an input open_ffmpeg_input opened, with the files it read.
void close_ffmpeg_input(AVFormatContext** context);

// The bytes the files of the input have handed FFmpeg so far, those of a
// playlist's segments included (for an input read over the network, what
// its context read).
i64 ffmpeg_input_bytes_read(const AVFormatContext* context);

} // namespace Kavo
