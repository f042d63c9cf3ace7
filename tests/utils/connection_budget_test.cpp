#include "utils/connection_budget.h"

#include <gtest/gtest.h>

#include <vector>

namespace Kavo {
namespace {

// Tickets beyond either bound are refused (and counted); a ticket gives its
// places back when its handshake is done, when released and when it goes.
TEST(ConnectionBudget, HoldsConnectionsAndHandshakesToTheirBounds) {
    auto budget = ConnectionBudget::create({4, 2});
    ConnectionBudget::Refusal why{};
    std::vector<ConnectionBudget::Ticket> held;
    held.push_back(budget->admit("10.0.0.1", &why));
    held.push_back(budget->admit("10.0.0.1", &why));
    EXPECT_EQ(why, ConnectionBudget::Refusal::None);
    EXPECT_FALSE(budget->admit("10.0.0.1", &why));
    EXPECT_EQ(why, ConnectionBudget::Refusal::Handshakes);
    EXPECT_EQ(budget->refusal_text(why), "2 handshakes in progress (at most 2)");
    held[0].handshake_done();
    held[1].handshake_done();
    held[1].handshake_done(); // once
    EXPECT_EQ(budget->handshakes(), 0);
    held.push_back(budget->admit("10.0.0.1", &why));
    held.push_back(budget->admit("10.0.0.1", &why));
    ASSERT_TRUE(held[2] && held[3]);
    held[2].handshake_done();
    EXPECT_FALSE(budget->admit("10.0.0.1", &why));
    EXPECT_EQ(why, ConnectionBudget::Refusal::Connections);
    EXPECT_EQ(budget->refusal_text(why), "4 connections held (at most 4)");
    EXPECT_EQ(budget->refused(), 2u);
    held[3].release(); // in its handshake: both places
    EXPECT_EQ(budget->connections(), 3);
    EXPECT_EQ(budget->handshakes(), 0);
    held.erase(held.begin()); // goes with its ticket
    EXPECT_EQ(budget->connections(), 2);
    ConnectionBudget::Ticket moved = std::move(held[0]);
    EXPECT_EQ(budget->connections(), 2);
    held.clear();
    EXPECT_EQ(budget->connections(), 1);
}

// One source holds at most its share of the handshake places; another
// source still gets in, and a finished handshake gives its source's place back.
TEST(ConnectionBudget, HoldsEachSourceToItsShareOfTheHandshakes) {
    auto budget = ConnectionBudget::create({16, 8, 2});
    ConnectionBudget::Refusal why{};
    std::vector<ConnectionBudget::Ticket> held;
    held.push_back(budget->admit("127.0.0.2", &why));
    held.push_back(budget->admit("127.0.0.2", &why));
    EXPECT_FALSE(budget->admit("127.0.0.2", &why));
    EXPECT_EQ(why, ConnectionBudget::Refusal::Source);
    EXPECT_EQ(budget->refusal_text(why), "2 handshakes in progress from 127.0.0.2 (at most 2)");
    held.push_back(budget->admit("127.0.0.3", &why));
    EXPECT_TRUE(held.back()) << "another source was refused";
    EXPECT_EQ(budget->handshakes_from("127.0.0.3"), 1);
    held[0].handshake_done();
    EXPECT_EQ(budget->handshakes_from("127.0.0.2"), 1);
    held.push_back(budget->admit("127.0.0.2", &why));
    EXPECT_TRUE(held.back());
    held.clear();
    EXPECT_EQ(budget->handshakes_from("127.0.0.2"), 0);
    EXPECT_EQ(budget->handshakes(), 0);
}

} // namespace
} // namespace Kavo
