// Feeds arbitrary bytes to the loaders of project files, camera rigs, templates
// and com-channel alignment messages. Nothing may crash, and whatever loads
// must save, load again and compare equal to itself.
#include <cstdint>
#include <string>

#include "config/alignment_settings.h"
#include "config/camera_rig_settings.h"
#include "config/project_settings.h"
#include "config/template_settings.h"
#include "tests/config/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Kavo::Config;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Fuzz::check_round_trip<ProjectSettings>(text);
    Fuzz::check_round_trip<CameraRigSettings>(text);
    Fuzz::check_round_trip<TemplateProjectSettings>(text);
    Fuzz::check_round_trip<AlignmentMessage>(text);
    return 0;
}
