/*
 * Builds the renderers' environment by walking from the scene host to its capture engine and on to
 * the picture host, and resolves paths against the project folder. A null link leaves the pointers
 * after it null.
 */
#include "renderer/renderer_env.h"

#include "utils/path.h"

namespace Kavo {

RendererEnv RendererEnv::from(SceneHost* host) {
    RendererEnv env;
    env.scene = host;
    env.captures = host != nullptr ? host->getCaptureEngine() : nullptr;
    env.graphics = env.captures != nullptr ? capture_picture_host(env.captures->getImageTransferHost()) : nullptr;
    return env;
}

std::string RendererEnv::projectFolder() const {
    if (captures == nullptr) {
        return std::string();
    }
    std::string folder = captures->getProjectPath();
    if (folder.empty()) {
        return folder;
    }
    if (is_file(folder)) {
        folder = path_directory(folder); // the project file itself was given
    }
    // Checked first so that a folder already ending in '/' does not get a second one.
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

std::string RendererEnv::resolvePath(const std::string& path) const {
    return path_join(path, projectFolder());
}

} // namespace Kavo
