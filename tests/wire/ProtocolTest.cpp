/*
 * Checks the datagram format from both ends: the write functions against expected bytes and sizes,
 * and the readers against packets built by those functions or by hand with Wire. A section opens
 * with a 16-bit code. The client sends one bullet section with a count and its records, while each
 * server bullet is a section of its own with a time stamp. The readers return an optional for each
 * kind of section, and one that is cut short or holds a non-finite number stays empty instead of
 * being partly filled.
 */
#include "wire/Protocol.hpp"
#include "support/FakeNet.hpp"

#include <SFML/System/Vector3.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A client bullet section: x, y and rotation of each bullet.
void writeBullets(sf::Packet& packet, std::initializer_list<sf::Vector3f> bullets) {
    // The count must equal the number of records written after it, because the reader sets it
    // against the bytes that arrived.
    writeClientBulletCount(packet, static_cast<sf::Int32>(bullets.size()));
    for (sf::Vector3f b : bullets)
        writeClientBullet(packet, {b.x, b.y}, b.z);
}

TEST(Protocol, ClientDatagramMatchesTheDocumentedBytes) {
    sf::Packet packet;
    writeClientSoldier(packet, {250, 250}, 90, 500);
    writeBullets(packet, {});
    // Integers go high byte first and floats low byte first: health 500 is 00 00 01 F4, while
    // 250.0f, whose bits are 0x437A0000, is 00 00 7A 43. The soldier takes 2 + 3 * 4 + 4 = 18
    // bytes, and the empty bullet section still sends its code and a zero count, 6 more.
    const Bytes expected = {0x00, 0x01, 0x00, 0x00, 0x7A, 0x43, 0x00, 0x00, 0x7A, 0x43, 0x00, 0x00,
                            0xB4, 0x42, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(bytesOf(packet), expected);
}

TEST(Protocol, DatagramSizesFollowTheBulletCount) {
    // A client datagram is 18 bytes of soldier, 6 of bullet header and 12 per bullet: 60 bytes for
    // three. A server soldier is 22 bytes with its stamp, and each bullet 18, as it repeats code
    // and stamp: 76 bytes for three.
    for (std::size_t n : {0u, 1u, 3u, 30u}) {
        SCOPED_TRACE(n);
        sf::Packet client;
        writeClientSoldier(client, {1, 2}, 3, 4);
        writeClientBulletCount(client, static_cast<sf::Int32>(n));
        for (std::size_t i = 0; i < n; ++i)
            writeClientBullet(client, {1, 2}, 3);
        EXPECT_EQ(client.getDataSize(), 24 + 12 * n);
        // The request is appended to the same packet, adding a 2-byte code and a 4-byte time to
        // the size just checked.
        writeTimeRequest(client, 3000);
        EXPECT_EQ(client.getDataSize(), 30 + 12 * n);

        sf::Packet server, withReply;
        // The reply comes before the soldier and adds 10 bytes: its code and two times.
        writeTimeReply(withReply, 3000, 5000);
        for (sf::Packet* packet : {&server, &withReply}) {
            writeServerSoldier(*packet, 5000, {1, 2}, 3, 4);
            for (std::size_t i = 0; i < n; ++i)
                writeServerBullet(*packet, 5000, {1, 2}, 3);
        }
        EXPECT_EQ(server.getDataSize(), 22 + 18 * n);
        EXPECT_EQ(withReply.getDataSize(), 32 + 18 * n);
    }
}

TEST(Protocol, ClientDatagramReadsBackBitForBit) {
    // This is the float just above 1/3, one bit away from it, so any rounding or trip through
    // short decimal text would change it.
    const float awkward = std::nextafter(1.0f / 3.0f, 1.0f);
    sf::Packet packet;
    writeClientSoldier(packet, {awkward, -0.0f}, 359.99997f, -2147483647 - 1);
    // 1e-38f is below the smallest normal float, so it also shows that tiny values are not flushed
    // to zero. The other two bullets differ from the first, so that a reader keeping the last one
    // would be noticed.
    writeBullets(packet, {{1e-38f, 7.25f, 90}, {9, 9, 9}, {8, 8, 8}});
    writeTimeRequest(packet, 2147483647);

    const ClientDatagram datagram = readClientDatagram(packet);
    // The checks below read through these optionals, so the test has to stop here if one is empty.
    ASSERT_TRUE(datagram.soldier && datagram.firstBullet && datagram.requestTime);
    EXPECT_EQ(std::memcmp(&datagram.soldier->position.x, &awkward, 4), 0);
    // -0.0f equals 0.0f in a comparison; only the sign bit tells whether it survived.
    EXPECT_TRUE(std::signbit(datagram.soldier->position.y));
    EXPECT_EQ(datagram.soldier->rotation, 359.99997f);
    EXPECT_EQ(datagram.soldier->health, -2147483647 - 1);
    EXPECT_EQ(datagram.firstBullet->position, sf::Vector2f(1e-38f, 7.25f));
    EXPECT_EQ(datagram.firstBullet->rotation, 90);
    EXPECT_EQ(*datagram.requestTime, 2147483647);
}

// The soldier and bullet behind the reply are whole and valid, yet they are not reported: a reply
// ends the reading of a server datagram.
TEST(Protocol, ServerDatagramWithAReplyYieldsOnlyTheReply) {
    sf::Packet packet;
    writeTimeReply(packet, 3000, 5000);
    writeServerSoldier(packet, 5000, {1, 2}, 3, 4);
    writeServerBullet(packet, 5000, {5, 6}, 7);
    const ServerDatagram datagram = readServerDatagram(packet);
    ASSERT_TRUE(datagram.reply);
    EXPECT_EQ(datagram.reply->clientTime, 3000);
    EXPECT_EQ(datagram.reply->serverTime, 5000);
    EXPECT_FALSE(datagram.soldier);
    EXPECT_FALSE(datagram.firstBullet);
}

TEST(Protocol, ServerDatagramYieldsTheSoldierAndOnlyTheFirstBullet) {
    sf::Packet packet;
    writeServerSoldier(packet, 1234, {10, 20}, 45, 450);
    writeServerBullet(packet, 1234, {5, 6}, 7);
    writeServerBullet(packet, 1234, {8, 9}, 10);
    const ServerDatagram datagram = readServerDatagram(packet);
    ASSERT_TRUE(datagram.soldier && datagram.firstBullet);
    EXPECT_FALSE(datagram.reply);
    // Soldier and bullet each keep the stamp of their own section, as the format carries one in
    // both.
    EXPECT_EQ(datagram.soldierTime, 1234);
    EXPECT_EQ(datagram.soldier->position, sf::Vector2f(10, 20));
    EXPECT_EQ(datagram.soldier->rotation, 45);
    EXPECT_EQ(datagram.soldier->health, 450);
    EXPECT_EQ(datagram.bulletTime, 1234);
    EXPECT_EQ(datagram.firstBullet->position, sf::Vector2f(5, 6));
}

// Network play draws every bullet of a datagram: the readers keep them all, in order, but only
// records that arrived whole and finite, and (from the server) with the datagram's stamp.
TEST(Protocol, ReadersKeepEveryWholeBulletForNetworkPlay) {
    const float bad = std::numeric_limits<float>::quiet_NaN();
    // The two directions lose bullets differently. The client's count covers the whole section:
    // with a count of 2, 24 bytes are needed, so a last record cut to 8 bytes loses both bullets.
    // A server bullet stands alone, so a cut one costs only itself. A client's bad record is
    // skipped in the middle, but as the first it empties the list. On the server side the stamp 78
    // ends the reading, and the later bullet stamped 77 is not taken up again.
    struct Case {
        const char* name;
        Bytes bytes;
        bool fromServer;
        std::vector<sf::Vector2f> bullets;
    } cases[] = {
        {"client, three bullets",
         Wire()
             .i16(1)
             .f32(1)
             .f32(2)
             .f32(3)
             .i32(4)
             .i16(2)
             .i32(3)
             .f32(10)
             .f32(11)
             .f32(0)
             .f32(20)
             .f32(21)
             .f32(0)
             .f32(30)
             .f32(31)
             .f32(0)
             .bytes,
         false,
         {{10, 11}, {20, 21}, {30, 31}}},
        {"client, the second not finite",
         Wire()
             .i16(1)
             .f32(1)
             .f32(2)
             .f32(3)
             .i32(4)
             .i16(2)
             .i32(3)
             .f32(10)
             .f32(11)
             .f32(0)
             .f32(bad)
             .f32(21)
             .f32(0)
             .f32(30)
             .f32(31)
             .f32(0)
             .bytes,
         false,
         {{10, 11}, {30, 31}}},
        {"client, the first not finite",
         Wire()
             .i16(1)
             .f32(1)
             .f32(2)
             .f32(3)
             .i32(4)
             .i16(2)
             .i32(2)
             .f32(bad)
             .f32(11)
             .f32(0)
             .f32(20)
             .f32(21)
             .f32(0)
             .bytes,
         false,
         {}},
        {"client, the last cut",
         Wire()
             .i16(1)
             .f32(1)
             .f32(2)
             .f32(3)
             .i32(4)
             .i16(2)
             .i32(2)
             .f32(10)
             .f32(11)
             .f32(0)
             .f32(20)
             .f32(21)
             .bytes,
         false,
         {}},
        {"server, three bullets",
         Wire()
             .i16(1)
             .i32(77)
             .f32(1)
             .f32(2)
             .f32(3)
             .i32(4)
             .i16(2)
             .i32(77)
             .f32(10)
             .f32(11)
             .f32(0)
             .i16(2)
             .i32(77)
             .f32(20)
             .f32(21)
             .f32(0)
             .i16(2)
             .i32(77)
             .f32(30)
             .f32(31)
             .f32(0)
             .bytes,
         true,
         {{10, 11}, {20, 21}, {30, 31}}},
        {"server, the last cut",
         Wire()
             .i16(1)
             .i32(77)
             .f32(1)
             .f32(2)
             .f32(3)
             .i32(4)
             .i16(2)
             .i32(77)
             .f32(10)
             .f32(11)
             .f32(0)
             .i16(2)
             .i32(77)
             .f32(20)
             .f32(21)
             .bytes,
         true,
         {{10, 11}}},
        {"server, another stamp ends them",
         Wire()
             .i16(1)
             .i32(77)
             .f32(1)
             .f32(2)
             .f32(3)
             .i32(4)
             .i16(2)
             .i32(77)
             .f32(10)
             .f32(11)
             .f32(0)
             .i16(2)
             .i32(78)
             .f32(20)
             .f32(21)
             .f32(0)
             .i16(2)
             .i32(77)
             .f32(30)
             .f32(31)
             .f32(0)
             .bytes,
         true,
         {{10, 11}}},
        {"server, a reply hides them",
         Wire()
             .i16(3)
             .i32(1)
             .i32(77)
             .i16(1)
             .i32(77)
             .f32(1)
             .f32(2)
             .f32(3)
             .i32(4)
             .i16(2)
             .i32(77)
             .f32(10)
             .f32(11)
             .f32(0)
             .bytes,
         true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The packet is a named variable because reading moves its position, so each row needs a
        // fresh one.
        sf::Packet packet = packetOf(c.bytes);
        std::vector<BulletReport> read;
        if (c.fromServer)
            read = readServerDatagram(packet).bullets;
        else
            read = readClientDatagram(packet).bullets;
        // Comparing whole lists of positions checks the number of bullets and their order
        // together.
        std::vector<sf::Vector2f> places;
        for (const BulletReport& bullet : read)
            places.push_back(bullet.position);
        EXPECT_EQ(places, c.bullets);
    }
}

// Network play's bullet clock is read right after a whole NetPlay section, in either direction,
// and nowhere else.
TEST(Protocol, TheBulletClockFollowsTheNetPlaySection) {
    // The client's start ends with an empty bullet section, since its NetPlay section comes after
    // the bullets; the server's start goes straight from the soldier to NetPlay.
    auto client = [] { return Wire().i16(1).f32(1).f32(2).f32(3).i32(4).i16(2).i32(0); };
    auto server = [] { return Wire().i16(1).i32(77).f32(1).f32(2).f32(3).i32(4); };
    // The Wire is taken by value, so each row extends its own copy. The section is the code 4 and
    // four integers, 18 bytes in all.
    auto netPlay = [](Wire w) { return w.i16(4).i32(1).i32(2).i32(3).i32(-1); };
    // The clock section is the code 6 and two integers. The cut row has only 6 of the 8 bytes that
    // must follow the code, so no clock is reported, while the NetPlay section before it still
    // counts. A time request may stand between the bullets and NetPlay without disturbing either.
    struct Case {
        const char* name;
        Bytes bytes;
        bool fromServer;
        bool netPlay;
        std::optional<BulletClockReport> clock;
    } cases[] = {
        {"client", netPlay(client()).i16(6).i32(-5000).i32(16750).bytes, false, true,
         BulletClockReport{-5000, 16750}},
        {"server", netPlay(server()).i16(6).i32(90000).i32(16667).bytes, true, true,
         BulletClockReport{90000, 16667}},
        {"client, with a request before",
         netPlay(client().i16(3).i32(9)).i16(6).i32(1).i32(2).bytes, false, true,
         BulletClockReport{1, 2}},
        {"client, without it", netPlay(client()).bytes, false, true, std::nullopt},
        {"server, cut short", netPlay(server()).i16(6).i32(1).i16(0).bytes, true, true,
         std::nullopt},
        {"server, another section after NetPlay", netPlay(server()).i16(5).i32(1).i32(2).bytes,
         true, true, std::nullopt},
        {"server, without NetPlay", server().i16(6).i32(1).i32(2).bytes, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sf::Packet packet = packetOf(c.bytes);
        // Both directions are copied into the same two optionals, so one set of checks serves
        // client and server rows.
        std::optional<NetPlayReport> netPlayRead;
        std::optional<BulletClockReport> clock;
        if (c.fromServer) {
            const ServerDatagram d = readServerDatagram(packet);
            netPlayRead = d.netPlay;
            clock = d.bulletClock;
        } else {
            const ClientDatagram d = readClientDatagram(packet);
            netPlayRead = d.netPlay;
            clock = d.bulletClock;
        }
        EXPECT_EQ(netPlayRead.has_value(), c.netPlay);
        // This stops the test on a mismatch, because the checks below read the expected clock
        // whenever one was found.
        ASSERT_EQ(clock.has_value(), c.clock.has_value());
        if (clock) {
            EXPECT_EQ(clock->movedAt, c.clock->movedAt);
            EXPECT_EQ(clock->frameMicros, c.clock->frameMicros);
        }
    }
    // The writer's bytes are the section as laid out.
    sf::Packet written;
    // Four different bytes in the first number would show a wrong byte order, and -2 shows that
    // the sign is kept.
    writeBulletClock(written, {0x01020304, -2});
    EXPECT_EQ(bytesOf(written), Wire().i16(6).i32(0x01020304).i32(-2).bytes);
}

// Every prefix of a valid datagram yields exactly the sections that fit in it whole.
TEST(Protocol, CutDatagramsNeverApplyPartOfASection) {
    // The full datagram is 18 bytes of soldier, 30 of bullets (code, count and two records) and 6
    // of request, 54 in all.
    const Bytes client = Wire()
                             .i16(1)
                             .f32(1)
                             .f32(2)
                             .f32(3)
                             .i32(4)
                             .i16(2)
                             .i32(2)
                             .f32(5)
                             .f32(6)
                             .f32(7)
                             .f32(8)
                             .f32(9)
                             .f32(10)
                             .i16(3)
                             .i32(3000)
                             .bytes;
    // Length 0 is included, so an empty packet must give an empty datagram, and the last turn
    // covers the whole one.
    for (std::size_t length = 0; length <= client.size(); ++length) {
        SCOPED_TRACE(length);
        sf::Packet packet =
            packetOf(Bytes(client.begin(), client.begin() + static_cast<std::ptrdiff_t>(length)));
        const ClientDatagram datagram = readClientDatagram(packet);
        EXPECT_EQ(datagram.soldier.has_value(), length >= 18);
        // At 36 bytes the first record is already complete, but the count promises two, so no
        // bullet is reported until byte 48.
        EXPECT_EQ(datagram.firstBullet.has_value(), length >= 18 + 6 + 24);
        EXPECT_EQ(datagram.requestTime.has_value(), length == client.size());
    }

    // The soldier takes 22 bytes and the single bullet 18, so the bullet appears only at the full
    // length of 40.
    const Bytes server =
        Wire().i16(1).i32(77).f32(1).f32(2).f32(3).i32(4).i16(2).i32(77).f32(5).f32(6).f32(7).bytes;
    for (std::size_t length = 0; length <= server.size(); ++length) {
        SCOPED_TRACE(length);
        sf::Packet packet =
            packetOf(Bytes(server.begin(), server.begin() + static_cast<std::ptrdiff_t>(length)));
        const ServerDatagram datagram = readServerDatagram(packet);
        EXPECT_EQ(datagram.soldier.has_value(), length >= 22);
        EXPECT_EQ(datagram.firstBullet.has_value(), length == server.size());
    }

    const Bytes reply = Wire().i16(3).i32(3000).i32(5000).bytes;
    for (std::size_t length = 0; length <= reply.size(); ++length) {
        sf::Packet packet =
            packetOf(Bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(length)));
        // At 6 bytes the client's time is complete and the server's is missing; half a reply must
        // not be reported.
        EXPECT_EQ(readServerDatagram(packet).reply.has_value(), length == reply.size());
    }
}

TEST(Protocol, NonFiniteFloatsDropTheirSection) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Infinity equals itself, so a check that only looks for NaN would let it through; both signs
    // are tried as well.
    for (float bad : {nan, inf, -inf}) {
        sf::Packet client = packetOf(Wire()
                                         .i16(1)
                                         .f32(1)
                                         .f32(bad)
                                         .f32(3)
                                         .i32(4)
                                         .i16(2)
                                         .i32(1)
                                         .f32(5)
                                         .f32(6)
                                         .f32(7)
                                         .i16(3)
                                         .i32(99)
                                         .bytes);
        // The refused soldier still uses up its 18 bytes. Without that, the reader would look for
        // the next code inside the soldier's floats and miss the bullet and the request.
        const ClientDatagram fromClient = readClientDatagram(client);
        EXPECT_FALSE(fromClient.soldier);
        EXPECT_TRUE(fromClient.firstBullet) << "the next section is still read";
        EXPECT_TRUE(fromClient.requestTime);

        // Here the position is good and only the rotation is bad, which is enough to drop the
        // record.
        sf::Packet clientBullet = packetOf(
            Wire().i16(1).f32(1).f32(2).f32(3).i32(4).i16(2).i32(1).f32(5).f32(6).f32(bad).bytes);
        EXPECT_FALSE(readClientDatagram(clientBullet).firstBullet);

        sf::Packet server = packetOf(Wire()
                                         .i16(1)
                                         .i32(5)
                                         .f32(bad)
                                         .f32(2)
                                         .f32(3)
                                         .i32(4)
                                         .i16(2)
                                         .i32(5)
                                         .f32(bad)
                                         .f32(6)
                                         .f32(7)
                                         .bytes);
        // Both sections carry a bad x, and each must be refused.
        const ServerDatagram fromServer = readServerDatagram(server);
        EXPECT_FALSE(fromServer.soldier);
        EXPECT_FALSE(fromServer.firstBullet);
    }
}

TEST(Protocol, BulletCountsAreCheckedAgainstTheBytesThatArrived) {
    // The highest count times 12 bytes does not fit in 32 bits, so the check must not be fooled by
    // a wrapped product. A count of 2 with one record needs 24 bytes but finds 18, the request
    // included; the section is refused and the request is not read either. A negative count acts
    // like zero, and the request right after it is found. Unknown codes yield nothing, and bytes
    // after the request do not spoil what was read.
    struct Case {
        const char* name;
        Bytes bytes;
        bool bullet, request;
    } cases[] = {
        {"huge count, no records",
         Wire().i16(1).f32(1).f32(2).f32(3).i32(4).i16(2).i32(2147483647).bytes, false, false},
        {"count above the records",
         Wire()
             .i16(1)
             .f32(1)
             .f32(2)
             .f32(3)
             .i32(4)
             .i16(2)
             .i32(2)
             .f32(5)
             .f32(6)
             .f32(7)
             .i16(3)
             .i32(9)
             .bytes,
         false, false},
        {"negative count then a request",
         Wire().i16(1).f32(1).f32(2).f32(3).i32(4).i16(2).i32(-5).i16(3).i32(9).bytes, false, true},
        {"zero count then a request",
         Wire().i16(1).f32(1).f32(2).f32(3).i32(4).i16(2).i32(0).i16(3).i32(9).bytes, false, true},
        {"unknown codes", Wire().i16(7).i16(9).i32(1).i16(-1).i32(2).bytes, false, false},
        {"trailing bytes after a full datagram",
         Wire()
             .i16(1)
             .f32(1)
             .f32(2)
             .f32(3)
             .i32(4)
             .i16(2)
             .i32(1)
             .f32(5)
             .f32(6)
             .f32(7)
             .i16(3)
             .i32(9)
             .i32(123456)
             .bytes,
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sf::Packet packet = packetOf(c.bytes);
        const ClientDatagram datagram = readClientDatagram(packet);
        EXPECT_EQ(datagram.firstBullet.has_value(), c.bullet);
        EXPECT_EQ(datagram.requestTime.has_value(), c.request);
    }
}

} // namespace
