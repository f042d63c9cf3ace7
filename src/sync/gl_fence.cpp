/*
 * Wraps glFenceSync: create places the fence, the waits and the poll leave it in place, and reset
 * or destruction deletes it. Both waits assert a valid fence.
 */
#include "sync/gl_fence.h"

#include "graphics/gl/gl_api.h"
#include "utils/kavo_assert.h"

namespace Kavo {

GlFence& GlFence::operator=(GlFence&& other) noexcept {
    if (this != &other) {
        // The fence held so far must go first, or its sync object would leak.
        reset();
        sync = other.sync;
        other.sync = nullptr;
    }
    return *this;
}

GlFence GlFence::create() {
    GlFence fence;
    fence.sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (fence.sync == nullptr) {
        dump_core_and_abort("Unable to create sync object");
    }
    return fence;
}

void GlFence::reset() {
    if (sync != nullptr) {
        glDeleteSync(static_cast<GLsync>(sync));
        sync = nullptr;
    }
}

u32 GlFence::clientWait() {
    KAVO_ASSERT(sync != nullptr);
    // Without the flush, a fence still queued in this context might never signal.
    return glClientWaitSync(static_cast<GLsync>(sync), GL_SYNC_FLUSH_COMMANDS_BIT, kClientWaitNanos);
}

void GlFence::serverWait() {
    KAVO_ASSERT(sync != nullptr);
    glWaitSync(static_cast<GLsync>(sync), 0, GL_TIMEOUT_IGNORED);
}

bool GlFence::isSignaled() const {
    // An empty fence reads as not signaled.
    if (sync == nullptr) {
        return false;
    }
    GLint value = 0;
    glGetSynciv(static_cast<GLsync>(sync), GL_SYNC_STATUS, 1, nullptr, &value);
    return value == GL_SIGNALED;
}

} // namespace Kavo
