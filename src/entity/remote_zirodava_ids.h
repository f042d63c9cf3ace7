#pragma once
// The ids a panorama video writes into the video pixel-id output for the auto
// packer: per clone stream, the remote stream index it shows, and the place
// of the remote streamer feeding the video among the register's remote
// streamers (bits 4-8, so at most 32 remote streamers). Found through the
// entity register and the clone streams' selectors. Render thread.

#include <vector>

#include "config/panorama_video_settings.h"
#include "utils/types.h"

namespace Kavo {

class Entity;
class SceneHost;

// One id per stream: the remote stream index a clone stream shows, else 0.
// Clone streams of remote streamers are resolved by their captures, which
// this build does not have yet, so every entry is 0.
std::vector<i32> get_remote_zirodava_vp_ids(Config::PanoramaVideoSettings* settings, SceneHost* host,
                                            Entity* owner);
// Index of the remote streamer that feeds this video, or 0 (see above).
i32 remote_zirodava_id(Config::PanoramaVideoSettings* settings, SceneHost* host, Entity* owner);

} // namespace Kavo
