/*
 * Draws the plug-in panel and one section per global plug-in instance with ImGui, anew in each
 * frame. plugin_panel_lines flattens the manager's libraries into a list of headings, libraries,
 * types and warnings; draw_plugins_panel cuts that list at the headings and turns it back into a
 * tree. Edits go straight into the caller's settings through the pointers in PluginPanelInputs,
 * and an instance is switched on or off through its own settings. Both drawing functions show an
 * instance through one helper, which also covers unbound and crashed plug-ins.
 */
#include "services/plugin_manager/plugin_panel.h"

#include <unordered_set>

#include "gui/imgui_user.h"
#include "services/plugin_manager/plugin_manager.h"
#include "math/color.h"
#include "utils/path.h"
#include "utils/path_vars.h"
#include "utils/str.h"

namespace Kavo {
namespace {

constexpr const char* kPluginIcon = "\xef\x84\xae "; // U+F12E
constexpr const char* kDocsPage = "kavo-docs/reference/plugins.html#plugins";

// The libraries and types under one heading (lines[0] is the heading).
void draw_lines(const std::vector<PluginPanelLine>& lines) {
    // True while a library node is open and still owes a TreePop. ImGui needs one pop for each
    // TreeNodeEx that returned true, so the next library, a heading or the end of the list pays
    // it.
    bool libraryOpen = false;
    const bool headingOpen = true;
    size_t index = 0;
    for (; index < lines.size(); ++index) {
        const PluginPanelLine& line = lines[index];
        switch (line.kind) {
        case PluginPanelLine::Kind::heading:
            if (libraryOpen) {
                ImGui::TreePop();
                libraryOpen = false;
            }
            break;
        case PluginPanelLine::Kind::library:
            if (libraryOpen) {
                ImGui::TreePop();
            }
            libraryOpen = headingOpen && ImGui::TreeNodeEx(line.text.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
            // IsItemHovered asks about the item drawn last, so it has to follow the tree node
            // directly.
            if (ImGui::IsItemHovered()) {
                KavoTooltip("%s", line.tooltip.c_str());
            }
            break;
        case PluginPanelLine::Kind::type:
            if (libraryOpen) {
                ImGui::TextColored(im(color_text()), "%s", line.text.c_str());
                if (ImGui::IsItemHovered()) {
                    KavoTooltip("%s", line.tooltip.c_str());
                }
            }
            break;
        case PluginPanelLine::Kind::warning:
            if (libraryOpen) {
                ImGui::TextColored(im(color_red()), "%s", line.text.c_str());
            }
            break;
        }
    }
    // The last library has no later line that closes it.
    if (libraryOpen) {
        ImGui::TreePop();
    }
}

// An entity that is not bound gets three red lines naming the expected type and id, and the
// function returns before drawPluginGui is reached.
void draw_instance_properties(PluginInstanceBase& entity, const PluginInstanceSettings& settings) {
    if (!entity.isBound()) {
        ImGui::TextColored(im(color_red()), "Plugin .dll-file not found");
        ImGui::TextColored(im(color_red()), "(Expected name: %s)", settings.typeName.c_str());
        ImGui::TextColored(im(color_red()), "(Expected ID: %s)", settings.typeId.c_str());
        return;
    }
    entity.drawPluginGui();
    // Asked after the plug-in has drawn, so a crash flagged during drawPluginGui shows the reload
    // button in the same frame.
    if (entity.hasCrashed()) {
        ImGui::TextColored(im(color_red()), "PLUGIN HAS CRASHED");
        if (ImGui::Button("Reload Plugin")) {
            entity.reloadAfterCrash();
        }
    }
}

} // namespace

std::vector<PluginPanelLine> plugin_panel_lines(const PluginManager& manager) {
    using Kind = PluginPanelLine::Kind;
    std::vector<PluginPanelLine> lines;
    // One set for both sections and both kinds of type. With a uuid in a program library and again
    // in a project library, the first insert succeeds and the second reports a duplicate, so the
    // warnings stand under the project's entry.
    std::unordered_set<std::string> shown;
    const std::pair<const char*, const std::vector<std::unique_ptr<RegisteredPlugin>>*> sections[] = {
        {"Program Plugins", &manager.programPlugins()}, {"Project Plugins", &manager.projectPlugins()}};
    for (const auto& [title, list] : sections) {
        if (list->empty()) {
            continue;
        }
        lines.push_back({Kind::heading, title, {}});
        for (const auto& plugin : *list) {
            lines.push_back({Kind::library, path_file_name(plugin->path), plugin->path});
            for (const auto& type : plugin->current->entityTypes) {
                lines.push_back({Kind::type, type->name, type->uuid});
                if (!shown.insert(type->uuid).second) {
                    lines.push_back({Kind::warning, "This entity shares id with another entity", {}});
                    lines.push_back({Kind::warning, "Has an entity ID been re-used?", {}});
                    lines.push_back({Kind::warning, "Is lib in both program and project dirs?", {}});
                }
            }
            for (const auto& type : plugin->current->captureTypes) {
                lines.push_back({Kind::type, type->name, type->uuid});
                if (!shown.insert(type->uuid).second) {
                    lines.push_back({Kind::warning, "This video capture shares id with another video capture", {}});
                    lines.push_back({Kind::warning, "Has an ID been re-used?", {}});
                    lines.push_back({Kind::warning, "Is lib in both program and project dirs?", {}});
                }
            }
        }
    }
    return lines;
}

void draw_plugins_panel(PluginManager& manager, PluginPanelInputs& inputs, bool withSection) {
    // The section helper gets a pointer to this flag, so it has to outlive the frame.
    static bool detached = false;
    if (withSection) {
        const std::string title = std::string(kPluginIcon) + "Plugins";
        // A false result leaves without KavoEndSection, which is called at the bottom only after a
        // begin that returned true.
        if (!KavoBeginSection(title.c_str(), &detached, kDocsPage)) {
            return;
        }
    }
    const std::vector<PluginPanelLine> lines = plugin_panel_lines(manager);
    size_t index = 0;
    while (index < lines.size()) {
        const PluginPanelLine& heading = lines[index];
        const bool open = ImGui::TreeNodeEx(heading.text.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
        size_t end = index + 1;
        while (end < lines.size() && lines[end].kind != PluginPanelLine::Kind::heading) {
            ++end;
        }
        if (open) {
            std::vector<PluginPanelLine> section(lines.begin() + static_cast<long>(index), lines.begin() + static_cast<long>(end));
            draw_lines(section);
            ImGui::TreePop();
        }
        index = end;
    }

    if (ImGui::TreeNodeEx("Global Plugin Instances", ImGuiTreeNodeFlags_DefaultOpen)) {
        int id = 0;
        for (GlobalEntityInstance& instance : manager.globalInstances()) {
            // ImGui derives ids from labels, so two instances of the same type would share one.
            // The running number keeps their nodes and widgets apart.
            ImGui::PushID(id++);
            if (instance.settings.disabled || instance.entity == nullptr) {
                KavoInactiveTreeNode(instance.settings.typeName.c_str());
            } else if (ImGui::TreeNodeEx(instance.settings.typeName.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
                draw_instance_properties(*instance.entity, instance.settings);
                ImGui::TreePop();
            }
            ImGui::PopID();
        }
        ImGui::TreePop();
    }

    if (ImGui::TreeNodeEx("Plugin Paths", ImGuiTreeNodeFlags_DefaultOpen)) {
        const std::string reopen = "Re-open " + inputs.applicationName + " to load plugins in this path";
        // Both folders are shown as plain text here. A missing pointer or an empty path gives no
        // row.
        for (const std::string* folder : {&inputs.workingFolder, inputs.additionalPluginPath}) {
            if (folder != nullptr && !folder->empty()) {
                KavoLabelPlain("%s", folder->c_str());
                if (ImGui::IsItemHovered()) {
                    KavoTooltip("%s", reopen.c_str());
                }
            }
        }
        if (!inputs.projectPath.empty()) {
            KavoLabelPlain("%s", inputs.projectPath.c_str());
            if (ImGui::IsItemHovered()) {
                KavoTooltip("Re-open project to load plugins\nPlugins on same path as project file are always loaded");
            }
        }
        if (inputs.projectPaths != nullptr) {
            std::vector<std::string>& paths = *inputs.projectPaths;
            for (size_t i = 0; i < paths.size(); ++i) {
                // ImGui hides what follows "##" but counts it into the id, so the rows share a
                // visible label and stay separate fields.
                const std::string label = "Plugin Path##_" + std::to_string(i);
                if (inputs.folderDialog != nullptr) {
                    KavoInputFolderPath(label.c_str(), *inputs.folderDialog, &paths[i]);
                } else {
                    KavoInputText(label.c_str(), &paths[i]);
                }
                if (ImGui::IsItemHovered()) {
                    // The tooltip previews how the typed path resolves. With projectFolder
                    // "/work/demo/" and the path "plugins", "/work/demo/plugins" is shown if that
                    // directory exists, otherwise "plugins" itself. The two are joined as they
                    // are, so the folder brings its own trailing slash.
                    std::string resolved = str_replace_all(expand_path_variables(paths[i]), "\\", "/");
                    if (!inputs.projectFolder.empty() && is_directory(inputs.projectFolder + resolved)) {
                        resolved = inputs.projectFolder + resolved;
                    }
                    KavoTooltip("Re-open project to load plugins\nResolves as: %s",
                                normalize_path(resolved.c_str()).c_str());
                }
            }
            // The list changes only after the loop over it has ended; the new empty row appears in
            // the next frame.
            if (ImGui::Button("Add")) {
                paths.emplace_back();
            }
            ImGui::SameLine();
            // pop_back on an empty vector is undefined, so the live button exists only while there
            // is a path to delete.
            if (paths.empty()) {
                KavoInactiveButton("Delete Last");
            } else if (ImGui::Button("Delete Last")) {
                paths.pop_back();
            }
        }
        ImGui::TreePop();
    }

    if (inputs.hotReloading != nullptr) {
        KavoCheckbox("Hot Reloading", inputs.hotReloading);
        // Compared with the value the engine started with, so switching back to it removes the
        // note again.
        if (*inputs.hotReloading != inputs.hotReloadAtStart) {
            ImGui::TextColored(im(color_orange()), "Restart Kavo for changes to take effect");
        }
    }
    if (withSection) {
        KavoEndSection();
    }
}

void draw_global_entity_guis(PluginManager& manager) {
    int id = 0;
    for (GlobalEntityInstance& instance : manager.globalInstances()) {
        ImGui::PushID(id++);
        const std::string title = std::string(kPluginIcon) + instance.settings.typeName;
        // The header edits the opposite of the stored flag, hence the inversion here and again
        // when it is written back.
        bool enabled = !instance.settings.disabled;
        if (KavoToggleHeader(title.c_str(), &enabled) && instance.entity != nullptr) {
            draw_instance_properties(*instance.entity, instance.settings);
        }
        instance.settings.disabled = !enabled; // the manager's next update acts on it
        ImGui::PopID();
    }
}

} // namespace Kavo
