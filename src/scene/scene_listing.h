#pragma once
// The project's scenes and the active scene's remote streamers as the
// settings panels list them (through GuiHost::getSceneChoices and
// GuiHost::getActiveSceneRemoteStreamers). Render thread only.

#include <vector>

#include "gui/gui_host.h"

namespace Kavo {

class Entity;
class SceneManager;

// Name and uuid of each valid scene, in the manager's order; none without a manager.
std::vector<SceneChoice> list_scene_choices(SceneManager* manager);

// The entity when the host calls it a remote streamer, then the same for
// each child in order (depth first, parent before its children).
std::vector<Entity*> collect_remote_streamers(GuiHost& host, Entity* entity);

// The remote streamers under the active scene's root; none without a valid active scene.
std::vector<Entity*> active_scene_remote_streamers(GuiHost& host, SceneManager* manager);

} // namespace Kavo
