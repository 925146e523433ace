// What the real client step makes of any datagram from the server, checked against the
// layout read by offset: a reply only sets the clock; a soldier section moves and turns the
// other soldier (placed once it has been put somewhere) and sets our health; the first bullet
// section places the marker and a soldier section without one hides it; nothing non-finite ever
// reaches a sprite. A datagram's stamp first says whose it is: one off the server's track is not
// read until more confirm it, a new server's (confirmed) brings a fresh match before it is read,
// and a server silent for too long leaves the field. The client's state (samples, clock estimate,
// the server's newest stamp) carries over from input to input, as in a match.
#include "WireModel.hpp"
#include "support/ClientFixture.hpp"
#include "wire/ClockSync.hpp"

namespace {

bool finite(sf::Vector2f v) {
    return std::isfinite(v.x) && std::isfinite(v.y);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    static Client client;
    const ModelBytes in{data, size};

    const Session before = client.session;
    sf::Int32 health = client.player1.health;
    sf::Vector2f soldierAt = client.player2.getPosition();
    const sf::Vector2f markerAt = client.bullet2.getPosition();
    bool wasVisible = client.bullet2Visible;
    bool wasPlaced = client.player2.placed;
    bool wasSynchronised = client.other.clockSynchronised;
    const auto newest = [](const std::vector<sf::Int32>& times) {
        return times.empty() ? std::optional<sf::Int32>() : times.back();
    };
    std::optional<sf::Int32> lastSoldierStamp = newest(client.session.timeValues);
    std::optional<sf::Int32> lastBulletStamp = newest(client.session.timeValuesforBullet);

    client.clocks.game += 16;
    client.link.incoming.push_back({Bytes(data, data + size), 4444});
    client.frame(); // one desktop's step

    // The stamp that says whose datagram it is: the reply's server time, else the soldier's,
    // else the first bullet's.
    const sf::Int16 head = in.has(0, 2) ? in.i16(0) : 0;
    std::optional<sf::Int32> stamp;
    if (head == 3 && in.has(2, 8))
        stamp = in.i32(6);
    else if (head == 1 && in.has(2, 20) && in.finite3(6))
        stamp = in.i32(2);
    else if (head == 1 && in.has(22, 18) && in.i16(22) == 2 && in.finite3(28))
        stamp = in.i32(24);
    else if (head != 1 && head != 3 && in.has(2, 18) && in.i16(2) == 2 && in.finite3(8))
        stamp = in.i32(4);
    StampTrack track = before.other.stamps;
    const std::optional<StampTrack::Verdict> verdict =
        stamp ? std::optional(track.take(*stamp, client.clocks.game)) : std::nullopt;
    const bool read = verdict && *verdict != StampTrack::Verdict::Off;
    if (verdict == StampTrack::Verdict::NewCopy) {
        // A fresh match, then the datagram is read as the new server's first.
        health = fullHealth;
        wasPlaced = wasVisible = wasSynchronised = false;
        lastSoldierStamp = lastBulletStamp = std::nullopt;
        require(client.player2.health == fullHealth && client.bullets.empty());
    }
    if (!read) {
        require(client.player1.health == health && client.player2.getPosition() == soldierAt);
        require(client.bullet2.getPosition() == markerAt);
        require(client.other.clockSynchronised == wasSynchronised);
        if (client.left())
            require(!client.player2.placed && !client.bullet2Visible);
        else
            require(client.player2.placed == wasPlaced && client.bullet2Visible == wasVisible);
        return 0;
    }
    require(!client.left());

    // The first section decides what the rest can do. A section cut short ends the reading;
    // one with a non-finite value is passed over whole.
    std::size_t second = in.has(0, 2) ? 2 : size;
    bool soldierApplied = false;
    const sf::Int16 first = in.has(0, 2) ? in.i16(0) : 0;
    if (first == 3 && in.has(2, 8)) {
        require(client.other.clockSynchronised);
        require(client.other.serverTimeforClient ==
                serverTimeFromReply(in.i32(2), in.i32(6), client.clocks.game, client.clocks.game));
        second = 10;
    } else if (first == 1 && in.has(2, 20) && in.finite3(6)) {
        require(client.player1.health == in.i32(18));
        require(client.player2.sprite.getRotation() == turned(in.f32(14)));
        const bool twice = lastSoldierStamp == in.i32(2);
        if (!wasSynchronised && !twice)
            require(client.player2.getPosition() == sf::Vector2f(in.f32(6), in.f32(10)) &&
                    client.player2.placed);
        if (client.player2.getPosition() != soldierAt)
            require(client.player2.placed);
        if (twice)
            require(client.player2.getPosition() == soldierAt);
        soldierApplied = true;
        second = 22;
    } else if (first == 1 && in.has(2, 20)) {
        second = 22;
    } else if (first == 1 || first == 3) {
        second = size;
    }
    if (!(first == 3 && in.has(2, 8)))
        require(client.other.clockSynchronised == wasSynchronised);
    if (!soldierApplied) {
        require(client.player1.health == health);
        require(client.player2.getPosition() == soldierAt);
    }
    if (!soldierApplied || wasPlaced)
        require(client.player2.placed == wasPlaced);

    const bool bullet = in.has(second, 18) && in.i16(second) == 2 && in.finite3(second + 6);
    if (bullet) {
        require(client.bullet2.sprite.getRotation() == turned(in.f32(second + 14)));
        const bool twice = lastBulletStamp == in.i32(second + 2);
        if (!client.other.clockSynchronised && !twice) {
            require(client.bullet2.getPosition() ==
                    sf::Vector2f(in.f32(second + 6), in.f32(second + 10)));
            require(client.bullet2Visible);
        }
        if (twice)
            require(client.bullet2.getPosition() == markerAt &&
                    client.bullet2Visible == wasVisible);
    } else if (soldierApplied) {
        require(!client.bullet2Visible);
    } else {
        require(client.bullet2Visible == wasVisible && client.bullet2.getPosition() == markerAt);
    }

    require(finite(client.player2.getPosition()) && finite(client.bullet2.getPosition()));
    require(client.session.timeValues.size() <= 2 && client.session.last2Positions.size() <= 2);
    require(client.session.timeValuesforBullet.size() <= 2 &&
            client.session.last2BulletPos.size() <= 2);
    return 0;
}
