#pragma once
// The single-marker panel (size, dictionary, preview, PNG export), shared by
// the calibration panel's "Single Marker" node and the horizon tools, and the
// marker texture it previews with. Render thread.

#include <memory>

#include "config/kavo_settings.h"
#include "graphics/mesh/mesh_handle.h"
#include "graphics/texture/texture.h"
#include "gui/gui_open_file.h"

namespace Kavo {

class GraphicsHost;

// Replaces *texture by a 512 x 512 RGB texture of the marker (with mipmaps).
void update_marker_texture(Texture* texture, i32 id, i32 dictionarySize, i32 bits);

// Edits `settings` in place. True when the marker itself changed this frame
// (dictionary, bits or id, the reset, or a missing preview); a change of the
// size alone replaces the 3D mesh (when graphics are given) and returns false.
bool draw_marker_settings_gui(GraphicsHost* graphics, Config::MarkerSettings* settings,
                              std::shared_ptr<MeshHandleBase>* markerMesh, Texture* preview, GuiOpenFile* saveDialog);

// Writes the marker at 2048 x 2048 pixels as PNG; false when it could not.
bool export_marker_png(const std::string& path, i32 id, i32 dictionarySize, i32 bits);

} // namespace Kavo
