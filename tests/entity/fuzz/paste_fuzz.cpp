// Outside text as clipboard content for the entity and transform pastes under
// a scene's tree: whatever it holds, the tree stays consistent.
#include <cstddef>
#include <cstdint>
#include <string>

#include "entity/entity.h"
#include "entity/entity_clipboard.h"
#include "scene/scene_test_support.h"
#include "utils/kavo_assert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Kavo;
    const std::string text(reinterpret_cast<const char*>(data), size);
    SceneTest::TestHost host;
    host.project.scene_manager.scenes.emplace_back();
    Config::EntitySettings& rootRecord = host.project.scene_manager.scenes[0].root_entity;
    Entity root(&host, &rootRecord);
    for (const std::string& form : {text, std::string(kEntityClipboardHeader) + text}) {
        Entity* pasted = paste_entity_clipboard_text(&root, form);
        KAVO_ASSERT(pasted == nullptr || pasted->getParent() == &root);
        KAVO_ASSERT(SceneTest::check_settings_pointers(&root).empty());
        Config::EntitySettings record;
        paste_transform_clipboard_text(std::string(kTransformClipboardHeader) + text, &record);
    }
    KAVO_ASSERT(root.getChildren().size() == rootRecord.children.size());
    return 0;
}
