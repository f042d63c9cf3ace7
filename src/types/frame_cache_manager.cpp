/*
 * Forwards each raw picture first to the recorder and then, if there is a dispatcher, to the
 * plug-in callbacks; coded pictures go to the recorder alone. Every forwarding call needs a
 * manager built with an Impl.
 */
#include "types/frame_cache_manager.h"

#include "utils/kavo_assert.h"

namespace Kavo {

std::unique_ptr<FrameCacheManager::Impl> FrameCacheManager::createImpl(RawRecorderThreadedApi* recorder,
                                                                       std::unique_ptr<PluginImageDispatch> callbacks) {
    KAVO_ASSERT(recorder != nullptr);
    return std::make_unique<Impl>(recorder, std::move(callbacks));
}

void FrameCacheManager::pushFrame(const Frame& frame, i32 streamIndex, Option<std::vector<u8>> extra) {
    KAVO_ASSERT(impl_ != nullptr);
    Option<std::vector<u8>> local = std::move(extra);
    impl_->recorder->pushFrame(frame, streamIndex, &local);
    // Works on its own copy of the identifier, so a setEntityId from the render thread cannot
    // change the string while callbacks run.
    const std::string entityId = impl_->entityId.copy();
    if (impl_->callbacks) {
        impl_->callbacks->dispatch(entityId, streamIndex, frame);
    }
}

void FrameCacheManager::pushCodedFrame(Slice<const u8> bytes, i32 codec, i32 streamIndex) {
    KAVO_ASSERT(impl_ != nullptr);
    impl_->recorder->pushCodedData(bytes, codec, streamIndex);
}

bool FrameCacheManager::awaitsCodedStartPoint(i32 streamIndex) const {
    KAVO_ASSERT(impl_ != nullptr);
    return impl_->recorder->awaitsCodedStartPoint(streamIndex);
}

void FrameCacheManager::setEntityId(const std::string& entityId) {
    KAVO_ASSERT(impl_ != nullptr);
    impl_->entityId.set(entityId);
}

} // namespace Kavo
