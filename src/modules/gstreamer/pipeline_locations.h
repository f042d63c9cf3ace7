#pragma once
// The files a parsed pipeline's elements will open, judged before the
// pipeline leaves the NULL state: every element that reads a location (a
// path, a file name pattern, a URI) has each file it leads to taken through
// the opener of named files, so a named pipe, a device or a file past the
// bound is refused by name before GStreamer opens it (its own open of a pipe
// nobody writes holds the streaming thread, and the shutdown, for good).
//
// - filesrc and, for any other source element, a "location" or "uri"
//   property (souphttpsrc, rtspsrc, srtsrc...: network sources pass):
//   judged as a URI or path (utils/media_location.h), streamed, no bound;
// - multifilesrc, imagesequencesrc: a printf pattern of an index, each
//   file from the start index on, read whole: at most kMaxPictureFileBytes;
// - splitfilesrc: a file name pattern ('*', '?') in a folder, every match;
// - uridecodebin(3), urisourcebin, playbin(3): their "uri".
// Sinks are left out: they write.

#include <gst/gst.h>

#include <string>

namespace Kavo {

// True when every element may open what it names; otherwise false with the
// first refusal in *why ("File named by filesrc0 location not read: /x is
// not a regular file (...)"). Call after gst_parse_launch, before the
// pipeline is set to READY.
bool admit_pipeline_locations(GstElement* pipeline, std::string* why);

// The same judgement for every source element of the process just before it
// starts (its change to READY and to PAUSED, where a file source opens its
// file), wherever it came from: the sources a demuxer, decodebin or
// uridecodebin adds as it plays (hlsdemux's fragments, its playlist
// downloads, which no bin holds) as well as those a pipeline text names. A
// refused source is logged by name (each file once a minute) and given a
// location that opens nothing ("/dev/null/refused"), so it fails at once
// with an error of its own instead of waiting on a pipe or reading a device.
// Installed once (a GStreamer tracer hook); call after gst_init. Any thread.
void judge_sources_as_they_start();

} // namespace Kavo
