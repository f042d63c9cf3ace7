// The engine as the inference service's picture source, and the service's
// creation with the CUDA device.
#include "engine/engine_impl.h"
#include "entity/entity.h"
#include "platform/process.h"
#include "utils/log.h"

namespace Kavo {

std::string EngineInferencePictures::projectFolder() { return impl->projectDirectory(); }

// The capture and its owner are looked up separately because the owner holds the stream settings
// by which the capture picks its image transfer. The picture is written after the last check, so a
// false return leaves the caller's values untouched.
bool EngineInferencePictures::currentPicture(const Uuid& capture, InferenceInputPicture* picture) {
    if (capture.isNil() || picture == nullptr) {
        return false;
    }
    VideoCaptureBase* source = impl->entityRegister.getVideoCapture(capture);
    HasVideoCaptures* owner = impl->entityRegister.getVideoCaptureOwner(capture);
    if (source == nullptr || owner == nullptr) {
        return false;
    }
    const Config::PanoramaVideoStream* stream = owner->getStreamSettings(source->getStreamId());
    ImageTransferApi* transfer = source->getImageTransfer(stream);
    if (transfer == nullptr) {
        return false;
    }
    const ImageTransferSettings defaults{};
    // A stream without settings is read with default transfer settings. The reference binds either
    // to the live settings or to the local `defaults`, which therefore has to outlive the
    // getTexture call.
    const ImageTransferSettings& settings = stream != nullptr ? stream->typeData.video.image_transfer : defaults;
    Texture texture = transfer->getTexture(settings, false);
    if (!texture.isValid()) {
        return false;
    }
    picture->texture = texture.getGlName();
    picture->frameTime = transfer->getLastUploadTime();
    return true;
}

std::unique_ptr<TensorRtInference>& Engine::getInferenceService() { return impl->inferenceService; }

void Engine::drawInferencePanel() {
    Impl& e = *impl;
    // The service pointer is null as long as no service could be created, for example without a
    // CUDA device, so the panel has to cope with drawing without one.
    e.inferencePanel.draw(e.inferenceService.get(), e.inferencePanelHost,
                          e.projectSettings.inference_settings.neural_network_settings);
}

std::string EngineInferencePanelHost::docsDirectory() { return impl->applicationDirectory + "docs/"; }

std::vector<InferenceStreamChoice> EngineInferencePanelHost::videoStreams() {
    std::vector<InferenceStreamChoice> choices;
    for (const EntityRegister::Item& item : impl->entityRegister.videoCaptureSelectorItems({})) {
        // Each selector item is a pair whose second member goes first into the choice.
        choices.push_back(InferenceStreamChoice{item.second, item.first});
    }
    return choices;
}

void EngineInferencePanelHost::setClipboardText(const std::string& text) {
    if (impl->window) {
        impl->window->setClipboardText(text);
    }
}

void EngineInferencePanelHost::openWebsite(const std::string& url) {
    if (platform::open_with_default_program(url) != 0) {
        KAVO_LOG_WARN("Could not open %s", url.c_str());
    }
}

void engine_renew_inference(Engine::Impl& e) {
    // Without a valid CUDA device the function leaves before the reset, so a service that already
    // exists stays in place.
    if (!e.cudaDevice || !e.cudaDevice->isValid()) {
        return;
    }
    // The old service first: its threads end and its instances go before
    // the new one binds the libraries again.
    e.inferenceService.reset();
    e.inferenceService = TensorRtInference::create();
    if (!e.inferenceService) {
        KAVO_LOG_WARN("TensorRT is not available: neural networks of the project do not run");
    }
}

} // namespace Kavo
