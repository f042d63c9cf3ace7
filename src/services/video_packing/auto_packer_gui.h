#pragma once
// The "Auto Video Packer" panel (Dear ImGui; inside an open window): the
// output sizes, and each video's size, crop and scale. Apart from the packer,
// which reads the player's messages and packs without the GUI.

#include "services/video_packing/auto_packer.h"

namespace Kavo {

void draw_auto_packer_gui(AutoPacker& packer);

} // namespace Kavo
