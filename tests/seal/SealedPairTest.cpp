// Both copies' real steps behind their sealed links: someone on the path who copies the
// player's datagrams ahead of the real path, or a home router that gives the player a new
// port, changes nothing of the match.
#include "seal/SealedLink.hpp"
#include "support/PairFixture.hpp"
#include "support/QuickStretch.hpp"

#include <gtest/gtest.h>

namespace {

// A pair in network play whose copies seal what they send, as --internet and --code do.
struct SealedPair {
    SealedPair() : pair(Play::Network) {
        randomBytes(salt.data(), salt.size());
        quickStretch("K7QMX3PA", salt, stretched);
        server.emplace(pair.server->link, pair.server->clocks, stretched, salt);
        client.emplace(pair.client->link, pair.client->clocks, "K7QMX3PA",
                       Endpoint{sf::IpAddress::LocalHost, 4444}, std::launch::deferred,
                       quickStretch);
        pair.server->over = &*server;
        pair.client->over = &*client;
    }

    Pair pair;
    Salt salt;
    Key stretched;
    std::optional<SealedServerLink> server;
    std::optional<SealedClientLink> client;
};

TEST(SealedPair, APathCopierOrANewPortOfThePlayerChangesNothingOfTheMatch) {
    const Endpoint copierAt{sf::IpAddress(10, 99, 5, 5), 40000};
    constexpr unsigned short newPort = 40777;
    struct Case {
        const char* name;
        bool copier;       // copies each of the player's datagrams ahead of the real path
        bool relays;       // ... and hands the server's challenges on to the player
        bool fromTheStart; // ... from the player's first datagram on, else after 2 s of play
        bool portChanges;  // the player's router gives it a new port after 2 s
        unsigned short at; // where the server sends at the end
    } cases[] = {
        {"a copier 30 ms ahead of the real path", true, false, false, false, clientPort},
        {"a copier that also hands the challenges on", true, true, false, false, clientPort},
        {"a copier ahead of the player's first datagram", true, false, true, false, clientPort},
        {"the player's router gives it a new port", false, false, false, true, newPort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SealedPair sealed;
        Pair& pair = sealed.pair;
        auto copy = [&] {
            pair.copierAt = copierAt;
            pair.lateMs = 30;
            pair.copierRelays = c.relays;
        };
        if (c.fromTheStart)
            copy();
        pair.play(2000);
        ASSERT_TRUE(sealed.client->proven());
        ASSERT_TRUE(pair.server->session.other.present());
        const sf::Int32 match = pair.server->session.match;
        const std::size_t newsBefore = pair.serverNews.size();
        if (c.copier && !c.fromTheStart)
            copy();
        if (c.portChanges)
            pair.portOfClient = newPort;
        pair.play(10000);
        EXPECT_EQ(pair.serverLeft + pair.clientLeft, 0) << "nobody left";
        EXPECT_EQ(pair.serverNews.size(), newsBefore) << "no new player, no new match";
        EXPECT_EQ(pair.server->session.match, match);
        EXPECT_EQ(pair.server->other.peer().port, clientPort)
            << "the step knows the player where it joined from";
        EXPECT_TRUE(pair.server->session.other.present());
        EXPECT_TRUE(pair.client->session.other.present());
        EXPECT_LT(pair.serverGap(), 30) << "the server draws the player's soldier where it is";
        EXPECT_LT(pair.clientGap(), 30) << "and the player the server's";
        // The copier gets a path challenge now and then, and the answers of a house that asks
        // to the hellos it copied: nothing of the match.
        const std::size_t copied = c.fromTheStart ? 12 : 10; // seconds
        EXPECT_LE(pair.sentToCopier.size(), copied * (1000 / SealedServerLink::challengeEveryMs +
                                                      SealedServerLink::answersPerSecond) +
                                                1);
        for (const Bytes& bytes : pair.sentToCopier)
            EXPECT_TRUE(bytes.size() == pathBytes + sealedBytes ||
                        readCodeSection(bytes).kind == CodeSection::Kind::Challenge)
                << bytes.size() << " bytes";
        EXPECT_EQ(pair.sentByServerTo.back(), (Endpoint{sf::IpAddress::LocalHost, c.at}))
            << "the server's last datagram went where the player is now";
    }
}

} // namespace
