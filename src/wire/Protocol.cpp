/*
 * Writes and reads the sections of game datagrams. The writers append one section or record at a
 * time, so the caller sets the order; the two read functions take a received, still unread packet.
 * Each first looks for the network-play tail on a copy, then reads the other sections from the
 * packet itself through a Reader. A section that is cut short or out of place leaves its optional
 * field empty instead of raising an error, and once a packet has failed, the reads after it fail
 * too.
 */
#include "wire/Protocol.hpp"

#include <cmath>

namespace {

// Reads fields from the front of a packet and keeps count of what it consumed, so that a
// bullet count can be checked against the bytes that are really there.
class Reader {
public:
    explicit Reader(sf::Packet& datagram) : packet(datagram) {}

    // Counts sizeof(T), which matches the wire only for types of fixed size: 2 for sf::Int16, 4
    // for sf::Int32 and float. A string would put consumed out of step. Once one read fails, the
    // packet stays failed and later reads return false.
    template <typename T> bool read(T& value) {
        packet >> value;
        if (!packet)
            return false;
        consumed += sizeof(T);
        return true;
    }

    std::size_t remaining() const { return packet ? packet.getDataSize() - consumed : 0; }

private:
    sf::Packet& packet;
    std::size_t consumed = 0;
};

constexpr std::size_t clientBulletRecordSize = 12;

bool finite(float a, float b, float c) {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
}

// All three floats are read before they are checked, so a record with a NaN still uses up its 12
// bytes and the next one starts in the right place.
std::optional<BulletReport> readBulletRecord(Reader& in) {
    float x = 0, y = 0, rotation = 0;
    if (in.read(x) && in.read(y) && in.read(rotation) && finite(x, y, rotation))
        return BulletReport{{x, y}, rotation};
    return std::nullopt;
}

// Floats are skipped as sf::Int32 too, since both take four bytes.
bool skipWords(Reader& in, std::size_t words) {
    sf::Int32 word = 0;
    for (std::size_t i = 0; i < words; ++i)
        if (!in.read(word))
            return false;
    return true;
}

// The sections of network play at the end of a datagram.
struct Tail {
    std::optional<NetPlayReport> netPlay;
    std::optional<BulletClockReport> bulletClock;
};

// Fills netPlay only when all four of its fields arrived, and looks for the bullet clock only
// after that; a missing or cut clock leaves netPlay in place.
Tail readTail(Reader& in) {
    Tail tail;
    NetPlayReport report;
    if (!in.read(report.match) || !in.read(report.sentAt) || !in.read(report.echo) ||
        !in.read(report.heldFor))
        return tail;
    tail.netPlay = report;
    sf::Int16 code = 0;
    BulletClockReport clock;
    if (in.read(code) && code == BulletClock && in.read(clock.movedAt) &&
        in.read(clock.frameMicros))
        tail.bulletClock = clock;
    return tail;
}

// The network-play sections stand after all of a datagram's other sections. They are found by
// walking a copy of the datagram by the known lengths of those sections, apart from the
// readers above, which read only what they apply.
Tail findClientTail(const sf::Packet& packet) {
    sf::Packet copy;
    copy.append(packet.getData(), packet.getDataSize());
    Reader in(copy);
    sf::Int16 code = 0;
    sf::Int32 count = 0;
    if (!in.read(code) || code != PlayerPos || !skipWords(in, 4))
        return {};
    // The size is compared before the walk, so a huge count ends here rather than in a long loop:
    // a count of 3 needs 36 bytes left. The last read takes the code of whatever follows the
    // bullets.
    if (!in.read(code) || code != BulletPos || !in.read(count) || count < 0 ||
        in.remaining() < static_cast<std::size_t>(count) * clientBulletRecordSize ||
        !skipWords(in, 3 * static_cast<std::size_t>(count)) || !in.read(code))
        return {};
    if (code == TimeSync && (!skipWords(in, 1) || !in.read(code)))
        return {};
    return code == NetPlay ? readTail(in) : Tail{};
}

Tail findServerTail(const sf::Packet& packet) {
    sf::Packet copy;
    copy.append(packet.getData(), packet.getDataSize());
    Reader in(copy);
    sf::Int16 code = 0;
    if (!in.read(code))
        return {};
    if (code == TimeSync && (!skipWords(in, 2) || !in.read(code)))
        return {};
    // Five words: server time, x, y, rotation and health.
    if (code != PlayerPos || !skipWords(in, 5) || !in.read(code))
        return {};
    // Bullet sections carry no count in this direction, so the walk takes four words for each
    // until another code turns up; a datagram that ends first has no tail.
    while (code == BulletPos)
        if (!skipWords(in, 4) || !in.read(code))
            return {};
    return code == NetPlay ? readTail(in) : Tail{};
}

} // namespace

void writeNetPlay(sf::Packet& packet, const NetPlayReport& report) {
    packet << sf::Int16(NetPlay) << report.match << report.sentAt << report.echo << report.heldFor;
}

void writeBulletClock(sf::Packet& packet, const BulletClockReport& report) {
    packet << sf::Int16(BulletClock) << report.movedAt << report.frameMicros;
}

void writeClientSoldier(sf::Packet& packet, sf::Vector2f position, float rotation,
                        sf::Int32 enemyHealth) {
    packet << sf::Int16(PlayerPos) << position.x << position.y << rotation << enemyHealth;
}

void writeClientBulletCount(sf::Packet& packet, sf::Int32 count) {
    packet << sf::Int16(BulletPos) << count;
}

void writeClientBullet(sf::Packet& packet, sf::Vector2f position, float rotation) {
    packet << position.x << position.y << rotation;
}

void writeTimeRequest(sf::Packet& packet, sf::Int32 clientTime) {
    packet << sf::Int16(TimeSync) << clientTime;
}

void writeTimeReply(sf::Packet& packet, sf::Int32 clientTime, sf::Int32 serverTime) {
    packet << sf::Int16(TimeSync) << clientTime << serverTime;
}

void writeServerSoldier(sf::Packet& packet, sf::Int32 serverTime, sf::Vector2f position,
                        float rotation, sf::Int32 enemyHealth) {
    packet << sf::Int16(PlayerPos) << serverTime << position.x << position.y << rotation
           << enemyHealth;
}

void writeServerBullet(sf::Packet& packet, sf::Int32 serverTime, sf::Vector2f position,
                       float rotation) {
    packet << sf::Int16(BulletPos) << serverTime << position.x << position.y << rotation;
}

ClientDatagram readClientDatagram(sf::Packet& packet) {
    ClientDatagram datagram;
    const Tail tail = findClientTail(packet);
    datagram.netPlay = tail.netPlay;
    datagram.bulletClock = tail.bulletClock;
    Reader in(packet);
    sf::Int16 code = 0;

    if (in.read(code) && code == PlayerPos) {
        float x = 0, y = 0, rotation = 0;
        sf::Int32 health = 0;
        // finite comes last, so a bad float drops the soldier but leaves the packet at the bullet
        // section.
        if (in.read(x) && in.read(y) && in.read(rotation) && in.read(health) &&
            finite(x, y, rotation))
            datagram.soldier = SoldierReport{{x, y}, rotation, health};
    }

    // The bullet section is read at its place whatever the first section was.
    sf::Int32 count = 0;
    if (in.read(code) && in.read(count) && code == BulletPos && count >= 0) {
        // Only the first bullet is shown, but the section counts only when all of it arrived.
        if (in.remaining() < static_cast<std::size_t>(count) * clientBulletRecordSize)
            return datagram;
        datagram.bulletCount = count;
        for (sf::Int32 i = 0; i < count; ++i) {
            const std::optional<BulletReport> record = readBulletRecord(in);
            // A first record that is not finite leaves firstBullet empty, which keeps every later
            // record out of bullets. With three records and only the second bad, bullets gets two
            // while bulletCount stays 3.
            if (i == 0)
                datagram.firstBullet = record;
            if (record && datagram.firstBullet)
                datagram.bullets.push_back(*record);
        }
    }

    sf::Int32 clientTime = 0;
    if (in.read(code) && code == TimeSync && in.read(clientTime))
        datagram.requestTime = clientTime;
    return datagram;
}

ServerDatagram readServerDatagram(sf::Packet& packet, bool pastReply) {
    ServerDatagram datagram;
    const Tail tail = findServerTail(packet);
    datagram.netPlay = tail.netPlay;
    datagram.bulletClock = tail.bulletClock;
    Reader in(packet);
    sf::Int16 code = 0;
    sf::Int32 serverTime = 0;

    if (in.read(code)) {
        if (code == TimeSync) {
            sf::Int32 clientTime = 0;
            if (in.read(clientTime) && in.read(serverTime))
                datagram.reply = TimeReply{clientTime, serverTime};
            sf::Int16 next = 0;
            // Without pastReply the code stays TimeSync, so the soldier is passed over, and the
            // bullet step below meets the soldier's code and takes nothing either.
            if (pastReply && datagram.reply && in.read(next))
                code = next; // the soldier's section follows the reply
        }
        if (code == PlayerPos) {
            float x = 0, y = 0, rotation = 0;
            sf::Int32 health = 0;
            if (in.read(serverTime) && in.read(x) && in.read(y) && in.read(rotation) &&
                in.read(health) && finite(x, y, rotation)) {
                datagram.soldier = SoldierReport{{x, y}, rotation, health};
                datagram.soldierTime = serverTime;
            }
        }
    }

    if (in.read(code) && code == BulletPos && in.read(serverTime)) {
        datagram.firstBullet = readBulletRecord(in);
        // Set even when the record was not finite and firstBullet is empty.
        datagram.bulletTime = serverTime;
    }
    // The later bullet sections, each whole, finite and with the first one's stamp.
    if (datagram.firstBullet) {
        datagram.bullets.push_back(*datagram.firstBullet);
        sf::Int32 time = 0;
        // serverTime now holds the first bullet's stamp. Another code or stamp ends the loop,
        // while a record that is not finite is only left out.
        while (in.read(code) && code == BulletPos && in.read(time) && time == serverTime)
            if (const std::optional<BulletReport> record = readBulletRecord(in))
                datagram.bullets.push_back(*record);
    }
    return datagram;
}
