/*
 * Supplies the second picture that masks a video and draws the settings that choose it. update()
 * does the slow part, loading an image file when its path changes, and puts the texture in a slot.
 * getTexture() hands out a copy of that slot, or asks the graphics host for the live picture of
 * the chosen capture. drawGui() only edits the settings, so a newly chosen image path takes effect
 * at the next update().
 */
#include "renderer/matte_key.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "window/imgui_compat.h"

#include "sync/image_transfer_api.h"
#include "utils/kavo_assert.h"

namespace Kavo {

using MatteType = Config::MatteKeyType;

std::unique_ptr<MatteKey> MatteKey::create(RendererEnv env) {
    return std::unique_ptr<MatteKey>(new MatteKey(env));
}

// Judges by the settings alone: an image path that failed to load still counts as active, so
// callers must also be ready for an empty texture from getTexture().
bool MatteKey::isActive(const Config::MatteKeySettings& settings) {
    switch (settings.matte_type) {
    case MatteType::none: return false;
    case MatteType::video: return !settings.matte_video_uuid.isNil();
    case MatteType::image: return !settings.matte_image_path.empty();
    default: dump_core_and_abort("Invalid enum value");
    }
}

void MatteKey::update(const Config::MatteKeySettings& settings) {
    if (settings.matte_type != MatteType::image || settings.matte_image_path.empty() ||
        settings.matte_image_path == loadedPath_) {
        return;
    }
    // Remembered before the load and whatever its outcome, so a file that cannot be loaded is
    // tried once instead of on every call.
    loadedPath_ = settings.matte_image_path;
    const std::string path = env_.resolvePath(loadedPath_);
    Texture loaded = loadFromFile(PictureFile{path, "matte_image_path", ""}, TextureFilter::LinearMipmap,
                                  TextureWrap::ClampToEdge, TextureWrap::ClampToEdge, true);
    ++loadCount_;
    // Locked only after the file is loaded, so a reader in getTexture() waits at most for the slot
    // to be replaced.
    std::lock_guard<std::mutex> lock(slotMutex_);
    slot_ = std::make_shared<Texture>(loaded);
}

Texture MatteKey::getTexture(const Config::MatteKeySettings& settings) {
    switch (settings.matte_type) {
    case MatteType::none: return Texture();
    case MatteType::video: {
        if (settings.matte_video_uuid.isNil() || env_.graphics == nullptr) {
            return Texture();
        }
        ImageTransferApi* transfer = env_.graphics->getVideoCaptureWithOwner(settings.matte_video_uuid);
        return transfer != nullptr ? transfer->getTexture(Config::ImageTransferSettings{}, false) : Texture();
    }
    case MatteType::image: {
        std::lock_guard<std::mutex> lock(slotMutex_);
        if (slot_ != nullptr && slot_->isValid() && slot_->getGlNameConst() != 0 &&
            slot_->getKind() != TextureKind::Invalid) {
            // Copied while the lock is held, so update() may replace the slot as soon as this
            // returns.
            return *slot_;
        }
        return Texture();
    }
    default: dump_core_and_abort("Invalid enum value");
    }
}

bool draw_path_field(const char* fieldId, const char* button, const std::string& stored, std::string* edit) {
    // Seeds the field on its first frame; it also brings the stored path back after the user has
    // cleared the text.
    if (edit->empty()) {
        *edit = stored;
    }
    char buffer[1024] = {};
    std::snprintf(buffer, sizeof(buffer), "%s", edit->c_str());
    if (ImGui::InputText(fieldId, buffer, sizeof(buffer))) {
        *edit = buffer;
    }
    ImGui::SameLine();
    return ImGui::Button(button);
}

void MatteKey::drawGui(Config::MatteKeySettings& settings) {
    // Dear ImGui takes the widget's identity from the part after "###", so the header stays open
    // or closed while its visible title changes with the type.
    const char* header = "Matte Key###_matte_header";
    if (settings.matte_type == MatteType::video) {
        header = "Matte Key (Video)###_matte_header";
    } else if (settings.matte_type == MatteType::image) {
        header = "Matte Key (Image)###_matte_header";
    }
    if (!ImGui::CollapsingHeader(header)) {
        return;
    }
    // The combo index is cast to and from MatteType, so these labels must stay in the order of the
    // enum's values.
    const char* types[] = {"Not active", "Video", "Image"};
    int type = static_cast<int>(settings.matte_type);
    if (ImGui::Combo("Type##_matte", &type, types, 3)) {
        settings.matte_type = static_cast<MatteType>(type);
    }
    if (settings.matte_type == MatteType::video) {
        // Every capture of the program (uuid, display name), in the register's order.
        std::vector<std::pair<Uuid, std::string>> choices;
        if (env_.graphics != nullptr) {
            choices = env_.graphics->getVideoCaptureChoices();
        }
        std::string current;
        if (env_.graphics != nullptr && !settings.matte_video_uuid.isNil()) {
            current = env_.graphics->getDisplayName(settings.matte_video_uuid);
        }
        if (ImGui::BeginCombo("Source##_matte", current.c_str())) {
            if (ImGui::Selectable("##_matte_none", settings.matte_video_uuid.isNil())) {
                settings.matte_video_uuid = Uuid{};
            }
            for (const auto& [uuid, name] : choices) {
                // The uuid after "##" is not displayed but keeps the entries apart when two
                // captures have the same name.
                const std::string label = name + "##" + uuid_to_string(uuid);
                if (ImGui::Selectable(label.c_str(), uuid == settings.matte_video_uuid)) {
                    settings.matte_video_uuid = uuid;
                }
            }
            ImGui::EndCombo();
        }
    } else if (settings.matte_type == MatteType::image) {
        ImGui::Text("Image: %s", settings.matte_image_path.c_str());
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s", settings.matte_image_path.c_str());
        }
        // png, jpg, jpeg
        if (draw_path_field("Path##_matte", "Open##_matte", settings.matte_image_path, &pathEdit_)) {
            settings.matte_image_path = pathEdit_;
        }
    }
}

} // namespace Kavo
