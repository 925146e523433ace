/*
 * Checks which UDP datagrams a link takes as its peer's, first by calling the rule as a plain
 * function over a table, then by sending datagrams between real sockets. A client link is given
 * the peer's port 4444, while a server link is given none and answers to the port the first
 * datagram came from. The socket tests bind port 4444, so they need it free and cannot run side by
 * side in one network namespace.
 */
#include "net/UdpConnection.hpp"
#include "net/PeerLink.hpp"
#include "support/FakeNet.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

TEST(UdpConnection, AcceptsOnlyDatagramsFromTheOtherCopy) {
    const sf::IpAddress loopback("127.0.0.1");
    struct Case {
        const char* name;
        sf::Socket::Status status;
        sf::IpAddress sender;
        // A peerPort of 0 leaves the sender's port open: the first row is accepted from 51000,
        // while a peerPort of 4444 turns 40000 away.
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

// Polls instead of blocking, so a datagram that never comes ends in false after 200 tries of 5 ms,
// about one second. A test that expects false waits that whole second.
bool receiveWithin(PeerLink& link, sf::Packet& packet, unsigned short& port) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (link.receiveFromPeer(packet, port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Runs inside a private network namespace, where port 4444 is free as on a quiet desktop.
TEST(UdpConnection, ClientAndServerTalkWhicheverStartsFirst) {
    for (bool clientFirst : {true, false}) {
        SCOPED_TRACE(clientFirst ? "client first" : "server first");
        std::unique_ptr<UdpConnection> server, client;
        // The client asks for no port by number, so starting first must not keep the server from
        // getting 4444.
        if (clientFirst)
            client = std::make_unique<UdpConnection>(sf::Socket::AnyPort);
        server = std::make_unique<UdpConnection>(4444);
        if (!clientFirst)
            client = std::make_unique<UdpConnection>(sf::Socket::AnyPort);
        ASSERT_EQ(server->socket.getLocalPort(), 4444);
        ASSERT_NE(client->socket.getLocalPort(), 0);
        SocketLink serverLink(*server), clientLink(*client, 4444);

        sf::Packet hello = packetOf({1, 2, 3});
        clientLink.sendToPeer(hello, 4444);
        sf::Packet packet;
        unsigned short port = 0;
        ASSERT_TRUE(receiveWithin(serverLink, packet, port));
        EXPECT_EQ(bytesOf(packet), (Bytes{1, 2, 3}));
        EXPECT_EQ(port, client->socket.getLocalPort());

        sf::Packet answer = packetOf({4, 5});
        serverLink.sendToPeer(answer, port);
        // The packet still holds 1, 2, 3 here, so the comparison below also shows that receiving
        // replaces the old contents.
        ASSERT_TRUE(receiveWithin(clientLink, packet, port));
        EXPECT_EQ(bytesOf(packet), (Bytes{4, 5}));
        EXPECT_EQ(port, 4444);
    }
}

// The server holds 4444; whatever reaches it from 4444 is its own.
TEST(UdpConnection, ACopyHoldingThePortIgnoresItsOwnDatagrams) {
    UdpConnection server(4444);
    ASSERT_EQ(server.socket.getLocalPort(), 4444);
    SocketLink link(server);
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
    // With nothing acceptable waiting, a blocking receive would not return and the poll below
    // would hang.
    client.socket.setBlocking(false);
    SocketLink clientLink(client, 4444), strangerLink(stranger), serverLink(server);

    sf::Packet forged = packetOf({0, 1, 2});
    strangerLink.sendToPeer(forged, client.socket.getLocalPort());
    sf::Packet packet;
    unsigned short port = 0;
    EXPECT_FALSE(receiveWithin(clientLink, packet, port));

    // Shows that the silence above came from the port rule and not from a dead link: the same
    // client takes a datagram sent from 4444.
    sf::Packet real = packetOf({7});
    serverLink.sendToPeer(real, client.socket.getLocalPort());
    ASSERT_TRUE(receiveWithin(clientLink, packet, port));
    EXPECT_EQ(bytesOf(packet), (Bytes{7}));
}

} // namespace
