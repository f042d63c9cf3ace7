#pragma once
// Projects small on disk that hold many records: the text of a project of
// one entity with that entity's group replaced by empty entities ("{}" each,
// as a received text would hold them). The program tests and the project
// bench both write them, so this header needs no test framework.
#include <cctype>
#include <string>
#include <vector>

#include "config/project_settings.h"

namespace Kavo::test {

// A project whose one scene holds the given entities. With smallOutput its
// stream output is 320 x 180 and goes nowhere, so that what the program holds
// comes mostly from the entities.
inline Config::ProjectSettings project_of(const std::vector<Config::EntitySettings>& entities,
                                          bool smallOutput) {
    Config::ProjectSettings project;
    if (smallOutput) {
        Config::RealtimeZirodavaSettings& output = project.stream_settings.typeData.realtime_nvenc_gstreamer;
        output.encoder_settings.width = 320;
        output.encoder_settings.height = 180;
        output.net_settings.links.clear();
    }
    Config::SceneSettings scene;
    scene.scene_id = 0;
    scene.root_entity.children = entities;
    project.startup_scene = scene.uuid;
    project.scene_manager.scenes.push_back(scene);
    project.scene_manager.next_scene_id = 1;
    return project;
}

// A saved project's text with the group of the entity whose id is `marker`
// (the brace that opens it to its match) replaced by `fillers` empty
// entities; empty when the text names no such entity.
inline std::string with_empty_entities(std::string text, const std::string& marker, size_t fillers) {
    const size_t at = text.find(marker);
    if (at == std::string::npos) {
        return {};
    }
    size_t start = at;
    for (int depth = 0; start > 0; --start) {
        const char c = text[start - 1];
        depth += c == '}' ? 1 : 0;
        if (c == '{' && depth-- == 0) {
            --start;
            break;
        }
    }
    size_t end = start + 1;
    for (int depth = 1; end < text.size() && depth > 0; ++end) {
        depth += text[end] == '{' ? 1 : text[end] == '}' ? -1 : 0;
    }
    std::string filler;
    filler.reserve(fillers * 3);
    for (size_t i = 0; i < fillers; ++i) {
        filler += i == 0 ? "{}" : ",{}";
    }
    text.replace(start, end - start, filler);
    return text;
}

// How many records `text` holds in lists: groups that open a list or follow
// a comma in one (what the program's bound on a document's records counts).
inline size_t records_in_lists(const std::string& text) {
    size_t count = 0;
    for (size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at + 1)) {
        size_t before = at;
        while (before > 0 && std::isspace(static_cast<unsigned char>(text[before - 1]))) {
            --before;
        }
        count += before > 0 && (text[before - 1] == '(' || text[before - 1] == ',') ? 1 : 0;
    }
    return count;
}

} // namespace Kavo::test
