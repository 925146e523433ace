#pragma once

#include <SFML/Network/Packet.hpp>
#include <SFML/System/Vector2.hpp>

#include <optional>
#include <vector>

// Every datagram is a run of sections, each opened by a PosType code. Integers travel in
// network byte order, floats as the sender's four bytes (sf::Packet's encodings). There is no
// header, length or checksum.
//
// Client -> server, 24 + 12n bytes (30 + 12n with a request):
//   PlayerPos  code 1 | x f32 | y f32 | rotation f32 | health of the server's soldier i32
//   BulletPos  code 2 | n i32 | n x (x f32 | y f32 | rotation f32)
//   TimeSync   code 3 | client time i32                            (request, every 3 s)
//
// Server -> client, 22 + 18m bytes (32 + 18m with a reply):
//   TimeSync   code 3 | client time i32 | server time i32          (reply, first)
//   PlayerPos  code 1 | server time i32 | x f32 | y f32 | rotation f32 | health i32
//   BulletPos  code 2 | server time i32 | x f32 | y f32 | rotation f32   (one per bullet)
//
// Health is always the sender's count for the receiver's own soldier. Times are milliseconds
// of the sender's game clock; every section of one server datagram carries the same stamp.
//
// Network play adds one section after all of these, in both directions, which a copy started
// without arguments reads past (its readers stop before it), 18 bytes:
//   NetPlay    code 4 | match i32 | sent at i32 | echo i32 | held for i32
// match: the sender's match number; sent at: the sender's game clock when it built the
// datagram; echo: the newest `sent at` that the sender has from us, and how long it held it
// before it built this datagram (held for -1: nothing from us yet).
//
// Right after it, network play's bullet clock, 10 bytes:
//   BulletClock code 6 | moved at i32 | frame time i32
// moved at: the sender's game clock (ms) when it last moved its bullets, the moves that put
// the bullets of this datagram where they are; frame time: the sender's mean time from one
// frame to the next, in microseconds. A reader takes it only right after a whole NetPlay.
//
// A server hosting over the internet and its clients (--code) end every datagram with a code
// section after all of these (seal/Seal.hpp), which the readers above never reach:
//   hello      code 5 | kind 0 u8 | client nonce 16 bytes              (client, no salt yet)
//   challenge  code 5 | kind 1 u8 | salt 16 bytes | ticket 8 bytes | echo 16 bytes
//              (server, alone in its datagram: the answer to a datagram that proves nothing,
//              never longer than it; echo: the nonce of the hello or run it answers)
//   sealed     code 5 | kind 2 u8 | client nonce 16 bytes | number u64 | tag 32 bytes
//   code word  code 5 | kind 3 u8                                      (server, alone in its
//              datagram: the answer to a game datagram without a code section)
// The tag (HMAC-SHA-512-256 with the key of its direction) covers every byte before it; the
// number grows with every datagram of that direction and client run. A sealed client nonce
// begins with the ticket of the challenge that its run answers (window u32 | check 4 bytes),
// then a check of the salt it was sealed under (4 bytes), then 4 random bytes.
//
// Sealed links also send datagrams of their own that hold one path section and the sealed
// code section after it, 11 + 59 bytes, which never reach the steps:
//   Path       code 7 | kind u8 | token 8 bytes
// kind 0, a path challenge (server to an address its client's run spoke from that is not the
// proven one; token: random); kind 1, its answer (client, the token back); kind 2, a fresh
// ticket (server, to a run that proved the code under a ticket that is not fresh; token: the
// ticket).
enum PosType : sf::Int16 {
    PlayerPos = 1,
    BulletPos = 2,
    TimeSync = 3,
    NetPlay = 4,
    Code = 5,
    BulletClock = 6,
    Path = 7
};

void writeClientSoldier(sf::Packet& packet, sf::Vector2f position, float rotation,
                        sf::Int32 enemyHealth);
// The bullet section is the count, then that many records.
void writeClientBulletCount(sf::Packet& packet, sf::Int32 count);
void writeClientBullet(sf::Packet& packet, sf::Vector2f position, float rotation);
void writeTimeRequest(sf::Packet& packet, sf::Int32 clientTime);

void writeTimeReply(sf::Packet& packet, sf::Int32 clientTime, sf::Int32 serverTime);
void writeServerSoldier(sf::Packet& packet, sf::Int32 serverTime, sf::Vector2f position,
                        float rotation, sf::Int32 enemyHealth);
void writeServerBullet(sf::Packet& packet, sf::Int32 serverTime, sf::Vector2f position,
                       float rotation);

struct NetPlayReport {
    sf::Int32 match = 0;
    sf::Int32 sentAt = 0;
    sf::Int32 echo = 0;
    sf::Int32 heldFor = -1; // -1: no echo
};

void writeNetPlay(sf::Packet& packet, const NetPlayReport& report);

struct BulletClockReport {
    sf::Int32 movedAt = 0;     // the sender's clock, ms
    sf::Int32 frameMicros = 0; // the sender's mean frame time
};

void writeBulletClock(sf::Packet& packet, const BulletClockReport& report);

struct SoldierReport {
    sf::Vector2f position;
    float rotation = 0;
    sf::Int32 health = 0; // for the receiver's own soldier
};

struct BulletReport {
    sf::Vector2f position;
    float rotation = 0;
};

// What the server takes from a client's datagram. A section is present only when every one
// of its fields arrived and its floats are finite.
struct ClientDatagram {
    std::optional<SoldierReport> soldier;
    std::optional<sf::Int32> bulletCount; // of a bullet section whose records all arrived
    std::optional<BulletReport> firstBullet;
    // Every record of that section that is finite, while the first is (the first included);
    // network play draws them all.
    std::vector<BulletReport> bullets;
    std::optional<sf::Int32> requestTime;
    std::optional<NetPlayReport> netPlay;         // after every section above, all of them whole
    std::optional<BulletClockReport> bulletClock; // right after netPlay
};

struct TimeReply {
    sf::Int32 clientTime = 0;
    sf::Int32 serverTime = 0;
};

// What the client takes from a server's datagram: a reply or the soldier first, then the
// first bullet. A reply hides the rest of its datagram, unless it is read past the reply.
struct ServerDatagram {
    std::optional<TimeReply> reply;
    std::optional<SoldierReport> soldier;
    sf::Int32 soldierTime = 0;
    std::optional<BulletReport> firstBullet;
    sf::Int32 bulletTime = 0;
    // The first bullet and every later bullet section after it that is whole and finite and
    // carries its stamp; network play draws them all.
    std::vector<BulletReport> bullets;
    std::optional<NetPlayReport> netPlay;         // after every section above, all of them whole
    std::optional<BulletClockReport> bulletClock; // right after netPlay
};

ClientDatagram readClientDatagram(sf::Packet& packet);
// pastReply: after a reply, the soldier and the bullets that follow it are read too.
ServerDatagram readServerDatagram(sf::Packet& packet, bool pastReply = false);
