#pragma once
// Kavo::ExternalScene ("External Scene"): embeds the entities of a scene file
// (.qscene: one EntitySettings record whose children are the entities) as its
// own children and writes them back on "Save Scene" or, with auto_save,
// whenever the project is saved. A relative scene_path is taken from the open
// project's folder. Embedded entities get fresh uuids where they would collide
// with the project (references follow), and streams whose captures already
// run become clones of them. A scene file that exists but did not load is
// never written over, so a damaged file is not replaced by an empty scene.
// Render thread only; files are read and written synchronously.

#include <memory>
#include <string>

#include "entity/entity.h"

namespace Kavo {

class ExternalScene : public Entity {
public:
    static std::unique_ptr<ExternalScene> create(SceneHost* host, Config::EntitySettings* settings);
    ~ExternalScene() override;

    const char* getTypeName() override { return "External Scene"; }
    const char* getIcon() override;
    void doDrawGuiProperties(GuiParameters* gui) override;

    // scene_path resolved against the project folder ("" stays "").
    std::string resolvedScenePath() const;
    // Reads the file into the pending scene (applied at a later update);
    // false, remembering the file as not loaded, when it cannot be read.
    bool readSceneFile(const std::string& path);
    // Writes the children as a scene file (".qscene" appended when missing);
    // false when nothing was written: an empty path, a file that exists but
    // did not load, or a failed write.
    bool saveSceneFile(const std::string& path);
    bool hasPendingScene() const;

    struct Impl;

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override;

private:
    ExternalScene(SceneHost* host, Config::EntitySettings* settings, std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

void register_external_scene_entity_kind();

} // namespace Kavo
