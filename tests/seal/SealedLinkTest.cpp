// The join code on the wire: only datagrams that prove the code reach the network steps, both
// ways; nothing forged, sent again or sent by a stranger does, and a wrong code is said.
#include "seal/SealedLink.hpp"
#include "seal/JoinCode.hpp"
#include "seal/Words.hpp"
#include "support/FakeNet.hpp"
#include "support/QuickStretch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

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
// The client stretches the code in the frame that asks for it, so that the clocks stay exact.
struct Sealed {
    explicit Sealed(const std::string& code = "K7QMX3PA", const std::string& typed = "K7QMX3PA",
                    SealedClientLink::Stretch stretcher = quickStretch)
        : stretch(stretcher) {
        startServer(code);
        client = std::make_unique<SealedClientLink>(clientSocket, clientClocks, typed, serverAt,
                                                    std::launch::deferred, stretch);
    }

    // A new run of the server at the same address: a new salt, its clock from zero.
    void startServer(const std::string& code) {
        randomBytes(salt.data(), salt.size());
        EXPECT_TRUE(stretch(code, salt, stretched));
        serverClocks.game = 0;
        server = std::make_unique<SealedServerLink>(serverSocket, serverClocks, stretched, salt);
    }

    // The client sends; its datagram reaches the server's socket (from each of `via`, in
    // that order: a home router's new port, or someone on the path who copies it ahead).
    void clientSends(float x) { clientSendsVia(x, {clientAt}); }
    void clientSendsVia(float x, const std::vector<Endpoint>& via) {
        sf::Packet packet = packetOf(gameDatagram(x));
        client->sendToPeer(packet, serverAt);
        deliverClientSends(via);
    }
    void deliverClientSends(const std::vector<Endpoint>& via) {
        for (FakeLink::Datagram& d : clientSocket.sent)
            for (const Endpoint& from : via)
                serverSocket.incoming.push_back({d.bytes, from.port, from.address});
        captured.insert(captured.end(), clientSocket.sent.begin(), clientSocket.sent.end());
        clientSocket.sent.clear();
    }
    // The server reads what waits; its answers reach the client's socket. What the server's
    // step was given, in order.
    std::vector<Bytes> serverReads() {
        std::vector<Bytes> read;
        sf::Packet packet;
        Endpoint from;
        while (server->receiveFromPeer(packet, from)) {
            read.push_back(bytesOf(packet));
            readFrom.push_back(from);
        }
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
            const Endpoint to{d.address, d.port};
            const bool path = d.bytes.size() == pathBytes + sealedBytes;
            if (!path)
                lastSentTo = to;
            if (std::find(clientReachedAt.begin(), clientReachedAt.end(), to) !=
                    clientReachedAt.end() &&
                (pathsReachClient || !path)) {
                answers.push_back(d);
                clientSocket.incoming.push_back({d.bytes, serverAt.port, serverAt.address});
            } else {
                elsewhere.push_back(d);
            }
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
    // Hellos (the server answers a house that keeps asking), salt, sealing: the client has
    // proved the code.
    void hellos() {
        for (int i = 0; i < SealedServerLink::asksBeforeAnswer; ++i)
            clientSends(1);
    }
    void join() {
        hellos();
        EXPECT_TRUE(serverReads().empty()) << "a hello proves nothing";
        EXPECT_TRUE(clientReads().empty());
        ASSERT_TRUE(client->sealing());
        clientSends(1);
        EXPECT_TRUE(serverReads().empty()) << "the run's first address is challenged first";
        EXPECT_TRUE(clientReads().empty()) << "the challenge is the links' own";
        deliverClientSends({clientAt}); // its answer
        EXPECT_TRUE(serverReads().empty());
        clientSends(2);
        ASSERT_EQ(serverReads(), std::vector<Bytes>{gameDatagram(2)});
    }
    // One frame of play `ms` after the last on both clocks: each side sends once and reads
    // what came. Whether each read the other's datagram.
    struct Frame {
        bool serverRead = false, clientRead = false;
    };
    Frame frame(sf::Int32 ms = 33) {
        serverClocks.game += ms;
        clientClocks.game += ms;
        clientSends(static_cast<float>(clientClocks.game));
        Frame got;
        got.serverRead = !serverReads().empty();
        serverSends(static_cast<float>(serverClocks.game));
        got.clientRead = !clientReads().empty();
        collectLines();
        return got;
    }
    void collectLines() {
        for (const LinkNews& news : server->take())
            serverSaid.push_back(codeNewsLine(news));
        for (const LinkNews& news : client->take())
            clientSaid.push_back(codeNewsLine(news));
    }
    // Frames for `ms`: whether every one of them read the other side both ways.
    bool playsFor(sf::Int32 ms) {
        bool all = true;
        for (sf::Int32 t = 0; t < ms; t += 33) {
            const Frame got = frame();
            all = all && got.serverRead && got.clientRead;
        }
        return all;
    }
    // Something sent to the client's socket as if from the server.
    void toClient(const Bytes& bytes) {
        clientSocket.incoming.push_back({bytes, serverAt.port, serverAt.address});
    }
    // The ticket of the server's answer to hellos from `from` (as many as it wants), and the
    // answer itself in `answer`.
    Ticket ticketFor(const Endpoint& from, Bytes* answer = nullptr) {
        Bytes hello = gameDatagram(1);
        Nonce nonce{};
        nonce[0] = 0x48;
        appendHello(hello, nonce);
        const std::size_t before = elsewhere.size();
        for (int i = 0; i < SealedServerLink::asksBeforeAnswer; ++i)
            serverSocket.incoming.push_back({hello, from.port, from.address});
        serverReads();
        EXPECT_EQ(elsewhere.size(), before + 1) << "one answer";
        if (elsewhere.size() == before)
            return {};
        if (answer)
            *answer = elsewhere.back().bytes;
        return readCodeSection(elsewhere.back().bytes).ticket;
    }
    // A run that the test makes itself, as a client with the code would: its first datagram
    // from `from` (numbered 1), and the answer to the path challenge that the server sends
    // there (numbered 2). Whether the challenge came.
    bool proveOwnRun(const Nonce& nonce, const Endpoint& from) {
        serverSocket.incoming.push_back({ownRun(nonce, 1), from.port, from.address});
        const std::size_t before = elsewhere.size() + answers.size();
        EXPECT_TRUE(serverReads().empty());
        std::vector<FakeLink::Datagram> sent = elsewhere;
        sent.insert(sent.end(), answers.begin(), answers.end());
        std::optional<PathSection> path;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            const FakeLink::Datagram& d = sent[i];
            if (Endpoint{d.address, d.port} == from && readCodeSection(d.bytes).client == nonce)
                path = readPathSection(d.bytes, readCodeSection(d.bytes).start);
        }
        if (sent.size() == before || !path || path->kind != PathSection::Kind::Challenge)
            return false;
        Bytes answer = pathDatagram({PathSection::Kind::Answer, path->token});
        appendSealed(answer, nonce, 2, linkKeys(stretched, nonce).toServer);
        serverSocket.incoming.push_back({answer, from.port, from.address});
        EXPECT_TRUE(serverReads().empty()) << "the answer is the links' own";
        return true;
    }
    // A sealed datagram of a run that the test makes itself (nonce: runNonce of a ticket that
    // the server handed out), as a client with the code would.
    Bytes ownRun(const Nonce& nonce, sf::Uint64 number) const {
        Bytes datagram = gameDatagram(3);
        appendSealed(datagram, nonce, number, linkKeys(stretched, nonce).toServer);
        return datagram;
    }

    SealedClientLink::Stretch stretch;
    Salt salt;
    Key stretched;
    FakeLink serverSocket, clientSocket;
    FakeClocks serverClocks, clientClocks;
    std::unique_ptr<SealedServerLink> server;
    std::unique_ptr<SealedClientLink> client;
    std::vector<FakeLink::Datagram> captured;  // everything the client sent
    std::vector<FakeLink::Datagram> answers;   // everything the server sent the client
    std::vector<FakeLink::Datagram> elsewhere; // ... and anyone else
    std::vector<std::string> serverSaid, clientSaid;
    std::vector<Endpoint> readFrom;                  // as the server's step was told
    std::vector<Endpoint> clientReachedAt{clientAt}; // where the server's datagrams reach it
    bool pathsReachClient = true;                    // ... its path challenges too
    Endpoint lastSentTo;                             // of a datagram that is not a path's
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
        bool codeWord; // a game datagram without a code: told, in three bytes, that it needs one
    };
    Bytes forged = link.captured.back().bytes;
    forged[6] ^= 0x40; // the soldier moved, the tag kept
    Bytes renumbered = link.captured.back().bytes;
    renumbered[renumbered.size() - tagBytes - 1] += 1; // a later number, the tag kept
    const std::vector<Case> cases = {
        {"a stranger's well-formed datagram", gameDatagram(9), strangerAt, true},
        {"a stranger's flood", gameDatagram(9), strangerAt, true},
        {"forged from the client's own address and port", forged, clientAt, false},
        {"renumbered from the client's own address and port", renumbered, clientAt, false},
        {"the client's datagram sent again", link.captured.back().bytes, clientAt, false},
        {"... from elsewhere", link.captured.back().bytes, strangerAt, false},
        {"cut short", Bytes(forged.begin(), forged.end() - 1), clientAt, false},
        {"a game datagram from the client's own address and port", gameDatagram(9), clientAt,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.serverClocks.game += 1000; // a new second for the limits
        link.elsewhere.clear();
        for (int i = 0; i < 50; ++i)
            link.serverSocket.incoming.push_back({c.bytes, c.from.port, c.from.address});
        EXPECT_TRUE(link.serverReads().empty());
        EXPECT_EQ(link.answers.size(), answersBefore) << "and no answer to the client";
        if (c.codeWord) {
            EXPECT_EQ(link.elsewhere.size(),
                      static_cast<std::size_t>(SealedServerLink::answersPerSecond));
        } else {
            EXPECT_TRUE(link.elsewhere.empty());
        }
        for (const FakeLink::Datagram& d : link.elsewhere) {
            EXPECT_EQ(d.bytes, codeNeededDatagram());
            EXPECT_LE(d.bytes.size(), c.bytes.size());
        }
    }
    {
        SCOPED_TRACE("a flood from every address of one IPv6 /64: one house's answers");
        link.serverClocks.game += 1000;
        link.elsewhere.clear();
        for (int i = 0; i < 45; ++i) { // within one second, slower than the bucket fills
            link.serverClocks.game += 20;
            NetAddress::Bytes bytes = NetAddress::parse("2001:db8:5:1::")->bytes();
            bytes[14] = static_cast<std::uint8_t>(i);
            bytes[15] = static_cast<std::uint8_t>(i * 7 + 1);
            for (int ask = 0; ask < SealedServerLink::asksBeforeAnswer; ++ask)
                link.serverSocket.incoming.push_back({gameDatagram(9), 40000, NetAddress(bytes)});
            EXPECT_TRUE(link.serverReads().empty());
        }
        EXPECT_EQ(link.elsewhere.size(),
                  static_cast<std::size_t>(SealedServerLink::answersPerSecondPerHouse));
    }
    link.clientSends(3);
    EXPECT_EQ(link.serverReads(), std::vector<Bytes>{gameDatagram(3)}) << "the client plays on";
}

TEST(SealedLink, TheProvenAddressMovesOnlyForAnAnsweredChallengeOrASilence) {
    const Endpoint newPortAt{clientAt.address, 40777};
    struct Case {
        const char* name;
        std::vector<Endpoint> via;        // where the client's datagrams come from after 1 s
        std::vector<Endpoint> reaches;    // where the server's reach it
        bool challengesReach;             // ... its path challenges too
        std::optional<sf::Int32> movesAt; // ms after the change: the match goes to via.back()
    } cases[] = {
        {"a copy from elsewhere, ahead of the real path",
         {strangerAt, clientAt},
         {clientAt},
         true,
         std::nullopt},
        {"a copy from elsewhere, whose owner hands the challenges on",
         {strangerAt, clientAt},
         {clientAt, strangerAt},
         true,
         std::nullopt},
        {"a new port of the player, which answers the challenge",
         {newPortAt},
         {newPortAt},
         true,
         SealedServerLink::pathQuietMs},
        {"a new port that the challenges do not reach",
         {newPortAt},
         {newPortAt},
         false,
         SealedServerLink::silentPathMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sealed link;
        link.join();
        ASSERT_TRUE(link.playsFor(1000));
        link.clientReachedAt = c.reaches;
        link.pathsReachClient = c.challengesReach;
        link.readFrom.clear();
        std::optional<sf::Int32> movedAt;
        std::size_t toCopier = 0;
        for (sf::Int32 t = 0; t < 5000; t += 33) {
            link.serverClocks.game += 33;
            link.clientClocks.game += 33;
            link.clientSendsVia(static_cast<float>(t), c.via);
            link.serverReads();
            link.clientReads(); // a challenge is answered at once
            link.deliverClientSends(c.via);
            link.serverReads();
            link.serverSends(static_cast<float>(t));
            link.clientReads();
            for (const FakeLink::Datagram& d : link.elsewhere)
                toCopier += Endpoint{d.address, d.port} == strangerAt;
            for (const FakeLink::Datagram& d : link.answers)
                toCopier += Endpoint{d.address, d.port} == strangerAt;
            link.elsewhere.clear();
            link.answers.clear();
            if (!movedAt && link.lastSentTo != clientAt)
                movedAt = t;
        }
        for (const Endpoint& from : link.readFrom)
            EXPECT_EQ(from, clientAt) << "the steps know the player where it joined from";
        EXPECT_GE(link.readFrom.size(), 5000u / 33) << "and read each of its datagrams once";
        if (c.movesAt) {
            ASSERT_TRUE(movedAt.has_value());
            EXPECT_GE(*movedAt, *c.movesAt - 33);
            EXPECT_LE(*movedAt, *c.movesAt + 100);
        } else {
            EXPECT_FALSE(movedAt.has_value());
            EXPECT_LE(toCopier, 5000u / SealedServerLink::challengeEveryMs + 1)
                << "the copier gets a challenge now and then, nothing of the match";
        }
    }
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
    link.toClient(posing);
    link.toClient(gameDatagram(5));
    EXPECT_TRUE(link.clientReads().empty());
}

TEST(SealedLink, AWrongCodeIsSaidOnBothSides) {
    Sealed link("K7QMX3PA", "K7QMX3PB");
    link.hellos();
    link.serverReads();
    link.clientReads();
    ASSERT_TRUE(link.client->sealing());
    for (int frame = 0; frame < 60 * 4; ++frame) { // four seconds
        link.serverClocks.game += 16;
        link.clientClocks.game += 16;
        link.clientSends(static_cast<float>(frame));
        EXPECT_TRUE(link.serverReads().empty());
        EXPECT_TRUE(link.clientReads().empty());
        link.collectLines();
    }
    EXPECT_EQ(link.serverSaid,
              std::vector<std::string>{"A player at 11.26.2.1:40001 tried a wrong code"})
        << "once while it tries";
    EXPECT_EQ(link.clientSaid,
              std::vector<std::string>{"The server at 11.26.1.1:4444 did not accept the code"})
        << "once";
    EXPECT_LE(link.answers.size(), 2u * 4 + 2) << "at most twice a second";
    EXPECT_TRUE(link.client->serverAnsweredWithin(link.clientClocks.game, 1000))
        << "the server is there: no line may say that it does not answer";
}

TEST(SealedLink, EachWrongTryIsSaidOnTheHostWithItsAddressAndPort) {
    EXPECT_EQ(triedWrongCodeLine({*NetAddress::parse("2001:db8:5:1::10"), 40001}),
              "A player at [2001:db8:5:1::10]:40001 tried a wrong code");
    Sealed link;
    struct Try {
        Endpoint from;
        sf::Int32 after; // ms since the try before
        bool said;
    } tries[] = {
        {{sf::IpAddress(11, 26, 2, 1), 40001}, 0, true},
        {{sf::IpAddress(11, 26, 2, 1), 40002}, 1000, false}, // the same house, too soon
        {{sf::IpAddress(11, 26, 2, 1), 40003}, 3000, true},  // ... a while later
        {{sf::IpAddress(11, 26, 4, 1), 40001}, 0, true},     // another house
        {{sf::IpAddress(11, 26, 4, 1), 40001}, 5000, false}, // the same try going on
        {{sf::IpAddress(11, 26, 4, 1), 40001},               // ... after a silence: a new one
         SealedServerLink::noticeForgetMs,
         true},
        // An IPv6 home may take any address of its /64: one house.
        {{*NetAddress::parse("2001:db8:5:1::10"), 40001}, 0, true},
        {{*NetAddress::parse("2001:db8:5:1:a:b:c:d"), 40002}, 1000, false},
        {{*NetAddress::parse("2001:db8:5:2::10"), 40001}, 0, true}, // another /64
    };
    // A wrong code under a fresh ticket of the server's: the ticket from its answer to hellos.
    Key wrong;
    ASSERT_TRUE(quickStretch("ZZZZ2222", link.salt, wrong));
    sf::Uint8 asker = 0;
    for (const Try& t : tries) {
        link.serverClocks.game += t.after;
        link.elsewhere.clear();
        const Nonce nonce =
            runNonce(link.ticketFor({sf::IpAddress(11, 26, 9, ++asker), 1}), link.salt);
        Bytes datagram = gameDatagram(3);
        appendSealed(datagram, nonce, 1, linkKeys(wrong, nonce).toServer);
        link.serverSocket.incoming.push_back({datagram, t.from.port, t.from.address});
        EXPECT_TRUE(link.serverReads().empty());
        std::vector<std::string> said;
        for (const LinkNews& news : link.server->take())
            said.push_back(codeNewsLine(news));
        SCOPED_TRACE(t.from.address.toString() + ":" + std::to_string(t.from.port));
        if (t.said) {
            EXPECT_EQ(said, std::vector<std::string>{triedWrongCodeLine(t.from)});
        } else {
            EXPECT_TRUE(said.empty());
        }
    }
}

TEST(SealedLink, AFloodOfHellosGetsTwoAnswersASecond) {
    Sealed link;
    for (int i = 0; i < 100; ++i)
        link.clientSends(1);
    EXPECT_TRUE(link.serverReads().empty());
    EXPECT_EQ(link.answers.size(), 2u);
    link.serverClocks.game += 1000;
    for (int i = 0; i < SealedServerLink::asksBeforeAnswer; ++i)
        link.clientSends(1);
    link.serverReads();
    EXPECT_EQ(link.answers.size(), 3u);
}

TEST(SealedLink, TheAnswersAreSharedAmongHousesSoThatAFriendIsAnsweredUnderASpray) {
    // A friend's copy asks every 33 ms from one house while others ask; when is it answered,
    // and how many answers go out in a second at most.
    struct Case {
        const char* name;
        std::size_t houses;    // that spray, cycled through
        std::size_t perSecond; // the spray's datagrams
        sf::Int32 friendByMs;  // the friend is answered by then
    } cases[] = {
        {"nobody else", 0, 0, 4 * 33},
        {"a spray from a hundred thousand addresses, 6667 a second", 100000, 6667, 4 * 33 + 33},
        {"a spray from 100 houses, each 66 times a second", 100, 6600, 6000},
        {"a spray from 16 houses, each 400 times a second", 16, 6400, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerBudget budget(0x5EED, SealedServerLink::answersPerSecondInAll,
                            SealedServerLink::answersPerSecond,
                            SealedServerLink::answersPerSecondPerHouse, 1024);
        const Endpoint friendAt{sf::IpAddress(11, 26, 2, 1), 40001};
        const std::uint64_t friendHouse = friendAt.address.house();
        std::optional<sf::Int32> friendAnswered;
        std::map<std::uint64_t, int> perHouse; // answers in the current second
        std::size_t inASecond = 0, mostInASecond = 0, sprayed = 0;
        for (sf::Int32 ms = 0; ms < 10000; ++ms) {
            if (ms % 1000 == 0) {
                mostInASecond = std::max(mostInASecond, inASecond);
                inASecond = 0;
                for (const auto& [house, count] : perHouse)
                    EXPECT_LE(count, SealedServerLink::answersPerSecond);
                perHouse.clear();
            }
            for (; c.houses > 0 && sprayed < static_cast<std::size_t>(ms + 1) * c.perSecond / 1000;
                 ++sprayed) {
                const Endpoint from{
                    sf::IpAddress(0x0B1C0000u + static_cast<sf::Uint32>(sprayed % c.houses)),
                    40000};
                const std::uint64_t house = from.address.house();
                if (budget.take(from, ms)) {
                    ++inASecond;
                    ++perHouse[house];
                }
            }
            if (ms % 33 == 0 && budget.take(friendAt, ms)) {
                ++inASecond;
                ++perHouse[friendHouse];
                if (!friendAnswered)
                    friendAnswered = ms;
            }
        }
        ASSERT_TRUE(friendAnswered.has_value());
        EXPECT_LE(*friendAnswered, c.friendByMs);
        EXPECT_LE(mostInASecond, static_cast<std::size_t>(SealedServerLink::answersPerSecondInAll +
                                                          AnswerBudget::bucketSize));
    }
}

TEST(SealedLink, ForgedAnswersBeforeTheProofHoldNoJoinAndBlameNobody) {
    // A forger sends the client 33 answers a frame (1000 a second) from the server's address
    // from the client's first hello on, before and while the real server answers.
    struct Case {
        const char* name;
        bool onPath;   // it sees the client's datagrams and echoes their nonce
        bool realSalt; // it sends the server's salt (with made-up tickets), else its own
        int frames;    // how long it keeps on
        int provenBy;  // frames: the client has proved the code by then
    } cases[] = {
        {"off the path, the real salt and made-up tickets", false, true, 300, 10},
        {"off the path, salts of its own", false, false, 300, 10},
        {"on the path, the real salt and made-up tickets", true, true, 300, 15},
        {"on the path, one salt of its own, once", true, false, 1, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sealed link;
        std::optional<int> provenAt;
        sf::Uint32 window = 1000;
        for (int frame = 0; frame < 300; ++frame) {
            link.serverClocks.game += 33;
            link.clientClocks.game += 33;
            link.clientSends(static_cast<float>(frame));
            if (frame < c.frames) {
                const Nonce echo =
                    c.onPath ? readCodeSection(link.captured.back().bytes).client : Nonce{};
                for (int i = 0; i < 33; ++i) {
                    Salt salt = link.salt;
                    if (!c.realSalt)
                        salt.fill(static_cast<unsigned char>(frame * 33 + i));
                    Ticket ticket{};
                    for (std::size_t b = 0; b < 4; ++b)
                        ticket[b] = static_cast<unsigned char>((window + 2) >> (24 - 8 * b));
                    ++window;
                    link.toClient(challengeDatagram(salt, ticket, echo));
                }
            }
            link.serverReads();
            link.serverSends(static_cast<float>(frame));
            link.clientReads();
            link.collectLines();
            if (!provenAt && link.client->proven())
                provenAt = frame;
        }
        ASSERT_TRUE(provenAt.has_value());
        EXPECT_LE(*provenAt, c.provenBy);
        EXPECT_TRUE(link.playsFor(1000));
        EXPECT_TRUE(link.serverSaid.empty()) << "the host blames nobody";
        EXPECT_TRUE(link.clientSaid.empty()) << "and the player reads no wrong notice";
    }
}

TEST(SealedLink, TheHostsTryNoticesAreFewUnderASprayAndTheRestCounted) {
    Sealed link;
    link.join();
    struct Wave {
        int addresses; // each sending a game datagram without a code, in one frame
        sf::Int32 after;
        std::vector<std::string> said; // by the end of the frame after it
    } waves[] = {
        {1, 0, {"A player at 11.27.0.1:40000 tried to join without the code"}},
        {600,
         100, // the first still trying, then three more said
         {"A player at 11.27.0.2:40000 tried to join without the code",
          "A player at 11.27.0.3:40000 tried to join without the code",
          "A player at 11.27.0.4:40000 tried to join without the code"}},
        {0,
         SealedServerLink::noticeForgetMs,
         {"252 more tries to join without the code or with a "
          "wrong one in the last 10 s"}},
        {1, 0, {"A player at 11.27.0.1:40000 tried to join without the code"}},
    };
    for (const Wave& w : waves) {
        link.serverClocks.game += w.after;
        for (int i = 0; i < w.addresses; ++i)
            link.serverSocket.incoming.push_back(
                {gameDatagram(1), 40000,
                 sf::IpAddress(11, 27, static_cast<sf::Uint8>(i / 250),
                               static_cast<sf::Uint8>(i % 250 + 1))});
        link.serverReads();
        link.collectLines();
        EXPECT_EQ(link.serverSaid, w.said);
        link.serverSaid.clear();
    }
    EXPECT_EQ(moreTriesLine(1, 10), "1 more try to join without the code or with a wrong one "
                                    "in the last 10 s");
}

TEST(SealedLink, AnswersToAPlayingClientLeaveTheLinkPlaying) {
    Sealed link;
    link.join();
    ASSERT_TRUE(link.playsFor(500));
    const Bytes real = link.answers.front().bytes; // the server's answer to the hello
    Salt otherSalt;
    randomBytes(otherSalt.data(), otherSalt.size());
    // From someone on the path, who echoes the run that the client plays.
    const Bytes forged = challengeDatagram(otherSalt, readCodeSection(real).ticket,
                                           readCodeSection(link.captured.back().bytes).client);
    struct Case {
        const char* name;
        std::vector<Bytes> sent; // to the client from the server's address, in one frame
    } cases[] = {
        {"a forged answer with another salt", {forged}},
        {"the real answer echoed", {real}},
        {"a forged answer, then the real one echoed", {forged, real}},
        {"a flood of both", std::vector<Bytes>(100, forged)},
        {"the server's word for a copy without a code", {codeNeededDatagram()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Bytes& bytes : c.sent)
            link.toClient(bytes);
        EXPECT_TRUE(link.playsFor(3000)) << "every frame reads the other side, both ways";
        EXPECT_FALSE(link.client->stretchingNow());
        EXPECT_TRUE(link.clientSaid.empty());
        EXPECT_TRUE(link.serverSaid.empty());
    }
}

TEST(SealedLink, ABacklogAfterAStallIsReadBeforeAnyAnswerAheadOfIt) {
    // The player's copy stops for 12 s (its clock runs on): a forged answer came just before,
    // the server's datagrams after it. Read in one go, the server's prove it there.
    Sealed link;
    link.join();
    ASSERT_TRUE(link.playsFor(1000));
    const Ticket ticket = readCodeSection(link.answers.front().bytes).ticket;
    const Nonce playing = readCodeSection(link.captured.back().bytes).client;
    link.toClient(challengeDatagram(link.salt, ticket, playing)); // the real salt, a forger's echo
    Salt other;
    randomBytes(other.data(), other.size());
    link.toClient(challengeDatagram(other, ticket, playing));
    for (int i = 0; i < 45; ++i) { // the server sends on for 1.5 s
        link.serverClocks.game += 33;
        link.serverSends(static_cast<float>(i));
    }
    link.serverClocks.game += 12000 - 1500;
    link.clientClocks.game += 12000;
    EXPECT_EQ(link.clientReads().size(), 45u);
    EXPECT_FALSE(link.client->stretchingNow());
    EXPECT_TRUE(link.playsFor(1000)) << "under the same run, at once";
    EXPECT_TRUE(link.clientSaid.empty());
}

TEST(SealedLink, AServerStartedAgainIsTakenOnlyAfterTheSilence) {
    struct Case {
        const char* name;
        const char* newCode;
        bool plays;             // the client reads the new run and is read
        const char* clientSays; // nullptr: nothing
    } cases[] = {
        {"with the same code (as a test can make it)", "K7QMX3PA", true, nullptr},
        {"with a new code, as it always has", "QQQQ7777", false,
         "The server at 11.26.1.1:4444 started again with a new code: ask the host for the new "
         "join line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sealed link;
        link.join();
        ASSERT_TRUE(link.playsFor(1000));
        link.startServer(c.newCode);
        sf::Int32 since = 0;
        for (; since < SealedClientLink::silentServerMs - 33; since += 33) {
            link.frame();
            ASSERT_FALSE(link.client->stretchingNow()) << "at " << since << " ms";
        }
        bool readBoth = false;
        for (sf::Int32 t = 0; t < 5000; t += 33) {
            const Sealed::Frame got = link.frame();
            readBoth = readBoth || (got.serverRead && got.clientRead);
        }
        EXPECT_EQ(readBoth, c.plays);
        if (c.plays) {
            EXPECT_TRUE(link.playsFor(1000));
        }
        EXPECT_EQ(link.clientSaid, c.clientSays ? std::vector<std::string>{c.clientSays}
                                                : std::vector<std::string>{});
        for (const std::string& line : link.clientSaid)
            EXPECT_EQ(line.find("did not accept"), std::string::npos);
    }
}

TEST(SealedLink, AForgottenRunIsNeverTakenAgain) {
    Sealed link;
    link.join();
    ASSERT_TRUE(link.playsFor(1000));
    std::vector<FakeLink::Datagram> run = link.captured;
    // The client goes quiet (a laptop closed) until its run is forgotten, and another client
    // with the code joins meanwhile.
    link.serverClocks.game += SealedServerLink::forgetRunMs;
    link.clientClocks.game += SealedServerLink::forgetRunMs;
    const Ticket fresh = link.ticketFor(strangerAt);
    const Nonce other = runNonce(fresh, link.salt);
    ASSERT_TRUE(link.proveOwnRun(other, strangerAt));
    link.serverSocket.incoming.push_back(
        {link.ownRun(other, 3), strangerAt.port, strangerAt.address});
    EXPECT_EQ(link.serverReads().size(), 1u);
    EXPECT_EQ(link.server->runsKept(), 1u) << "the silent run was forgotten";

    for (const FakeLink::Datagram& d : run)
        link.serverSocket.incoming.push_back({d.bytes, clientAt.port, clientAt.address});
    EXPECT_TRUE(link.serverReads().empty()) << "its captured datagrams count for nothing";
    link.collectLines();
    EXPECT_TRUE(link.serverSaid.empty()) << "and they are no wrong code";

    // The client itself comes back: a new run, its numbers from zero under a new nonce.
    link.clientSocket.incoming.clear();
    bool back = false;
    for (sf::Int32 t = 0; t < 3000 && !back; t += 33) {
        const Sealed::Frame got = link.frame();
        back = got.serverRead && got.clientRead;
    }
    EXPECT_TRUE(back);
    EXPECT_NE(ticketOf(readCodeSection(link.captured.back().bytes).client),
              ticketOf(readCodeSection(run.back().bytes).client));
    EXPECT_TRUE(link.clientSaid.empty());
}

TEST(SealedLink, TheServerAnswersUnderTheRunThatStartedLastAtAnAddress) {
    Sealed link;
    const Ticket ticket = link.ticketFor(strangerAt);
    const Nonce earlier = runNonce(ticket, link.salt), later = runNonce(ticket, link.salt);
    auto from = [&](const Nonce& run, sf::Uint64 number) {
        link.serverClocks.game += 33;
        link.serverSocket.incoming.push_back(
            {link.ownRun(run, number), clientAt.port, clientAt.address});
        return link.serverReads().size();
    };
    auto answeredUnder = [&] {
        link.serverSends(1);
        return readCodeSection(link.answers.back().bytes).client;
    };
    ASSERT_TRUE(link.proveOwnRun(earlier, clientAt));
    EXPECT_EQ(from(earlier, 3), 1u);
    EXPECT_EQ(answeredUnder(), earlier);
    ASSERT_TRUE(link.proveOwnRun(later, clientAt)) << "the copy took a new run (after a silence)";
    EXPECT_EQ(from(later, 3), 1u);
    EXPECT_EQ(answeredUnder(), later);
    EXPECT_EQ(from(earlier, 4), 1u) << "a datagram of the earlier run, overtaken on the way";
    EXPECT_EQ(answeredUnder(), later) << "answered under the run the copy plays now";
}

TEST(SealedLink, TheRunsAreBoundedAndAFreshRunIsNeverPushedOut) {
    Sealed link;
    auto ticketNow = [&] {
        link.serverClocks.game += 1000; // a new second for the answers' limit
        return link.ticketFor(strangerAt);
    };
    Ticket ticket = ticketNow();
    std::vector<Nonce> nonces;
    for (std::size_t i = 0; i <= SealedServerLink::remembered; ++i) {
        nonces.push_back(runNonce(ticket, link.salt));
        link.serverClocks.game += 1; // the first is the oldest
        const Endpoint from{sf::IpAddress(11, 26, 5, static_cast<sf::Uint8>(i)), 40000};
        EXPECT_EQ(link.proveOwnRun(nonces[i], from), i < SealedServerLink::remembered) << i;
        link.serverSocket.incoming.push_back({link.ownRun(nonces[i], 3), from.port, from.address});
        EXPECT_EQ(link.serverReads().size(), i < SealedServerLink::remembered ? 1u : 0u) << i;
    }
    EXPECT_EQ(link.server->runsKept(), SealedServerLink::remembered)
        << "every run is fresh: the newest waits rather than push one out";
    // Two windows later their tickets are stale: a new run takes the place of the oldest,
    // and that one is never taken again.
    link.serverClocks.game += 2 * SealedServerLink::ticketWindowMs;
    ticket = ticketNow();
    const Nonce newest = runNonce(ticket, link.salt);
    ASSERT_TRUE(link.proveOwnRun(newest, {sf::IpAddress(11, 26, 6, 1), 1}));
    link.serverSocket.incoming.push_back({link.ownRun(newest, 3), 1, sf::IpAddress(11, 26, 6, 1)});
    EXPECT_EQ(link.serverReads().size(), 1u);
    EXPECT_EQ(link.server->runsKept(), SealedServerLink::remembered);
    link.serverSocket.incoming.push_back(
        {link.ownRun(nonces[0], 4), 40000, sf::IpAddress(11, 26, 5, 0)});
    EXPECT_TRUE(link.serverReads().empty()) << "the run pushed out";
}

TEST(SealedLink, ASprayFromManyAddressesIsAnsweredWithinBoundsWhileTheMatchPlays) {
    Sealed link;
    link.join();
    // 100000 addresses, 4000 datagrams a second for 25 s: hellos, game datagrams without a
    // code, and sealed datagrams under nonces nobody was given, between the match's frames.
    const Bytes realAnswer = link.answers.front().bytes;
    std::size_t sprayed = 0, answered = 0, mostInASecond = 0, inThisSecond = 0;
    sf::Int32 second = link.serverClocks.game;
    bool played = true;
    for (int frame = 0; frame < 25 * 30; ++frame) {
        for (int i = 0; i < 4000 / 30; ++i, ++sprayed) {
            const sf::Uint32 n = static_cast<sf::Uint32>(sprayed % 100000);
            const sf::IpAddress from(0x0B000000u + n * 37);
            Bytes datagram = gameDatagram(static_cast<float>(i));
            if (i % 3 == 0) {
                appendHello(datagram, Nonce{});
            } else if (i % 3 == 1) {
                Nonce nonce{};
                nonce[0] = static_cast<unsigned char>(n);
                appendSealed(datagram, nonce, 1, Key{});
            }
            link.serverSocket.incoming.push_back(
                {datagram, static_cast<unsigned short>(1024 + n % 60000), from});
        }
        const Sealed::Frame got = link.frame();
        played = played && got.serverRead && got.clientRead;
        answered += link.elsewhere.size();
        if (link.serverClocks.game - second >= 1000) {
            second = link.serverClocks.game;
            inThisSecond = 0;
        }
        inThisSecond += link.elsewhere.size();
        mostInASecond = std::max(mostInASecond, inThisSecond);
        link.elsewhere.clear();
    }
    EXPECT_TRUE(played) << "every frame read the other side, both ways";
    EXPECT_LE(mostInASecond, static_cast<std::size_t>(SealedServerLink::answersPerSecondInAll) +
                                 SealedServerLink::answersPerSecondInAll);
    EXPECT_LE(answered, sprayed / 2000)
        << "an address of a spray from many seldom asks twice in a second: hardly one is answered";
    EXPECT_LE(link.server->runsKept(), 1u);
    EXPECT_LE(link.serverSaid.size(),
              25u / 3 * SealedServerLink::noticedAddresses + SealedServerLink::noticedAddresses)
        << "the host's notices are bounded too";
    EXPECT_TRUE(link.clientSaid.empty());
}

TEST(SealedLink, ASprayAtThePlayerLeavesItPlaying) {
    Sealed link;
    link.join();
    const Bytes realAnswer = link.answers.front().bytes;
    Bytes replayed = link.answers.back().bytes; // the server's last datagram, sent again
    const Nonce playing = readCodeSection(link.captured.back().bytes).client;
    bool played = true;
    for (int frame = 0; frame < 10 * 30; ++frame) {
        for (int i = 0; i < 4000 / 30; ++i) {
            Salt salt;
            salt.fill(static_cast<unsigned char>(i));
            Nonce nonce{};
            nonce[1] = static_cast<unsigned char>(i);
            Bytes sealed = gameDatagram(9);
            appendSealed(sealed, nonce, static_cast<sf::Uint64>(frame * 1000 + i), Key{});
            const Bytes kinds[] = {challengeDatagram(salt, Ticket{}, nonce),
                                   challengeDatagram(salt, Ticket{}, playing),
                                   realAnswer,
                                   sealed,
                                   replayed,
                                   codeNeededDatagram()};
            link.toClient(kinds[i % 6]);
        }
        const Sealed::Frame got = link.frame();
        played = played && got.serverRead && got.clientRead;
        EXPECT_FALSE(link.client->stretchingNow());
    }
    EXPECT_TRUE(played);
    EXPECT_TRUE(link.clientSaid.empty());
}

TEST(SealedLink, ACopyWithoutTheCodeIsToldOnBothSides) {
    Sealed link;
    FakeLink socket;
    FakeClocks clocks;
    CodelessClientLink codeless(socket, clocks, serverAt);
    std::vector<std::string> clientSaid;
    for (int frame = 0; frame < 30 * 5; ++frame) {
        clocks.game += 33;
        link.serverClocks.game += 33;
        sf::Packet packet = packetOf(gameDatagram(1));
        codeless.sendToPeer(packet, serverAt);
        for (const FakeLink::Datagram& d : socket.sent)
            link.serverSocket.incoming.push_back({d.bytes, clientAt.port, clientAt.address});
        socket.sent.clear();
        EXPECT_TRUE(link.serverReads().empty());
        for (const FakeLink::Datagram& d : link.answers) {
            EXPECT_EQ(d.bytes, codeNeededDatagram());
            EXPECT_LT(d.bytes.size(), gameDatagram(1).size());
            socket.incoming.push_back({d.bytes, serverAt.port, serverAt.address});
        }
        link.answers.clear();
        Endpoint from;
        EXPECT_FALSE(codeless.receiveFromPeer(packet, from));
        for (const LinkNews& news : codeless.take())
            clientSaid.push_back(codeNewsLine(news));
        link.collectLines();
    }
    EXPECT_EQ(clientSaid, std::vector<std::string>{"The server at 11.26.1.1:4444 needs the join "
                                                   "code: add --code CODE from the host's join "
                                                   "line"});
    EXPECT_EQ(link.serverSaid, std::vector<std::string>{"A player at 11.26.2.1:40001 tried to "
                                                        "join without the code"})
        << "once while it tries";
    EXPECT_TRUE(codeless.serverAnsweredWithin(clocks.game, 1000));

    // Once a match's datagram came, the word means nothing (only a forger sends it then).
    CodelessClientLink playing(socket, clocks, serverAt);
    socket.incoming.push_back({gameDatagram(4), serverAt.port, serverAt.address});
    socket.incoming.push_back({codeNeededDatagram(), serverAt.port, serverAt.address});
    sf::Packet packet;
    Endpoint from;
    EXPECT_TRUE(playing.receiveFromPeer(packet, from));
    EXPECT_FALSE(playing.receiveFromPeer(packet, from));
    EXPECT_TRUE(playing.take().empty());
}

TEST(SealedLink, TheCodeIsStretchedBesideTheFrameLoop) {
    Sealed link("K7QMX3PA", "K7QMX3PA", stretchCode);
    FakeLink socket;
    FakeClocks clocks;
    SealedClientLink client(socket, clocks, "K7QMX3PA", serverAt, std::launch::async);
    sf::Packet packet = packetOf(gameDatagram(1));
    for (int i = 0; i < SealedServerLink::asksBeforeAnswer; ++i) {
        client.sendToPeer(packet, serverAt);
        link.serverSocket.incoming.push_back(
            {socket.sent.back().bytes, clientAt.port, clientAt.address});
    }
    link.serverReads();
    ASSERT_EQ(link.answers.size(), 1u);
    socket.incoming.push_back({link.answers.back().bytes, serverAt.port, serverAt.address});
    Endpoint from;
    EXPECT_FALSE(client.receiveFromPeer(packet, from));
    EXPECT_TRUE(client.stretchingNow()) << "the frame that took the salt returned at once";
    EXPECT_FALSE(client.sealing());
    // The stretch takes about 0.2 s of a core; a busy machine may give it much less.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!client.sealing() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        client.receiveFromPeer(packet, from);
        client.sendToPeer(packet, serverAt); // hellos meanwhile
    }
    ASSERT_TRUE(client.sealing()) << "the stretch ended on another thread";
    for (float x : {2.0f, 3.0f}) { // the first is answered with a path challenge
        packet = packetOf(gameDatagram(x));
        client.sendToPeer(packet, serverAt);
        link.serverSocket.incoming.push_back(
            {socket.sent.back().bytes, clientAt.port, clientAt.address});
        if (x == 2.0f) {
            EXPECT_TRUE(link.serverReads().empty());
            socket.incoming.push_back({link.answers.back().bytes, serverAt.port, serverAt.address});
            EXPECT_FALSE(client.receiveFromPeer(packet, from));
            link.serverSocket.incoming.push_back(
                {socket.sent.back().bytes, clientAt.port, clientAt.address}); // its answer
        }
    }
    EXPECT_EQ(link.serverReads(), std::vector<Bytes>{gameDatagram(3)});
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
