/*
 * Checks which address and port listenFilter gives for each role and kind of play. A client gets
 * the endpoint it was passed, in both kinds. A server gets port 0, with the local host on one
 * desktop and any address in network play.
 */
#include "app/NetworkPlay.hpp"
#include "app/Links.hpp"

#include <gtest/gtest.h>

namespace {

TEST(NetworkPlay, ListensToTheServerOnlyOrToTheNetwork) {
    const Endpoint local{sf::IpAddress::LocalHost, 4444}, network{sf::IpAddress(10, 1, 2, 3), 5000};
    EXPECT_EQ(listenFilter(Role::Server, Play::Desktop, local).address, sf::IpAddress::LocalHost);
    EXPECT_EQ(listenFilter(Role::Server, Play::Desktop, local).port, 0);
    EXPECT_EQ(listenFilter(Role::Client, Play::Desktop, local).address, sf::IpAddress::LocalHost);
    EXPECT_EQ(listenFilter(Role::Client, Play::Desktop, local).port, 4444);
    EXPECT_EQ(listenFilter(Role::Server, Play::Network, network).address, sf::IpAddress::Any);
    EXPECT_EQ(listenFilter(Role::Server, Play::Network, network).port, 0);
    EXPECT_EQ(listenFilter(Role::Client, Play::Network, network).address, network.address);
    EXPECT_EQ(listenFilter(Role::Client, Play::Network, network).port, 5000);
}

} // namespace
