// IdsCamera, IdsImage and IdsImageSequence against the scriptable uEye runtime.
#include "modules/video_capture/ids_camera.h"

#include <gtest/gtest.h>

#include "utils/log_lines.h"
#include "ids_fake.h"

namespace Kavo {
namespace {

// One serial is a prefix of the other, and the shorter one is registered first, so a prefix match
// would open device 3 here.
TEST(IdsCamera, OpensOnlyTheCameraWhoseSerialMatchesExactly) {
    IdsFake fake;
    fake("camera serial=4102 device=3");
    fake("camera serial=41021 device=5");
    IdsCamera camera = IdsCamera::fromSerial(fake.table, "41021");
    ASSERT_TRUE(camera.isValid());
    EXPECT_FALSE(camera.inUse);
    EXPECT_EQ(fake("open serial=41021"), 1);
    EXPECT_EQ(fake("open serial=4102"), 0);
    // The logged id is 0x8000 combined with the device number, so device 5 gives 0x8005. A single
    // entry also shows that the other camera was never tried.
    EXPECT_EQ(fake.calls({"is_InitCamera"}), std::vector<std::string>{"is_InitCamera(0x8005, null)"});

    // Closing at the end, and on move assignment.
    IdsCamera other = IdsCamera::fromSerial(fake.table, "4102");
    ASSERT_TRUE(other.isValid());
    // The assignment has to close 41021 before it takes over the handle of 4102. Otherwise the
    // first handle would be lost and its open count would stay at 1.
    camera = std::move(other);
    EXPECT_FALSE(other.isValid());
    EXPECT_EQ(fake("open serial=41021"), 0);
    EXPECT_EQ(fake("open serial=4102"), 1);
    { IdsCamera gone = std::move(camera); }
    EXPECT_EQ(fake("open serial=4102"), 0);
    // One exit comes from the move assignment and one from the destructor of the scoped object.
    EXPECT_EQ(fake.count("is_ExitCamera"), 2);
}

TEST(IdsCamera, CameraInUseIsNotOpened) {
    IdsFake fake;
    fake("camera serial=4102 in_use=1");
    IdsCamera camera = IdsCamera::fromSerial(fake.table, "4102");
    EXPECT_FALSE(camera.isValid());
    // The flag lets a caller tell a busy camera from a missing one, as both give an invalid
    // object. It must be known before is_InitCamera, which is not called at all here.
    EXPECT_TRUE(camera.inUse);
    EXPECT_EQ(fake.count("is_InitCamera"), 0);
}

TEST(IdsCamera, FailuresLeaveAnEmptyCameraWithTheirMessage) {
    const struct {
        const char* script;
        const char* serial;
        const char* message;
    } cases[] = {
        {"fail function=is_GetNumberOfCameras status=2", "4102", "Failed to get the number of cameras: Io request failed"},
        {"fail function=is_GetCameraList status=-1", "4102", "Failed to get camera list: No success"},
        {"list_limit value=0", "4102", "Can't find camera with serial no: 4102"},
        {"", "999", "Can't find camera with serial no: 999"},
        {"fail function=is_InitCamera status=3", "4102", "Failed to init camera 4102: Cant open device"},
    };
    // Each case gets its own fake, whose constructor resets the runtime, so a scripted failure
    // cannot reach the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        IdsFake fake;
        fake("camera serial=4102");
        fake(c.script);
        test::LogLines log;
        IdsCamera camera = IdsCamera::fromSerial(fake.table, c.serial);
        EXPECT_FALSE(camera.isValid());
        // These failures must not look like a busy camera, so the flag stays false even when
        // is_InitCamera itself fails.
        EXPECT_FALSE(camera.inUse);
        EXPECT_EQ(log.count(c.message), 1);
    }
}

TEST(IdsCamera, ASecondOpenWithTheFirmwareFlagFollowsAFailedOne) {
    IdsFake fake;
    fake("camera serial=4102 device=2");
    // Only the first is_InitCamera fails. The second try keeps the device id and adds 0x10000, so
    // 0x8002 becomes 0x18002.
    fake("set serial=4102 init_failures=1");
    test::LogLines log;
    IdsCamera camera = IdsCamera::fromSerial(fake.table, "4102");
    EXPECT_TRUE(camera.isValid());
    EXPECT_EQ(log.count("Updating camera firmware"), 1);
    EXPECT_EQ(fake.calls({"is_InitCamera"}),
              (std::vector<std::string>{"is_InitCamera(0x8002, null)", "is_InitCamera(0x18002, null)"}));
}

// Members are destroyed in reverse order, so the camera closes while the fake and its function
// table still exist. Swapping the two would break that.
struct IdsOpenCamera {
    IdsFake fake;
    IdsCamera camera;
    IdsOpenCamera() {
        fake("camera serial=4102 width=64 height=32");
        camera = IdsCamera::fromSerial(fake.table, "4102");
        EXPECT_TRUE(camera.isValid());
        // Drops the calls made while opening, so that the tests compare only their own.
        fake("clear_log");
    }
};

TEST(IdsImageSequence, BuildsTheRingAndReleasesItInOrder) {
    IdsOpenCamera open;
    {
        // The 3 channels reach the runtime as 24 bits per pixel, and the last argument asks for 3
        // images.
        IdsImageSequence sequence = IdsImageSequence::allocate(open.fake.table, open.camera.handle, 64, 32, 3, 3);
        ASSERT_TRUE(sequence.isValid());
        ASSERT_EQ(sequence.images.size(), 3u);
        EXPECT_EQ(open.fake("memories"), 3);
        // Moving keeps one owner.
        IdsImageSequence moved = std::move(sequence);
        EXPECT_FALSE(sequence.isValid());
        EXPECT_TRUE(moved.isValid());
    }
    EXPECT_EQ(open.fake("memories"), 0);
    // Each image joins the sequence right after its allocation. On release the queue stops first,
    // then the sequence is cleared, and the memory goes last because queue and sequence refer to
    // it.
    EXPECT_EQ(open.fake.calls({"is_AllocImageMem", "is_AddToSequence", "is_InitImageQueue", "is_ExitImageQueue",
                               "is_ClearSequence", "is_FreeImageMem"}),
              (std::vector<std::string>{
                  "is_AllocImageMem(1, 64, 32, 24)", "is_AddToSequence(1, 1)", "is_AllocImageMem(1, 64, 32, 24)",
                  "is_AddToSequence(1, 2)", "is_AllocImageMem(1, 64, 32, 24)", "is_AddToSequence(1, 3)",
                  "is_InitImageQueue(1, 0)", "is_ExitImageQueue(1)", "is_ClearSequence(1)", "is_FreeImageMem(1, 1)",
                  "is_FreeImageMem(1, 2)", "is_FreeImageMem(1, 3)"}));
}

TEST(IdsImageSequence, PartialFailuresReleaseWhatWasBuilt) {
    const struct {
        const char* script;
        const char* message;
        // Only the last case expects a clear, as it is the one where all three images had joined
        // the sequence before the failure.
        long long clears;
        // Counts the images allocated up to the failure. When the second is_AddToSequence fails,
        // two images already exist, so two are freed.
        long long frees;
    } cases[] = {
        // The third allocation fails: the sequence step was never reached.
        {"fail function=is_AllocImageMem status=-1 after=2", "Failed to allocate image memory", 0, 2},
        {"fail function=is_AddToSequence status=-1 after=1", "Failed to add image to sequence", 0, 2},
        {"fail function=is_InitImageQueue status=-1", "Failed to start image queue", 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        IdsOpenCamera open;
        open.fake(c.script);
        test::LogLines log;
        IdsImageSequence sequence = IdsImageSequence::allocate(open.fake.table, open.camera.handle, 64, 32, 1, 3);
        EXPECT_FALSE(sequence.isValid());
        EXPECT_TRUE(sequence.images.empty());
        EXPECT_EQ(log.count(c.message), 1);
        EXPECT_EQ(open.fake.count("is_ClearSequence"), c.clears);
        // In none of the cases did the queue start, so there is nothing to stop.
        EXPECT_EQ(open.fake.count("is_ExitImageQueue"), 0);
        EXPECT_EQ(open.fake.count("is_FreeImageMem"), c.frees);
        EXPECT_EQ(open.fake("memories"), 0);
    }
}

TEST(IdsImage, MovedFromAndInvalidObjectsCallNothing) {
    IdsOpenCamera open;
    {
        IdsImage image = IdsImage::allocate(open.fake.table, open.camera.handle, 16, 16, 1);
        ASSERT_TRUE(image.isValid());
        IdsImage taken = std::move(image);
        EXPECT_FALSE(image.isValid());
        IdsImageSequence empty;
        IdsCamera closed;
    }
    // The one free belongs to the object that took the image over. A second would mean that the
    // moved-from object still held the memory.
    EXPECT_EQ(open.fake.count("is_FreeImageMem"), 1);
    EXPECT_EQ(open.fake.count("is_ExitImageQueue") + open.fake.count("is_ClearSequence"), 0);
    EXPECT_EQ(open.fake("memories"), 0);

    // A free the runtime refuses is logged and the object counts as released.
    test::LogLines log;
    {
        IdsImage image = IdsImage::allocate(open.fake.table, open.camera.handle, 16, 16, 1);
        // Scripted after the allocation, so the destructor's free is the call that fails.
        open.fake("fail function=is_FreeImageMem status=-1 count=1");
    }
    EXPECT_EQ(log.count("Failed to free camera memory"), 1);
}

} // namespace
} // namespace Kavo
