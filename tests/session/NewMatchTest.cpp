// Which events start a fresh match on each side, what a fresh match resets and what it keeps,
// and the other copy coming and going.
#include "session/MatchNumbers.hpp"
#include "support/ClientFixture.hpp"
#include "support/PairFixture.hpp"
#include "support/ServerFixture.hpp"

#include <gtest/gtest.h>

namespace {

// A client in the middle of a match: hit and hitting, bullets in flight, the clock learnt.
struct ClientInAMatch : Client {
    // Two datagrams 33 ms apart on both clocks, so the server's clock stays 50000 ahead: 10000
    // goes with 60000, and 10033 with 60033. The second one brings our soldier down to 150.
    ClientInAMatch() {
        clocks.game = 10000;
        receive(
            serverSoldier(60000, 100, 100, 0, 500).i16(2).i32(60000).f32(1).f32(2).f32(3).bytes);
        frame();
        clocks.game = 10033;
        receive(serverSoldier(60033, 105, 100, 0, 150).bytes);
        frame();
        // Set by hand, after the last frame, because neither datagram above carries a clock reply.
        // The tests need these values to differ from those of a fresh match, so that a reset
        // shows.
        other.clockSynchronised = true;
        // Neither 0 nor full, so both a reset and an unwanted change can be told from it.
        player2.health = 200;
        bullets.resize(2);
        bullet2Visible = true;
    }
};

TEST(NewMatch, AClientThatMeetsANewServerStartsAFreshMatch) {
    ClientInAMatch client;
    ASSERT_EQ(client.player1.health, 150);

    // The new server's stamps start again; it takes more than one datagram to believe it.
    const sf::Int32 stamps[] = {40, 73, 106};
    // The stamps lie far below the last one, 60033, but step by 33 ms just as our clock does
    // (12000, 12033, 12066), as those of one running server would. The third in a row settles it.
    for (int i = 0; i < 3; ++i) {
        client.clocks.game = 12000 + 33 * i;
        client.receive(serverSoldier(stamps[i], 300, 310, 90, 500).bytes);
        client.frame();
        if (i < 2) {
            // The datagram itself says 500, so 150 shows that its count was not taken over while
            // the sender was still in doubt.
            EXPECT_EQ(client.player1.health, 150) << "one datagram changes no match";
            EXPECT_EQ(client.news(), Kinds{});
        }
    }
    EXPECT_EQ(client.news(), Kinds{PeerEvent::Kind::NewPeer});
    EXPECT_EQ(client.player1.health, fullHealth);
    EXPECT_EQ(client.player2.health, fullHealth) << "our count of the new server's soldier";
    EXPECT_FALSE(client.player1.dead);
    EXPECT_TRUE(client.bullets.empty()) << "our bullets of the old match are gone";
    EXPECT_FALSE(client.bullet2Visible);
    EXPECT_FALSE(client.other.clockSynchronised) << "the new server's clock is learnt anew";
    // The old server's stamps are gone, and so are 40 and 73: the list starts again with the
    // datagram that settled the matter.
    EXPECT_EQ(client.session.timeValues, std::vector<sf::Int32>{106});
    EXPECT_TRUE(client.player2.placed);
    EXPECT_EQ(client.player2.getPosition(), sf::Vector2f(300, 310)) << "placed by the new one";

    // The old server's last datagram, still on its way, kills nobody.
    client.clocks.game = 12076;
    // Its stamp fits the old clock (12000 + 50000) and is far above 106, so by its stamp alone it
    // would pass for the newest. Its count of 0 and its place at (100, 100) must both be ignored.
    client.receive(serverSoldier(62000, 100, 100, 0, 0).bytes);
    client.frame();
    EXPECT_EQ(client.player1.health, fullHealth);
    EXPECT_EQ(client.player2.getPosition(), sf::Vector2f(300, 310));

    client.clocks.game = 12099;
    // Stamp 139 follows 106 by 33 ms, as our clock went from 12066 to 12099, so this datagram
    // carries on the new server's series and its count is taken at once.
    client.receive(serverSoldier(139, 300, 310, 90, 450).bytes);
    client.frame();
    EXPECT_EQ(client.player1.health, 450) << "the new server's hits count";
    EXPECT_EQ(client.news(), Kinds{});
}

TEST(NewMatch, AServerPausedOrLateIsTheSameServer) {
    ClientInAMatch client;
    // Our clock and the stamp both moved on together: 90000 - 40000 is 50000, the same lead as
    // before. That tells a long pause from a new server, whose stamps start again.
    client.clocks.game = 40000; // half a minute of silence: the same server, later
    client.receive(serverSoldier(90000, 110, 100, 0, 150).bytes);
    client.frame();
    EXPECT_EQ(client.news(), Kinds{PeerEvent::Kind::Back});
    EXPECT_EQ(client.player2.health, 200) << "no fresh match";
    EXPECT_EQ(client.bullets.size(), 2u);
}

TEST(NewMatch, TheOtherSoldierLeavesTheFieldWhenItsCopyFallsSilent) {
    ClientInAMatch client;
    ASSERT_TRUE(client.player2.placed);
    // The silence counts from the last datagram, read at 10033. One millisecond short of silenceMs
    // the soldier still stands; at exactly silenceMs he is gone.
    client.clocks.game = 10033 + silenceMs - 1;
    client.frame();
    EXPECT_TRUE(client.player2.placed);
    EXPECT_FALSE(client.left());

    client.clocks.game = 10033 + silenceMs;
    client.frame();
    EXPECT_TRUE(client.left());
    EXPECT_FALSE(client.player2.placed) << "neither drawn nor hit";
    EXPECT_FALSE(client.bullet2Visible);
    client.clocks.game += 500;
    client.frame();
    EXPECT_FALSE(client.left()) << "said once";

    // The stamp is still above 60033, so a single datagram is enough to bring the soldier back,
    // without the confirmation that a new server needs.
    client.receive(serverSoldier(62100, 120, 100, 0, 150).bytes);
    client.frame();
    EXPECT_EQ(client.news(), Kinds{PeerEvent::Kind::Back});
    EXPECT_TRUE(client.player2.placed);
}

TEST(NewMatch, AServerThatMeetsANewClientStartsAFreshMatch) {
    Server server;
    // The last argument of clientSoldier is the client's count of the server's soldier, which the
    // server takes as player1's health; the second argument of receive is the port it comes from.
    server.receive(clientSoldier(10, 10, 0, 500).bytes, 40001);
    server.frame();
    EXPECT_EQ(server.news(), Kinds{PeerEvent::Kind::Joined});
    server.receive(clientSoldier(10, 10, 0, 100).bytes, 40001);
    server.frame();
    ASSERT_EQ(server.player1.health, 100);
    // The end of a match, set by hand: the client's soldier lies dead and a bullet of ours is in
    // flight, so each has something to be reset from.
    server.player2.health = 0;
    server.player2.dead = true;
    server.bullets.resize(1);

    // A restarted client, still counting an earlier server's soldier at 200: taken once more
    // than one datagram shows it.
    server.clocks.game = silenceMs + 10;
    // They come in from another port before one frame reads them together, so the confirmation
    // counts datagrams and not frames.
    for (int i = 0; i < confirmDatagrams; ++i)
        server.receive(clientSoldier(20, 30, 0, 200).bytes, 40002);
    server.frame();
    EXPECT_EQ(server.news(), Kinds{PeerEvent::Kind::NewPeer});
    EXPECT_EQ(server.other.peer().port, 40002);
    EXPECT_EQ(server.player1.health, fullHealth) << "not the other match's count";
    EXPECT_EQ(server.player2.health, fullHealth);
    EXPECT_FALSE(server.player2.dead);
    EXPECT_TRUE(server.bullets.empty());
    EXPECT_EQ(server.player2.getPosition(), sf::Vector2f(20, 30));

    // The new client's count stands at 500 before it drops to 450, so the drop belongs to this
    // match, unlike the 200 it brought along.
    server.receive(clientSoldier(20, 30, 0, 500).bytes, 40002);
    server.frame();
    server.receive(clientSoldier(20, 30, 0, 450).bytes, 40002);
    server.frame();
    EXPECT_EQ(server.player1.health, 450) << "counted in this match";

    server.clocks.send = 30;
    server.frame();
    EXPECT_EQ(server.link.sent.back().port, 40002);
    // The soldier's section alone: a code of 2 bytes, then stamp, x, y, rotation and health at 4
    // bytes each, 2 + 5 * 4 = 22. The fresh match left no bullets to add.
    EXPECT_EQ(server.link.sent.back().bytes.size(), 22u) << "no network-play section";
}

// Network play: the match number in every datagram carries a new match both ways, and leaves
// behind what was sent before it.
TEST(NewMatch, MatchNumbersCarryANewMatchAndLeaveTheOldOneBehind) {
    Server server(Play::Network);
    Wire first = clientSoldier(10, 10, 0, 200).i16(2).i32(0);
    server.receive(netPlay(first, 7, 1000).bytes); // a client of an earlier server's match 7
    server.frame();
    // One above the number the client came with, 7 + 1, so whatever it still sends under 7 can be
    // told from this match. That is why its count of 200 and its place at (10, 10) are not taken.
    EXPECT_EQ(server.session.match, 8);
    EXPECT_EQ(server.player1.health, fullHealth);
    EXPECT_FALSE(server.player2.placed) << "nothing of what it sent before it knew of us";

    Wire joined = clientSoldier(12, 10, 0, 500).i16(2).i32(0);
    server.receive(netPlay(joined, 8, 1040).bytes);
    server.frame();
    Wire hit = clientSoldier(12, 10, 0, 0).i16(2).i32(0);
    server.receive(netPlay(hit, 8, 1073).bytes);
    server.frame();
    ASSERT_EQ(server.player1.health, 0);
    server.player1.dead = true;

    // R on the client: match 9, both at full health where they stand.
    server.bullets.resize(2);
    Wire again = clientSoldier(14, 10, 0, 500).i16(2).i32(0);
    // One datagram with a higher number is enough; there is no run of confirmDatagrams as for a
    // new copy. The server takes over the number 9 rather than choosing its own.
    server.receive(netPlay(again, 9, 1106).bytes);
    server.frame();
    EXPECT_EQ(server.news(), Kinds{PeerEvent::Kind::NewMatch});
    EXPECT_EQ(server.session.match, 9);
    EXPECT_EQ(server.player1.health, fullHealth);
    EXPECT_FALSE(server.player1.dead);
    EXPECT_TRUE(server.bullets.empty());
    EXPECT_EQ(server.player2.getPosition(), sf::Vector2f(14, 10));

    // A datagram of match 8, late: its count of 0 does not undo the new match.
    Wire late = clientSoldier(99, 99, 0, 0).i16(2).i32(0);
    // Old by both measures: match 8 is below 9, and stamp 1090 is below 1106. Neither its count
    // nor its place at (99, 99) may come through.
    server.receive(netPlay(late, 8, 1090).bytes);
    server.frame();
    EXPECT_EQ(server.player1.health, fullHealth);
    EXPECT_EQ(server.player2.getPosition(), sf::Vector2f(14, 10));

    // Our datagram ends with the section, after the desktop sections.
    server.clocks.game = 1400;
    server.clocks.send = 30;
    server.frame();
    const Bytes& sent = server.link.sent.back().bytes;
    // 22 bytes of soldier, as the new match cleared the bullets, and 18 of network play: a 2-byte
    // code and four numbers of 4 bytes.
    ASSERT_EQ(sent.size(), 22u + 18u);
    Wire section;
    // The echo is 1106 and not the late 1090. The server's clock stood at 0 when 1106 came in and
    // is 1400 now, so the datagram was held for 1400 ms.
    EXPECT_EQ(Bytes(sent.end() - 18, sent.end()), netPlay(section, 9, 1400, 1106, 1400 - 0).bytes)
        << "echoing the client's newest stamp and how long we held it";
}

TEST(NewMatch, AClientTakesTheNumberOfANewMatchFromTheServer) {
    Client client(Play::Network);
    Wire first = serverSoldier(1000, 100, 100, 0, 500);
    client.receive(netPlay(first, 4, 1000).bytes);
    client.frame();
    EXPECT_EQ(client.session.match, 4);
    Wire dead = serverSoldier(1033, 100, 100, 0, 0);
    client.receive(netPlay(dead, 4, 1033).bytes);
    client.frame();
    ASSERT_EQ(client.player1.health, 0);

    client.bullets.resize(1);
    Wire again = serverSoldier(1066, 100, 100, 0, 500);
    // The higher number brings the client's soldier back from 0 to full health and clears its
    // bullets, with no key pressed on this side.
    client.receive(netPlay(again, 5, 1066).bytes);
    client.frame();
    EXPECT_EQ(client.news(), Kinds{PeerEvent::Kind::NewMatch});
    EXPECT_EQ(client.player1.health, fullHealth);
    EXPECT_TRUE(client.bullets.empty());
    // Stamp 1050 falls between the two matches' datagrams (1033 and 1066), and the number 4 marks
    // it as the old match's; its 0 would otherwise kill the soldier just restored.
    Wire late = serverSoldier(1050, 100, 100, 0, 0);
    client.receive(netPlay(late, 4, 1050).bytes);
    client.frame();
    EXPECT_EQ(client.player1.health, fullHealth) << "a report of match 4 arrived late";

    client.clocks.send = 30;
    client.frame();
    const Bytes& sent = client.link.sent.back().bytes;
    // The client's soldier carries no stamp: 2 + 4 * 4 = 18 bytes. Its bullet section is written
    // even when empty, as a code and a count of 0, 6 bytes more, which makes 24.
    ASSERT_EQ(sent.size(), 24u + 18u);
    // The code is two bytes with the high one first, so 4 reads as 0, 4.
    EXPECT_EQ(sent[24], 0);
    EXPECT_EQ(sent[25], 4) << "the section opens with code 4, after the desktop sections";
}

// One copy fires until the other window draws its bullets; then a new match starts (R in the
// shooter's copy, with or without a fall that the other copy knows of) or the shooter's copy
// starts again. From the first datagram of the new match or the new copy that the other copy
// reads on, its window draws none of the old bullets, though they would still be in flight.
TEST(NewMatch, TheOldMatchsBulletsAreDrawnNoMoreFromTheNewMatchsFirstDatagram) {
    // R first sets the fall in both copies' counts; RBeforeTheFallIsKnown starts the new match
    // with no fall set in either; StartsAgain replaces the shooter's copy.
    enum class Event { R, RBeforeTheFallIsKnown, StartsAgain };
    struct Case {
        const char* name;
        bool serverShoots;
        Event event;
    } cases[] = {
        {"R in the server after the client's soldier fell", true, Event::R},
        {"R in the client after its soldier fell", false, Event::R},
        {"R in the server before the client heard of the fall", true, Event::RBeforeTheFallIsKnown},
        {"R in the client before the server heard of the fall", false,
         Event::RBeforeTheFallIsKnown},
        {"a new server", true, Event::StartsAgain},
        {"a new client on the same port", false, Event::StartsAgain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair(Play::Network);
        pair.play(2000);
        (c.serverShoots ? pair.serverFiresEvery : pair.clientFiresEvery) = 20;
        // The copy that does not shoot, whose window is checked. The cast gives both branches of
        // the choice the common base pointer type.
        StepFixture* watcher =
            c.serverShoots ? static_cast<StepFixture*>(pair.client.get()) : pair.server.get();
        // A shot every 20 frames of 16 ms is one in 320 ms, so 400 ms are enough for a shot to be
        // fired and heard of.
        pair.play(400);
        ASSERT_TRUE(watcher->bullet2Visible) << "the other window draws the shooter's bullets";
        // No shots from here on: a bullet seen later must be one of the old match, since the new
        // one has none.
        pair.serverFiresEvery = pair.clientFiresEvery = 0;
        if (c.event == Event::R) {
            // The client's soldier falls, as both copies count it.
            pair.server->player2.health = 0;
            pair.client->player1.health = 0;
            pair.play(200);
        }
        // A reference, since the list grows while the pair plays; a copy would stay at its present
        // size and the loop below would never see a new datagram.
        const std::vector<Bytes>& shooterSent =
            c.serverShoots ? pair.sentByServer : pair.sentByClient;
        const std::size_t sentBefore = shooterSent.size();
        switch (c.event) {
        case Event::R:
        case Event::RBeforeTheFallIsKnown:
            if (c.serverShoots)
                startNewMatch(pair.server->field(), pair.server->session);
            else
                startNewMatch(pair.client->field(), pair.client->session);
            break;
        case Event::StartsAgain:
            // The new client comes back on the old one's port, so the port cannot tell the server
            // that this is another copy.
            if (c.serverShoots)
                pair.restartServer();
            else
                pair.restartClient(pair.portOfClient);
            watcher =
                c.serverShoots ? static_cast<StepFixture*>(pair.client.get()) : pair.server.get();
            break;
        }
        const Pair::Copy& watcherCopy = c.serverShoots ? pair.clientCopy : pair.serverCopy;
        bool read = false;
        // Both values are taken before the half frame is played. A datagram counts as read once it
        // had been sent before this half and the watcher made a frame within it; one sent during
        // the half may have come after that frame. Once set, read stays set, so each later half is
        // checked too.
        for (int half = 0; half < 40; ++half) {
            const int frames = watcherCopy.frames;
            const bool onItsWay = shooterSent.size() > sentBefore;
            pair.play(Pair::frameMs / 2);
            read = read || (onItsWay && watcherCopy.frames > frames);
            if (read) {
                EXPECT_FALSE(watcher->bullet2Visible) << "half frame " << half;
            }
        }
        // Without this, a run in which no datagram got through would pass with nothing checked.
        EXPECT_TRUE(read);
    }
}

} // namespace

namespace {

// The first two rows meet every condition, with either soldier down; the others each fail at least
// one.
TEST(NewMatch, RStartsANewMatchOnlyWhileASoldierLiesAndTheOtherCopyPlaysAcrossTheNetwork) {
    struct Case {
        const char* name;
        bool restart, pointerInside, weFell, theyFell, peerSpeaksNetPlay, present, wanted;
    } cases[] = {
        {"our soldier fell", true, true, true, false, true, true, true},
        {"theirs fell", true, true, false, true, true, true, true},
        {"nobody fell", true, true, false, false, true, true, false},
        {"R not pressed", false, true, true, false, true, true, false},
        {"the pointer outside the window", true, false, true, false, true, true, false},
        {"a copy started without arguments", true, true, true, false, false, true, false},
        {"the other copy was started without arguments", true, true, true, false, false, true,
         false},
        {"alone: the other player has left", true, true, true, false, true, false, false},
        {"alone: nobody came yet", true, true, false, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameInput input;
        input.restart = c.restart;
        input.fieldSize = {500, 500};
        // The field is 500 by 500, so x -10 lies just past its left edge.
        input.mouse = c.pointerInside ? sf::Vector2f(100, 100) : sf::Vector2f(-10, 100);
        Player player1, player2;
        player1.dead = c.weFell;
        player2.dead = c.theyFell;
        Session session;
        session.other.speaksNetPlay = c.peerSpeaksNetPlay; // never, started without arguments
        // Heard at 0, the other copy is present; lapsing at exactly silenceMs makes it absent, the
        // same limit at which a silent soldier leaves the field.
        session.other.hear(Arrival::SameCopy, 0);
        if (!c.present)
            session.other.lapse(silenceMs);
        EXPECT_EQ(newMatchWanted(input, player1, player2, session), c.wanted);
        // The hint asks neither for R nor for the pointer: in the row "R not pressed" no match is
        // wanted, yet the hint shows.
        EXPECT_EQ(showsNextMatchHint(player1, player2, session),
                  (c.weFell || c.theyFell) && c.peerSpeaksNetPlay && c.present);
    }
}

} // namespace
