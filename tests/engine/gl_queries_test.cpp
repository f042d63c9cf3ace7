#include <gtest/gtest.h>

#include "graphics/gl/gl_queries.h"
#include "gl_test_env.h"
#include "graphics/gl/gl_api.h"

namespace {

class GlQueriesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Kavo::test::gl_test_context()); }
};

TEST_F(GlQueriesTest, TimestampsNeverNegativeAndCountersOrdered) {
    const u64 before = Kavo::gl_gpu_timestamp();
    u32 ids[2] = {};
    Kavo::gl_gen_queries(ids, 2);
    Kavo::gl_query_counter(&ids[0]);
    glClear(GL_COLOR_BUFFER_BIT);
    Kavo::gl_query_counter(&ids[1]);
    u64 first = 0, second = 0;
    Kavo::gl_query_result(&ids[0], &first);
    Kavo::gl_query_result(&ids[1], &second);
    EXPECT_LE(first, second);
    EXPECT_GE(Kavo::gl_gpu_timestamp(), before);
    Kavo::gl_delete_queries(ids, 2);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlQueriesTest, ElapsedTimeQueryAndUnknownKind) {
    u32 id = 0;
    Kavo::gl_gen_queries(&id, 1);
    Kavo::gl_query_begin(&id, Kavo::kGlQueryTimeElapsed);
    glClear(GL_COLOR_BUFFER_BIT);
    Kavo::gl_query_end(Kavo::kGlQueryTimeElapsed);
    u64 elapsed = ~0ull;
    Kavo::gl_query_result(&id, &elapsed);
    // A result was written. Mesa's software renderer sometimes reports the end
    // time stamp itself for a query around a bare clear (seen under load), so
    // the check is against the GPU clock, not a guess at the clear's duration.
    EXPECT_NE(elapsed, ~0ull);
    EXPECT_LE(elapsed, Kavo::gl_gpu_timestamp());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    Kavo::gl_query_begin(&id, 7); // any other kind targets 0: GL refuses it
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
    Kavo::gl_delete_queries(&id, 1);
}

} // namespace
