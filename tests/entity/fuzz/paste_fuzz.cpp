// Outside text as clipboard content for the entity and transform pastes:
// whatever it holds, a parsed record pasted twice into one project gets
// identities of its own the second time, and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "config/reflection.h"
#include "entity/entity_clipboard_text.h"
#include "utils/kavo_assert.h"
#include "utils/pod_vec.h"

namespace {

bool holds(const PodVec<Kavo::Uuid>& uuids, const Kavo::Uuid& uuid) {
    for (const Kavo::Uuid& held : uuids) {
        if (held == uuid) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Kavo;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& form : {text, std::string(kEntityClipboardHeader) + text}) {
        Option<Config::EntitySettings> parsed = parse_entity_clipboard_text(form);
        if (parsed.has_value()) {
            Config::ProjectSettings project;
            project.scene_manager.scenes.emplace_back();
            Config::EntitySettings first = *parsed;
            link_gltf_clone_models(&first);
            give_pasted_record_new_uuids(&first, project);
            project.scene_manager.scenes[0].root_entity.children.push_back(std::move(first));
            PodVec<Uuid> held;
            Config::collect_uuids(&project, Config::ProjectSettings::fieldTable(), &held);
            Config::EntitySettings second = std::move(*parsed);
            link_gltf_clone_models(&second);
            give_pasted_record_new_uuids(&second, project);
            KAVO_ASSERT(second.uuid.isNil() || !holds(held, second.uuid));
        }
        Config::EntitySettings record;
        paste_transform_clipboard_text(std::string(kTransformClipboardHeader) + text, &record);
    }
    return 0;
}
