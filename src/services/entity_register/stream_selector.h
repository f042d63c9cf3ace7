#pragma once
// Stream selector texts: how settings name one video stream of another
// entity (the source of a clone capture, the video that paces the encoder).
// A text is either a capture uuid (any form parse_uuid accepts) or a stream
// path "scene@entity:stream id", where the scene part may be left out with
// its "@" and an empty entity part (or "self") names the asking entity. An
// entity without a name goes by its type name, as the "Source" list shows it,
// so a view can follow a remote streamer that is added at run time.
//
// The resolvers look captures up through the entity register and entity
// names in the scene manager's scenes (the active scene unless the path
// names another). Unresolvable texts give null; nothing is logged. Render
// thread only.

#include <memory>
#include <string>
#include <vector>

#include "services/entity_register/stream_selector_text.h"
#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

class EntityRegister;
class HasVideoCaptures;
class Scene;
class SceneManager;
class VideoCaptureBase;

// The entity that owns the named capture (uuid form) or that the path names,
// or null. `asking` answers "self" and may be null.
HasVideoCaptures* find_entity_by_selector(const EntityRegister& reg, SceneManager& scenes, HasVideoCaptures* asking,
                                          const char* text);
// The named capture, or null.
VideoCaptureBase* find_video_capture_by_selector(const EntityRegister& reg, SceneManager& scenes,
                                                 HasVideoCaptures* asking, const char* text);

// One entry of the "Source" combo.
struct StreamSelectorItem {
    std::string path;  // "scene@entity:stream id"
    Uuid capture;      // what a pick writes
    std::string label; // path and " (capture kind)"
};
// The entries in scene, tree and capture order.
std::vector<StreamSelectorItem> stream_selector_items(const std::vector<std::unique_ptr<Scene>>& scenes,
                                                      bool allowVirtualCameras, bool allowClones);
// The last entry whose path equals the selector or whose capture the selector's uuid names; -1 for none.
i32 stream_selector_current(const std::vector<StreamSelectorItem>& items, const std::string& selector);

// The "Source" combo over every capture of every scene ("scene@entity:stream
// (kind)"; streams of unspecified or encoder-test kind never, virtual cameras
// and clones only when allowed). Shows the item whose path or capture uuid the
// selector holds; a pick writes the capture's uuid. True in the frame of a pick.
bool draw_stream_selector(const std::vector<std::unique_ptr<Scene>>& scenes, std::string* selector,
                          bool allowVirtualCameras, bool allowClones);

} // namespace Kavo
