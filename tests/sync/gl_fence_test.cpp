/*
 * Follows one GL fence as it moves through three GlFence objects, by construction and then by
 * assignment, checking that waits complete and that emptied objects report invalid.
 */
#include <gtest/gtest.h>

#include "graphics/gl/gl_api.h"
#include "sync/gl_fence.h"
#include "test_host.h"

namespace Kavo {
namespace {

TEST(GlFence, MoveLeavesSourceEmptyAndWaitsComplete) {
    ASSERT_TRUE(test::render_thread_with_gl());
    GlFence a = GlFence::create();
    ASSERT_TRUE(a.isValid());
    GlFence b = std::move(a);
    EXPECT_FALSE(a.isValid());
    ASSERT_TRUE(b.isValid());
    // Both values mean the fence was reached; a timeout or a failed wait returns something else.
    const u32 result = b.clientWait();
    EXPECT_TRUE(result == GL_ALREADY_SIGNALED || result == GL_CONDITION_SATISFIED);
    EXPECT_TRUE(b.isSignaled());
    b.serverWait();
    GlFence c;
    c = std::move(b);
    EXPECT_FALSE(b.isValid());
    c.reset();
    EXPECT_FALSE(c.isValid());
    EXPECT_FALSE(c.isSignaled());
}

} // namespace
} // namespace Kavo
