/*
 * Checks which UDP datagrams a game copy takes as coming from its peer, and how the links deliver
 * them. The first test feeds a table to acceptDatagram() without any network; the others send real
 * datagrams between sockets on this machine and read them back through a link, which applies a
 * PeerFilter. A typical exchange runs from a client's send, through the server link's read, to an
 * answer addressed with the sender's reported port. Most of the socket tests bind the fixed port
 * 4444, so they cannot share a network namespace with another holder of that port, nor run side by
 * side there.
 */
#include "wire/UdpConnection.hpp"
#include "support/FakeNet.hpp"
#include "wire/PeerLink.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace {

const sf::IpAddress loopback = sf::IpAddress::LocalHost;
// A filter describes the other end, not its owner: localServer is what a server on this machine
// holds, localClient what its client holds. Port 0 lets any sender port through, since a client's
// port is picked by the system; a client insists on 4444.
const PeerFilter localServer{loopback, 0}, localClient{loopback, 4444};

TEST(UdpConnection, AcceptsOnlyDatagramsFromTheOtherCopy) {
    const sf::IpAddress server(10, 203, 0, 1), stranger(10, 203, 0, 3);
    const PeerFilter networkServer{sf::IpAddress::Any, 0}, networkClient{server, 4444};
    struct Case {
        const char* name;
        sf::Socket::Status status;
        Endpoint from;
        PeerFilter filter;
        // The receiver's own bound port, which is how its own datagrams are recognised. The sender
        // {loopback, 4444} passes for a client bound to 51000 but is refused by a server bound to
        // 4444. The port alone does not decide it: stranger:4444 passes the network server,
        // because that address is another machine's.
        unsigned short localPort;
        bool accepted;
    } cases[] = {
        {"server: from the client", sf::Socket::Done, {loopback, 51000}, localServer, 4444, true},
        {"client: from the server", sf::Socket::Done, {loopback, 4444}, localClient, 51000, true},
        {"nothing waiting", sf::Socket::NotReady, {loopback, 4444}, localClient, 51000, false},
        {"error", sf::Socket::Error, {loopback, 4444}, localClient, 51000, false},
        {"another address",
         sf::Socket::Done,
         {sf::IpAddress(127, 0, 0, 2), 4444},
         localClient,
         51000,
         false},
        {"a local server hears no other machine",
         sf::Socket::Done,
         {stranger, 51000},
         localServer,
         4444,
         false},
        {"our own datagram back", sf::Socket::Done, {loopback, 4444}, localServer, 4444, false},
        {"client: a stranger's port",
         sf::Socket::Done,
         {loopback, 40000},
         localClient,
         51000,
         false},
        {"network server: any machine",
         sf::Socket::Done,
         {stranger, 4444},
         networkServer,
         4444,
         true},
        {"network server: its own datagram back",
         sf::Socket::Done,
         {loopback, 4444},
         networkServer,
         4444,
         false},
        {"network client: from the server",
         sf::Socket::Done,
         {server, 4444},
         networkClient,
         51000,
         true},
        {"network client: the server's machine, another port",
         sf::Socket::Done,
         {server, 4445},
         networkClient,
         51000,
         false},
        {"network client: another machine, the server's port",
         sf::Socket::Done,
         {stranger, 4444},
         networkClient,
         51000,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(acceptDatagram(c.status, c.from, c.filter, c.localPort), c.accepted);
    }
}

// Polls the link up to 200 times with 5 ms between tries, so a missing datagram costs at least a
// second before the result is false. Tests that expect silence pay that full wait on purpose. It
// relies on reads that return at once when nothing is waiting; port is written only on success, so
// after a failure it keeps its old value.
bool receiveWithin(PeerLink& link, sf::Packet& packet, unsigned short& port) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        Endpoint from;
        if (link.receiveFromPeer(packet, from)) {
            port = from.port;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Runs inside a private network namespace, where port 4444 is free as on a quiet desktop.
TEST(UdpConnection, ClientAndServerTalkWhicheverStartsFirst) {
    // Both sockets are destroyed at the end of each pass, which frees port 4444 for the second
    // one.
    for (bool clientFirst : {true, false}) {
        SCOPED_TRACE(clientFirst ? "client first" : "server first");
        std::unique_ptr<UdpConnection> server, client;
        if (clientFirst)
            client = std::make_unique<UdpConnection>(sf::Socket::AnyPort);
        server = std::make_unique<UdpConnection>(4444);
        if (!clientFirst)
            client = std::make_unique<UdpConnection>(sf::Socket::AnyPort);
        // An unbound SFML socket reports local port 0, so a port that is already taken stops the
        // test here instead of showing up later as a timeout.
        ASSERT_EQ(server->socket.getLocalPort(), 4444);
        ASSERT_NE(client->socket.getLocalPort(), 0);
        SocketLink serverLink(*server, localServer), clientLink(*client, localClient);

        sf::Packet hello = packetOf({1, 2, 3});
        clientLink.sendToPeer(hello, {loopback, 4444});
        sf::Packet packet;
        unsigned short port = 0;
        // Fatal on failure, because the answer below is addressed with the port set here.
        ASSERT_TRUE(receiveWithin(serverLink, packet, port));
        EXPECT_EQ(bytesOf(packet), (Bytes{1, 2, 3}));
        EXPECT_EQ(port, client->socket.getLocalPort());

        sf::Packet answer = packetOf({4, 5});
        serverLink.sendToPeer(answer, {loopback, port});
        ASSERT_TRUE(receiveWithin(clientLink, packet, port));
        EXPECT_EQ(bytesOf(packet), (Bytes{4, 5}));
        EXPECT_EQ(port, 4444);
    }
}

// The server holds 4444; whatever reaches it from 4444 is its own.
TEST(UdpConnection, ACopyHoldingThePortIgnoresItsOwnDatagrams) {
    UdpConnection server(4444);
    ASSERT_EQ(server.socket.getLocalPort(), 4444);
    SocketLink link(server, localServer);
    sf::Packet ping = packetOf({9});
    // The localServer filter allows loopback with any port, so address and port both pass it. Only
    // the rule about the receiver's own port can refuse this datagram.
    link.sendToPeer(ping, {loopback, 4444});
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
    // SFML sockets block by default, and receiveWithin() needs a read that returns when nothing
    // has come. The other two sockets only send in this test, so they are left as they are.
    client.socket.setBlocking(false);
    // The stranger's filter plays no part, as its link is never read. What matters is its
    // system-chosen port, which is not the 4444 that localClient demands.
    SocketLink clientLink(client, localClient), strangerLink(stranger, localServer),
        serverLink(server, localServer);
    const Endpoint clientAt{loopback, client.socket.getLocalPort()};

    sf::Packet forged = packetOf({0, 1, 2});
    strangerLink.sendToPeer(forged, clientAt);
    sf::Packet packet;
    unsigned short port = 0;
    EXPECT_FALSE(receiveWithin(clientLink, packet, port));

    // Shows that the silence above came from the filter and not from a dead link: the same client
    // still hears the server, and gets 7 rather than the forged bytes.
    sf::Packet real = packetOf({7});
    serverLink.sendToPeer(real, clientAt);
    ASSERT_TRUE(receiveWithin(clientLink, packet, port));
    EXPECT_EQ(bytesOf(packet), (Bytes{7}));
}

// One read of the link looks past a flood from another address to the other copy's datagram.
TEST(UdpConnection, AFloodFromElsewhereDoesNotHideTheOtherCopy) {
    UdpConnection server(4444), client(sf::Socket::AnyPort), flooder;
    ASSERT_EQ(server.socket.getLocalPort(), 4444);
    ASSERT_EQ(flooder.socket.bind(sf::Socket::AnyPort, sf::IpAddress(127, 0, 0, 2)),
              sf::Socket::Done);
    SocketLink clientLink(client, localClient), serverLink(server, localServer);
    const Endpoint clientAt{loopback, client.socket.getLocalPort()};

    for (int i = 0; i < 200; ++i) {
        sf::Packet junk = packetOf({1, 0, 0, 0, 0, static_cast<unsigned char>(i)});
        flooder.send(junk, clientAt);
    }
    sf::Packet real = packetOf({7});
    serverLink.sendToPeer(real, clientAt);
    // Gives the junk and the real datagram behind it time to queue up before the single read
    // below.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    sf::Packet packet;
    Endpoint from;
    // Read directly rather than with receiveWithin(), whose repeated tries would hide a link that
    // gave up after a few refused datagrams.
    ASSERT_TRUE(clientLink.receiveFromPeer(packet, from));
    EXPECT_EQ(bytesOf(packet), (Bytes{7}));
    EXPECT_EQ(from, (Endpoint{loopback, 4444}));
    EXPECT_FALSE(clientLink.receiveFromPeer(packet, from)) << "and the queue is empty after it";
}

} // namespace

namespace {

// Network play's socket hears clients over IPv6 and IPv4 on one port, answers each where it
// came from, and a client over either hears only its server (its own datagrams back are not
// the other copy's, whichever loopback they came over).
TEST(UdpConnection, NetworkPlayTalksOverIpv6AndIpv4Alike) {
    const NetAddress ipv6Loopback = *NetAddress::parse("::1");
    NetworkSocket server(4444);
    ASSERT_EQ(server.localPort(), 4444);
    // One server socket and link serve both passes, while each pass makes a new client.
    NetworkLink serverLink(server, {sf::IpAddress::Any, 0});
    for (const NetAddress& over : {ipv6Loopback, NetAddress(loopback)}) {
        SCOPED_TRACE(over.toString());
        NetworkSocket client(sf::Socket::AnyPort);
        ASSERT_NE(client.localPort(), 0);
        NetworkLink clientLink(client, {over, 4444});
        sf::Packet hello = packetOf({1, 2, 3});
        clientLink.sendToPeer(hello, {over, 4444});
        sf::Packet packet;
        unsigned short port = 0;
        Endpoint from;
        bool heard = false;
        // The loop is written out because the whole sender endpoint is needed, for the comparison
        // and for the answer, and receiveWithin() hands back only the port. It allows about two
        // seconds.
        for (int i = 0; i < 200 && !heard; ++i) {
            heard = serverLink.receiveFromPeer(packet, from);
            if (!heard)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(heard);
        EXPECT_EQ(bytesOf(packet), (Bytes{1, 2, 3}));
        // Compares address as well as port, so the IPv4 client must appear under its plain
        // loopback address even though the same socket also hears IPv6.
        EXPECT_EQ(from, (Endpoint{over, client.localPort()}));

        sf::Packet answer = packetOf({4, 5});
        serverLink.sendToPeer(answer, from);
        ASSERT_TRUE(receiveWithin(clientLink, packet, port));
        EXPECT_EQ(bytesOf(packet), (Bytes{4, 5}));
        EXPECT_EQ(port, 4444);

        sf::Packet own = packetOf({6});
        serverLink.sendToPeer(own, {over, 4444});
        EXPECT_FALSE(receiveWithin(serverLink, packet, port)) << "our own datagram came back";
    }
}

} // namespace

namespace {

std::int64_t fakeMicros = 0;
// Stands in for the link's clock and moves on 10 us at each call: 10, 20, 30 and so on. The time
// budget then depends on the number of clock calls, not on the speed of the machine.
std::int64_t tenMicrosACall() {
    return fakeMicros += 10;
}

// Network play: a flood is read for the frame's time budget, not to its end, and the server's
// client, whose datagrams have a socket of their own, comes first however much the flood left
// waiting. Another copy of the game still finds the port taken.
TEST(UdpConnection, AFloodIsReadForABudgetOfTheFrameAndTheServersClientFirst) {
    NetworkSocket server(4444), client(sf::Socket::AnyPort), flooder(sf::Socket::AnyPort);
    ASSERT_EQ(server.localPort(), 4444);
    EXPECT_GE(server.receiveBuffer(), 212992) << "at least the system's usual buffer";
    NetworkLink link(server, {sf::IpAddress::Any, 0}, tenMicrosACall);
    const Endpoint clientAt{loopback, client.localPort()};
    link.favour(clientAt);
    ASSERT_TRUE(server.favours(clientAt));
    // Tried after favour(), so the port must still be refused while a client is favoured. Local
    // port 0 means the bind failed.
    EXPECT_EQ(NetworkSocket(4444).localPort(), 0) << "a second copy cannot host there";

    // Must outlast the first frame's reads, or nothing would be left for the second loop to count.
    // UDP drops what does not fit in the buffer, so fewer than 1500 may be waiting.
    constexpr int flood = 1500;
    for (int i = 0; i < flood; ++i) {
        sf::Packet junk = packetOf({1, 0, 0, 0, 0, static_cast<unsigned char>(i)});
        flooder.send(junk, {loopback, 4444});
    }
    sf::Packet real = packetOf({7});
    client.send(real, {loopback, 4444});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    sf::Packet packet;
    Endpoint from;
    ASSERT_TRUE(link.receiveFromPeer(packet, from));
    EXPECT_EQ(from, clientAt) << "the client's datagram, behind the flood, is read first";
    EXPECT_EQ(bytesOf(packet), (Bytes{7}));
    int read = 0;
    while (link.receiveFromPeer(packet, from))
        ++read;
    // Each datagram reads the clock once or twice: 10 to 20 us of the budget.
    EXPECT_GE(read, readBudgetMicros / 20 - 2);
    EXPECT_LE(read, readBudgetMicros / 10) << "read for the budget, then the frame goes on";
    // The link takes its time from the fake clock, so adding to it passes the rest of the frame
    // without waiting.
    fakeMicros += 16000; // the rest of the frame
    int next = 0;
    while (link.receiveFromPeer(packet, from))
        ++next;
    EXPECT_GT(next, 0) << "the next frame reads on";

    const Endpoint otherAt{loopback, flooder.localPort()};
    link.favour(otherAt);
    EXPECT_TRUE(server.favours(otherAt)) << "a new client takes the place of the one before";
    EXPECT_FALSE(server.favours(clientAt));
}

} // namespace

namespace {

// Network play says when the system would not send a datagram at all (here: to the broadcast
// address, which a socket without SO_BROADCAST may not send to; nothing leaves the machine),
// once until a send to there goes again; a datagram that goes tells nothing.
TEST(UdpConnection, NetworkPlayTellsOnceThatTheSystemWouldNotSend) {
    NetworkSocket socket(sf::Socket::AnyPort);
    NetworkLink link(socket, {sf::IpAddress::Any, 0});
    const Endpoint nowhere{sf::IpAddress::Broadcast, 4444};
    std::vector<LinkNews> news;
    // Three failed sends to one endpoint must leave a single piece of news.
    for (int i = 0; i < 3; ++i) {
        sf::Packet packet = packetOf({1, 2, 3});
        link.sendToPeer(packet, nowhere);
    }
    link.takeNews(news);
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].kind, LinkNews::Kind::SendFailed);
    EXPECT_EQ(news[0].who, nowhere);
    EXPECT_TRUE(cannotReach(news[0].error)) << news[0].error;

    sf::Packet packet = packetOf({4});
    link.sendToPeer(packet, {loopback, socket.localPort()});
    // Emptied first, so that the last check speaks only of the send that went through.
    news.clear();
    link.takeNews(news);
    EXPECT_TRUE(news.empty());
}

} // namespace
