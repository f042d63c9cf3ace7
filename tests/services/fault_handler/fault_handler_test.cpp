/*
 * Checks that reported fault codes stay hidden until update() publishes them, each once per frame,
 * and that the plug-in query copyFaults() reads the same published set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "services/fault_handler/fault_handler.h"

namespace {

class FaultHandlerTest : public ::testing::Test {
protected:
    std::unique_ptr<Kavo::FaultHandler> handler = Kavo::FaultHandler::New::create();

    // Sorted, so that the tests do not depend on the order in which the handler publishes codes.
    std::vector<i32> published() const {
        const Kavo::Slice<const i32> faults = handler->getFaults();
        std::vector<i32> codes(faults.begin(), faults.end());
        std::sort(codes.begin(), codes.end());
        return codes;
    }
};

TEST_F(FaultHandlerTest, PublishesEachFramesCodesOnce) {
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->getFaultCount(), 0);
    handler->reportFault(7);
    handler->reportFault(7);
    handler->reportFault(3);
    EXPECT_EQ(handler->getFaultCount(), 0); // not before the frame ends
    handler->update();
    EXPECT_EQ(handler->getFaultCount(), 2);
    EXPECT_EQ(published(), (std::vector<i32>{3, 7}));
    handler->update();
    EXPECT_EQ(handler->getFaultCount(), 0);
}

TEST_F(FaultHandlerTest, PluginQueryCountsOrCopiesAtMostTheGivenNumber) {
    for (i32 code : {1, 2, 3}) {
        handler->reportFault(code);
    }
    handler->update();
    handler->copyFaults(nullptr, nullptr); // nothing happens

    i32 count = -1;
    handler->copyFaults(&count, nullptr);
    EXPECT_EQ(count, 3);

    i32 codes[3] = {0, 0, 0};
    // On entry count is the room in codes: with 1, one of the three codes is copied and codes[1]
    // stays 0.
    count = 1;
    handler->copyFaults(&count, codes);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(codes[0], handler->getFaults()[0]);
    EXPECT_EQ(codes[1], 0);

    // With room to spare, count comes back as the number copied: 10 in, 3 out.
    count = 10;
    i32 all[10] = {};
    handler->copyFaults(&count, all);
    EXPECT_EQ(count, 3);
}

} // namespace
