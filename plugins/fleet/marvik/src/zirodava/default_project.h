#pragma once
// The streamer's default project: one link with P2P on, a test video source
// and encoder settings, written to a folder of its own and opened when the
// fleet server asks for control links while no saved project is open.

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/host.h"

namespace marvik {

// The project file's text (libconfig, LF line ends).
std::string_view default_zirodava_project();
inline constexpr const char* kDefaultZirodavaLinkUuid = "342f3136-7e7a-44c8-696c-dc17c97e095b";

// Replaces "<project_root>/fleet_zirodava" by a fresh folder (0700) holding
// only "project.qproj" with the default project and asks the host to open
// it. An error text (the I/O error) when the folder or file cannot be made.
std::string load_default_zirodava_project(Host& host, const std::filesystem::path& project_root);

} // namespace marvik
