// Raw recorder options and the remote recorder messages exchanged as text
// between a player and a streamer.
#include <gtest/gtest.h>

#include "config/raw_recorder_settings.h"

namespace Kavo::Config {
namespace {

TEST(RawRecorderSettings, DefaultsMatchTheRecorderContract) {
    const RawRecorderSettings s;
    EXPECT_EQ(s.rec_path, "");
    EXPECT_EQ(s.headroom_mb, 2048);
    EXPECT_EQ(s.size_limit_mb, -1);
    EXPECT_EQ(s.time_limit_sec, -1);
    EXPECT_FALSE(s.use_ring_buffer);
    EXPECT_FALSE(s.time_based_ring_buffer);
    EXPECT_TRUE(s.size_based_ring_buffer);
    EXPECT_EQ(s.frameskip, 0);
}

} // namespace
} // namespace Kavo::Config
