#pragma once
// Loading a camera's GenICam file (plain XML or a one-entry zip, as read from
// the camera's memory) into a GenicamDevice: the node elements of the
// "RegisterDescription" document read into the node map, formulas compiled,
// the index built and every reference resolved, the two acquisition commands
// located.
//
// The file is outside input: a zip entry over 64 MiB is refused before it is
// inflated, groups nest at most 64 deep, element names are matched by walking
// the document (no query text is built from camera text), and any breach of
// the format's rules rejects the whole document with a logged reason.

#include <memory>
#include <string>

#include "modules/video_capture/genicam/genicam_node_map.h"
#include "utils/types.h"

namespace pugi {
class xml_document;
class xml_node;
} // namespace pugi

namespace Kavo {

constexpr std::size_t kGenicamMaxXmlBytes = 64u << 20;
constexpr int kGenicamMaxGroupDepth = 64;
// Cameras describe a few thousand nodes; a file of more than this is refused
// before any is read (each costs memory and time in every later walk).
constexpr std::size_t kGenicamMaxNodes = 100000;

// The device, or null when the load failed (logged).
std::unique_ptr<GenicamDevice> create_genicam_device(void* context, const u8* bytes, i32 length, bool isZip);

// The load's steps into the outputs (nodeMap empty, it keeps the text its
// records' views point into); false on failure (the outputs then hold
// whatever was reached, its views valid).
bool parse_xml_data(const u8* bytes, i32 length, bool isZip, std::string* xmlText, GenicamNodeMap* nodeMap,
                    GenicamCommandInfo* acquisitionStart, GenicamCommandInfo* acquisitionStop);

// The register address and value that start the named command: its pValue
// names an IntReg or MaskedIntReg (Address hexadecimal, plus the Value of the
// Integer a pAddress names; a Bit shifts the value). info is written only on
// success.
bool find_command_info_in_xml(const pugi::xml_document& document, const std::string& command,
                              GenicamCommandInfo* info);

// Reads one child element of "RegisterDescription" into the map (groups
// flattened, unknown elements skipped); false when it breaks a rule. The
// records' views point into element's document, which must outlive them.
bool parse_genicam_node(const pugi::xml_node& element, GenicamNodeMap& map, int depth = 0);

} // namespace Kavo
