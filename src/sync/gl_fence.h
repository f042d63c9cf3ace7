#pragma once
// Kavo::GlFence: owns one GL sync object behind GPU work, for read-back paths
// that wait for it (bounded client wait), order another context after it
// (server wait) or poll it. Move-only; the sync object is deleted once.
// Every call needs a current context of the share group that made it.

#include "utils/types.h"

namespace Kavo {

class GlFence {
public:
    GlFence() = default;
    ~GlFence() { reset(); }
    GlFence(GlFence&& other) noexcept : sync(other.sync) { other.sync = nullptr; }
    GlFence& operator=(GlFence&& other) noexcept;
    GlFence(const GlFence&) = delete;
    GlFence& operator=(const GlFence&) = delete;

    // A fence behind every command issued so far; a failed creation ends the process.
    static GlFence create();
    void reset();
    bool isValid() const { return sync != nullptr; }
    // Flushes and waits at most 2 s; the GL result (GL_ALREADY_SIGNALED,
    // GL_CONDITION_SATISFIED, GL_TIMEOUT_EXPIRED or GL_WAIT_FAILED).
    u32 clientWait();
    void serverWait();
    bool isSignaled() const;

    inline static constexpr u64 kClientWaitNanos = 2000000000ull;

private:
    void* sync = nullptr; // GLsync
};

} // namespace Kavo
