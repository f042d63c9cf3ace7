// Thread names and roles.

#include "utils/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "platform/thread_name.h"

namespace {

// Runs body on a fresh thread (per-thread values start at zero there).
template <typename Body> void on_new_thread(Body body) {
    std::thread thread(body);
    // Waiting here means that the checks in body are done before the test goes on, and that
    // whatever the caller reads next comes after the change on the other thread.
    thread.join();
}

TEST(ThreadInfo, NamesTheThreadAndSetsItsRole) {
    on_new_thread([] {
        EXPECT_EQ(Kavo::get_thread_info(), Kavo::thread_role_main) << "a thread that never set its role reads main";
        set_thread_info("Kavo Render", Kavo::thread_role_render);
        EXPECT_EQ(Kavo::get_thread_info(), Kavo::thread_role_render);
        EXPECT_EQ(Kavo::get_thread_name(), "Kavo Render");
        // Linux keeps at most 15 characters of a thread name; these 11 fit, so both names are
        // equal.
        EXPECT_EQ(Kavo::platform::current_thread_os_name(), "Kavo Render");
    });
}

TEST(ThreadInfo, LongNamesKeepTheirFullTextForLogsAndAConsistentShortForm) {
    on_new_thread([] {
        set_thread_info("Realtime Audio Receive Thread", Kavo::thread_role_other);
        EXPECT_EQ(Kavo::get_thread_name(), "Realtime Audio Receive Thread");
        // At 29 characters the name is too long for the system. The expected value comes from the
        // shortening function itself, so this checks that both agree and not how the short form
        // looks.
        EXPECT_EQ(Kavo::platform::current_thread_os_name(),
                  Kavo::platform::short_thread_name("Realtime Audio Receive Thread"));
    });
}

TEST(ThreadInfoDeathTest, SecondCallEndsTheProcess) {
    // The thread is started inside the statement, so it lives and dies in the child process of the
    // death test.
    EXPECT_DEATH(on_new_thread([] {
                     set_thread_info("first", Kavo::thread_role_other);
                     set_thread_info("second", Kavo::thread_role_other);
                 }),
                 "set_thread_info called twice.");
    EXPECT_DEATH(on_new_thread([] {
                     // Naming the thread already uses up its one chance, although it sets no role.
                     Kavo::set_thread_name("callback");
                     set_thread_info("owner", Kavo::thread_role_other);
                 }),
                 "set_thread_info called twice.");
}

TEST(ThreadName, HandPickedSystemNameKeepsTheFullNameAndRole) {
    on_new_thread([] {
        Kavo::set_thread_name_with_os_name("Connection Packet Receiver", "conn-receiver",
                                           Kavo::thread_role_other);
        // A second call of this kind is ignored, name and role alike, where set_thread_info would
        // end the process.
        Kavo::set_thread_name_with_os_name("Later", "later", Kavo::thread_role_render);
        EXPECT_EQ(Kavo::get_thread_name(), "Connection Packet Receiver");
        EXPECT_EQ(Kavo::get_thread_info(), Kavo::thread_role_other);
        EXPECT_EQ(Kavo::platform::current_thread_os_name(), "conn-receiver");
    });
}

TEST(ThreadName, ActsOnceAndLeavesTheRoleAlone) {
    on_new_thread([] {
        Kavo::set_thread_name("GigE Capture %s", "cam0");
        // Ignored as well: the first name stays, with its %s already filled in.
        Kavo::set_thread_name("something else %d", 7);
        EXPECT_EQ(Kavo::get_thread_name(), "GigE Capture cam0");
        EXPECT_EQ(Kavo::get_thread_info(), Kavo::thread_role_main);
    });
}

TEST(ThreadName, FormattedNamesAreCutAt8191Bytes) {
    on_new_thread([] {
        // Longer than the limit, so the name is cut without an error; 8191 characters and a
        // closing NUL make 8192 bytes.
        std::string huge(10000, 'n');
        Kavo::set_thread_name("%s", huge.c_str());
        EXPECT_EQ(Kavo::get_thread_name().size(), 8191u);
    });
}

TEST(ThreadPriority, LowerThreadPriorityGivesTheLowestNormalLevel) {
    // On Linux the nice value belongs to a thread and 19 is its weakest level. An unprivileged
    // thread usually cannot go back from there, so the lowering is done on a thread that ends
    // right after.
    int before = Kavo::platform::current_thread_nice();
    on_new_thread([] {
        Kavo::lower_thread_priority();
        EXPECT_EQ(Kavo::platform::current_thread_nice(), 19);
    });
    EXPECT_EQ(Kavo::platform::current_thread_nice(), before) << "only the calling thread is lowered";
}

// The slice is asked for the calling thread alone and leaves its priority
// as it was (a lowered thread stays lowered).
TEST(ThreadPriority, ShortTimeSlicesKeepTheNiceValueAndStayOnTheCallingThread) {
    const unsigned long long before = Kavo::platform::current_thread_time_slice();
    if (before == 0) {
        GTEST_SKIP() << "this kernel reports no time slice";
    }
    on_new_thread([before] {
        // Lowered first, so that a slice request which reset the nice value would show up in the
        // last check.
        Kavo::lower_thread_priority();
        Kavo::use_short_time_slices();
        // A default already as short is kept.
        EXPECT_EQ(Kavo::platform::current_thread_time_slice(), std::min(before, Kavo::short_time_slice_ns));
        EXPECT_EQ(Kavo::platform::current_thread_nice(), 19);
    });
    EXPECT_EQ(Kavo::platform::current_thread_time_slice(), before) << "only the calling thread is changed";
}

// A thread that sleeps between long pieces of work asks for the shortest
// slice while asleep and gets the kernel's default back when awake; other
// threads keep theirs.
TEST(ThreadPriority, WakingSliceIsShortAndWorkingSliceIsTheDefault) {
    const unsigned long long before = Kavo::platform::current_thread_time_slice();
    if (before == 0) {
        GTEST_SKIP() << "this kernel reports no time slice";
    }
    on_new_thread([before] {
        // The default differs between systems, so the value to return to is read here before the
        // change. That it equals before shows that a new thread starts with the same slice as the
        // one that made it.
        const unsigned long long normal = Kavo::platform::current_thread_time_slice();
        Kavo::use_waking_time_slice();
        EXPECT_EQ(Kavo::platform::current_thread_time_slice(), Kavo::waking_time_slice_ns);
        Kavo::use_working_time_slice();
        EXPECT_EQ(Kavo::platform::current_thread_time_slice(), normal);
        EXPECT_EQ(normal, before);
    });
    EXPECT_EQ(Kavo::platform::current_thread_time_slice(), before) << "only the calling thread is changed";
}

} // namespace
