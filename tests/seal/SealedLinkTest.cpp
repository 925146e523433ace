// The join code on the wire: only datagrams that prove the code reach the network steps, both
// ways; nothing forged, sent again or sent by a stranger does, and a wrong code is said.
#include "seal/SealedLink.hpp"
#include "seal/JoinCode.hpp"
#include "support/FakeNet.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

const Endpoint serverAt{sf::IpAddress(11, 26, 1, 1), 4444};
const Endpoint clientAt{sf::IpAddress(11, 26, 2, 1), 40001};
const Endpoint strangerAt{sf::IpAddress(11, 26, 3, 1), 40999};

// A game's datagram: what the steps send and read.
Bytes gameDatagram(float x) {
    return Wire().i16(1).f32(x).f32(2).f32(0).i32(500).i16(2).i32(0).bytes;
}

// A server hosting with `code` and a client joining with `typed`, each behind its sealed link,
// joined by scripted sockets: what one sends, the test hands to the other (or drops, or copies).
struct Sealed {
    explicit Sealed(const std::string& code = "K7QMX3PA", const std::string& typed = "K7QMX3PA") {
        Salt salt;
        randomBytes(salt.data(), salt.size());
        Key stretched;
        EXPECT_TRUE(stretchCode(code, salt, stretched));
        server = std::make_unique<SealedServerLink>(serverSocket, serverClocks, stretched, salt);
        Nonce nonce;
        randomBytes(nonce.data(), nonce.size());
        client =
            std::make_unique<SealedClientLink>(clientSocket, clientClocks, typed, nonce, serverAt);
    }

    // The client sends; its datagram reaches the server's socket.
    void clientSends(float x) {
        sf::Packet packet = packetOf(gameDatagram(x));
        client->sendToPeer(packet, serverAt);
        for (FakeLink::Datagram& d : clientSocket.sent)
            serverSocket.incoming.push_back({d.bytes, clientAt.port, clientAt.address});
        captured.insert(captured.end(), clientSocket.sent.begin(), clientSocket.sent.end());
        clientSocket.sent.clear();
    }
    // The server reads what waits; its answers reach the client's socket. What the server's
    // step was given, in order.
    std::vector<Bytes> serverReads() {
        std::vector<Bytes> read;
        sf::Packet packet;
        Endpoint from;
        while (server->receiveFromPeer(packet, from))
            read.push_back(bytesOf(packet));
        handOverServerSends();
        return read;
    }
    void serverSends(float x) {
        sf::Packet packet = packetOf(gameDatagram(x));
        server->sendToPeer(packet, clientAt);
        handOverServerSends();
    }
    void handOverServerSends() {
        for (FakeLink::Datagram& d : serverSocket.sent) {
            answers.push_back(d);
            clientSocket.incoming.push_back({d.bytes, serverAt.port, serverAt.address});
        }
        serverSocket.sent.clear();
    }
    std::vector<Bytes> clientReads() {
        std::vector<Bytes> read;
        sf::Packet packet;
        Endpoint from;
        while (client->receiveFromPeer(packet, from))
            read.push_back(bytesOf(packet));
        return read;
    }
    // Hello, salt, sealing: the client has proved the code.
    void join() {
        clientSends(1);
        EXPECT_TRUE(serverReads().empty()) << "a hello proves nothing";
        EXPECT_TRUE(clientReads().empty());
        ASSERT_TRUE(client->sealing());
        clientSends(2);
        ASSERT_EQ(serverReads(), std::vector<Bytes>{gameDatagram(2)});
    }

    FakeLink serverSocket, clientSocket;
    FakeClocks serverClocks, clientClocks;
    std::unique_ptr<SealedServerLink> server;
    std::unique_ptr<SealedClientLink> client;
    std::vector<FakeLink::Datagram> captured; // everything the client sent
    std::vector<FakeLink::Datagram> answers;  // everything the server sent
};

TEST(SealedLink, OnlyDatagramsThatProveTheCodeReachTheStepsBothWays) {
    Sealed link;
    link.join();
    const Bytes sent = link.captured.back().bytes;
    EXPECT_EQ(sent.size(), gameDatagram(2).size() + sealedBytes)
        << "the code section comes after the game's, which stay as they are";
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 24), gameDatagram(2));

    link.serverSends(7);
    EXPECT_EQ(link.clientReads(), std::vector<Bytes>{gameDatagram(7)});
    ASSERT_EQ(readCodeSection(link.answers.front().bytes).kind, CodeSection::Kind::Challenge);
    EXPECT_LE(link.answers.front().bytes.size(), link.captured.front().bytes.size())
        << "the salt comes back in no more bytes than the hello";
}

TEST(SealedLink, StrangersForgersAndReplayersGetNothingThroughAndNothingBack) {
    Sealed link;
    link.join();
    const std::size_t answersBefore = link.answers.size();
    struct Case {
        const char* name;
        Bytes bytes;
        Endpoint from;
    };
    Bytes forged = link.captured.back().bytes;
    forged[6] ^= 0x40; // the soldier moved, the tag kept
    Bytes renumbered = link.captured.back().bytes;
    renumbered[renumbered.size() - tagBytes - 1] += 1; // a later number, the tag kept
    const std::vector<Case> cases = {
        {"a stranger's well-formed datagram", gameDatagram(9), strangerAt},
        {"a stranger's flood", gameDatagram(9), strangerAt},
        {"forged from the client's own address and port", forged, clientAt},
        {"renumbered from the client's own address and port", renumbered, clientAt},
        {"the client's datagram sent again", link.captured.back().bytes, clientAt},
        {"... from elsewhere", link.captured.back().bytes, strangerAt},
        {"cut short", Bytes(forged.begin(), forged.end() - 1), clientAt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 50; ++i)
            link.serverSocket.incoming.push_back({c.bytes, c.from.port, c.from.address});
        EXPECT_TRUE(link.serverReads().empty());
        EXPECT_EQ(link.answers.size(), answersBefore) << "and no answer";
    }
    link.clientSends(3);
    EXPECT_EQ(link.serverReads(), std::vector<Bytes>{gameDatagram(3)}) << "the client plays on";
}

TEST(SealedLink, AServerStartedAgainReadsNothingOfTheOldRun) {
    Sealed before;
    before.join();
    Sealed after; // the same code, a new run: a new salt
    for (const FakeLink::Datagram& d : before.captured)
        after.serverSocket.incoming.push_back({d.bytes, clientAt.port, clientAt.address});
    EXPECT_TRUE(after.serverReads().empty());
}

TEST(SealedLink, AFakeServerWithoutTheCodeIsNotRead) {
    Sealed link;
    link.join();
    Sealed fake("ZZZZ2222"); // knows the client's address, not the code
    sf::Packet packet = packetOf(gameDatagram(5));
    fake.server->sendToPeer(packet, clientAt);
    EXPECT_TRUE(fake.serverSocket.sent.empty()) << "it has no client run to seal for";
    Bytes posing = gameDatagram(5);
    Nonce nobody{};
    appendSealed(posing, nobody, 1, Key{});
    link.clientSocket.incoming.push_back({posing, serverAt.port, serverAt.address});
    link.clientSocket.incoming.push_back({gameDatagram(5), serverAt.port, serverAt.address});
    EXPECT_TRUE(link.clientReads().empty());
}

TEST(SealedLink, AWrongCodeIsSaidOnBothSides) {
    Sealed link("K7QMX3PA", "K7QMX3PB");
    link.clientSends(1);
    link.serverReads();
    link.clientReads();
    ASSERT_TRUE(link.client->sealing());
    std::vector<std::string> serverSaid, clientSaid;
    for (int frame = 0; frame < 60 * 4; ++frame) { // four seconds
        link.serverClocks.game += 16;
        link.clientClocks.game += 16;
        link.clientSends(static_cast<float>(frame));
        EXPECT_TRUE(link.serverReads().empty());
        EXPECT_TRUE(link.clientReads().empty());
        for (const std::string& line : link.server->take())
            serverSaid.push_back(line);
        for (const std::string& line : link.client->take())
            clientSaid.push_back(line);
    }
    EXPECT_EQ(serverSaid,
              std::vector<std::string>{"A player at 11.26.2.1:40001 tried a wrong code"})
        << "once per address";
    EXPECT_EQ(clientSaid,
              std::vector<std::string>{"The server at 11.26.1.1:4444 did not accept the code"});
    EXPECT_LE(link.answers.size(), 2u * 4 + 2) << "at most twice a second";
}

TEST(SealedLink, AFloodOfHellosGetsTwoAnswersASecond) {
    Sealed link;
    for (int i = 0; i < 100; ++i)
        link.clientSends(1);
    EXPECT_TRUE(link.serverReads().empty());
    EXPECT_EQ(link.answers.size(), 2u);
    link.serverClocks.game += 1000;
    link.clientSends(1);
    link.serverReads();
    EXPECT_EQ(link.answers.size(), 3u);
}

TEST(JoinCode, IsMadeReadAndShown) {
    EXPECT_EQ(makeJoinCode({0, 0, 0, 0, 0}), "22222222");
    EXPECT_EQ(makeJoinCode({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "ZZZZZZZZ");
    EXPECT_EQ(makeJoinCode({0x08, 0x86, 0x42, 0x98, 0xE8}), "3456789A") << "5 bits a character";
    EXPECT_EQ(std::string(codeAlphabet).size(), 32u);
    for (char lookAlike : {'0', 'O', '1', 'I'})
        EXPECT_EQ(std::string(codeAlphabet).find(lookAlike), std::string::npos) << lookAlike;

    struct Case {
        const char* typed;
        const char* code; // nullptr: not a code
    } cases[] = {
        {"K7QM-3XPA", "K7QM3XPA"},  {"k7qm3xpa", "K7QM3XPA"},  {"K7qm-3Xpa", "K7QM3XPA"},
        {"K7QM--3XPA", "K7QM3XPA"}, {"K7QM-3XP", nullptr},     {"K7QM-3XPAB", nullptr},
        {"K0QM-3XPA", nullptr},     {"KIQM-3XPA", nullptr},    {"-K7QM3XPA", "K7QM3XPA"},
        {"K7QM3XPA-", "K7QM3XPA"},  {"K7Q-M3XPA", "K7QM3XPA"}, {"", nullptr},
        {"K7QM 3XPA", "K7QM3XPA"},  {"K7QM_3XPA", nullptr},    {" - ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::optional<std::string> code = parseJoinCode(c.typed);
        EXPECT_EQ(code.has_value(), c.code != nullptr);
        if (code && c.code) {
            EXPECT_EQ(*code, c.code);
        }
    }
    EXPECT_EQ(shownCode("K7QM3XPA"), "K7QM-3XPA");
}

} // namespace
