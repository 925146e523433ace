#include "net/UdpConnection.hpp"
#include "net/PeerLink.hpp"
#include "support/FakeNet.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(UdpConnection, AcceptsOnlyDatagramsFromTheOtherCopy) {
    const sf::IpAddress loopback("127.0.0.1");
    struct Case {
        const char* name;
        sf::Socket::Status status;
        sf::IpAddress sender;
        unsigned short senderPort, localPort, peerPort;
        bool accepted;
    } cases[] = {
        {"server: from the client", sf::Socket::Done, loopback, 51000, 4444, 0, true},
        {"client: from the server", sf::Socket::Done, loopback, 4444, 51000, 4444, true},
        {"nothing waiting", sf::Socket::NotReady, loopback, 4444, 51000, 4444, false},
        {"error", sf::Socket::Error, loopback, 4444, 51000, 4444, false},
        {"another address", sf::Socket::Done, sf::IpAddress(127, 0, 0, 2), 4444, 51000, 4444,
         false},
        {"our own datagram back", sf::Socket::Done, loopback, 4444, 4444, 4444, false},
        {"client: a stranger's port", sf::Socket::Done, loopback, 40000, 51000, 4444, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            acceptDatagram(c.status, c.sender, c.senderPort, loopback, c.localPort, c.peerPort),
            c.accepted);
    }
}

bool receiveWithin(PeerLink& link, sf::Packet& packet, unsigned short& port) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (link.receiveFromPeer(packet, port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Runs inside a private network namespace: both ends want port 4444, as on one desktop.
TEST(UdpConnection, ServerFirstThenClientTalkOverTheClientsOwnPort) {
    UdpConnection server, client;
    ASSERT_EQ(server.bind(4444), sf::Socket::Done);
    EXPECT_NE(client.bind(4444), sf::Socket::Done);
    server.socket.setBlocking(false);
    client.socket.setBlocking(false);
    SocketLink serverLink(server), clientLink(client, 4444);

    sf::Packet packet;
    unsigned short port = 0;
    EXPECT_FALSE(clientLink.receiveFromPeer(packet, port)) << "nothing reaches an unbound socket";

    sf::Packet hello = packetOf({1, 2, 3});
    clientLink.sendToPeer(hello, 4444);
    ASSERT_TRUE(receiveWithin(serverLink, packet, port));
    EXPECT_EQ(bytesOf(packet), (Bytes{1, 2, 3}));
    EXPECT_NE(port, 4444);
    EXPECT_EQ(port, client.socket.getLocalPort());

    sf::Packet answer = packetOf({4, 5});
    serverLink.sendToPeer(answer, port);
    ASSERT_TRUE(receiveWithin(clientLink, packet, port));
    EXPECT_EQ(bytesOf(packet), (Bytes{4, 5}));
    EXPECT_EQ(port, 4444);
}

TEST(UdpConnection, ACopyHoldingThePortIgnoresItsOwnDatagrams) {
    UdpConnection client;
    ASSERT_EQ(client.bind(4444), sf::Socket::Done);
    client.socket.setBlocking(false);
    SocketLink link(client);
    sf::Packet ping = packetOf({9});
    link.sendToPeer(ping, 4444);
    sf::Packet packet;
    unsigned short port = 0;
    EXPECT_FALSE(receiveWithin(link, packet, port));
}

} // namespace

namespace {

TEST(UdpConnection, TheClientTakesNothingFromAStrangersPort) {
    UdpConnection server, client, stranger;
    ASSERT_EQ(server.bind(4444), sf::Socket::Done);
    ASSERT_EQ(client.bind(sf::Socket::AnyPort), sf::Socket::Done);
    ASSERT_EQ(stranger.bind(sf::Socket::AnyPort), sf::Socket::Done);
    client.socket.setBlocking(false);
    SocketLink clientLink(client, 4444), strangerLink(stranger), serverLink(server);

    sf::Packet forged = packetOf({0, 1, 2});
    strangerLink.sendToPeer(forged, client.socket.getLocalPort());
    sf::Packet packet;
    unsigned short port = 0;
    EXPECT_FALSE(receiveWithin(clientLink, packet, port));

    sf::Packet real = packetOf({7});
    serverLink.sendToPeer(real, client.socket.getLocalPort());
    ASSERT_TRUE(receiveWithin(clientLink, packet, port));
    EXPECT_EQ(bytesOf(packet), (Bytes{7}));
}

} // namespace
