// What the real server step makes of any datagram from its client, checked against the
// layout read by offset: a complete, finite soldier section places and turns the other soldier,
// sets our health and gives the server a port to answer; a complete bullet section places or
// hides the marker; a request is answered at the front of the next datagram sent, stamped like
// it. Until it has a client, a datagram that does not open with a soldier is ignored whole; the
// client it then takes has its count of our soldier taken from its first report of full health
// on, or after a while.
// The server's state carries over from input to input, as in a match.
#include "WireModel.hpp"
#include "support/ServerFixture.hpp"
#include "wire/ClockSync.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    static Server server;
    const ModelBytes in{data, size};

    const sf::Int32 health = server.player1.health;
    const sf::Vector2f soldierAt = server.player2.getPosition();
    const sf::Vector2f markerAt = server.bullet2.getPosition();
    const bool wasVisible = server.bullet2Visible;
    const bool wasPlaced = server.player2.placed;
    const std::optional<sf::Int32> pendingBefore = server.other.pendingRequest;
    const bool hadClient = server.other.peer().port != 0;
    const std::optional<sf::Int32> gateSince = server.other.joiningSince();

    server.clocks.game += 16;
    // A new client's count of our soldier waits a while for its first report of full health.
    const bool awaitingFullHealth =
        !hadClient ||
        (gateSince && wrappingDifference(server.clocks.game, *gateSince) < fullHealthWaitMs);
    server.clocks.send = 30;
    server.link.sent.clear();
    server.link.incoming.push_back({Bytes(data, data + size), clientPort});
    server.frame(); // one desktop's step

    // Soldier: 18 bytes; a section cut short ends the reading, a non-finite one is passed over.
    std::size_t bulletAt = in.has(0, 2) ? 2 : size;
    const bool soldier = in.has(0, 18) && in.i16(0) == 1 && in.finite3(2);
    if (soldier) {
        require(server.player2.getPosition() == sf::Vector2f(in.f32(2), in.f32(6)));
        require(server.player2.sprite.getRotation() == turned(in.f32(10)));
        const bool taken = !awaitingFullHealth || in.i32(14) >= fullHealth;
        require(server.player1.health == (taken ? in.i32(14) : health));
        require(server.other.peer().port == clientPort);
        require(server.player2.placed);
    } else {
        require(server.player2.getPosition() == soldierAt && server.player1.health == health);
        require(server.player2.placed == wasPlaced);
    }
    if (in.has(0, 2) && in.i16(0) == 1)
        bulletAt = in.has(0, 18) ? 18 : size;
    // Before the server has a client, only a datagram that opens with a soldier is taken.
    const bool taken = hadClient || soldier;

    // Bullets: code and count, then count records of 12 bytes, read only when all are there.
    std::size_t requestAt = size;
    std::optional<ModelPlacement> firstBullet;
    std::optional<sf::Int32> count;
    if (in.has(bulletAt, 6)) {
        const sf::Int32 n = in.i32(bulletAt + 2);
        if (in.i16(bulletAt) == 2 && n >= 0) {
            const std::uint64_t records = std::uint64_t(n) * 12;
            if (records <= size - bulletAt - 6) {
                count = n;
                requestAt = bulletAt + 6 + static_cast<std::size_t>(records);
                if (n > 0 && in.finite3(bulletAt + 6))
                    firstBullet = ModelPlacement{in.f32(bulletAt + 6), in.f32(bulletAt + 10),
                                                 in.f32(bulletAt + 14)};
            }
        } else {
            requestAt = bulletAt + 6;
        }
    }
    if (!taken) {
        require(server.bullet2.getPosition() == markerAt && server.bullet2Visible == wasVisible);
        require(server.link.sent.empty() && server.other.pendingRequest == pendingBefore);
        return 0;
    }
    if (firstBullet) {
        require(server.bullet2.getPosition() == sf::Vector2f(firstBullet->x, firstBullet->y));
        require(server.bullet2.sprite.getRotation() == turned(firstBullet->rotation));
        require(server.bullet2Visible);
    } else {
        require(server.bullet2.getPosition() == markerAt);
        require(server.bullet2Visible == (count == 0 ? false : wasVisible));
    }

    // The request, answered first in this frame's datagram once there is a port to send to.
    const bool request = in.has(requestAt, 6) && in.i16(requestAt) == 3;
    if (server.other.peer().port == 0) {
        require(server.link.sent.empty());
        if (request)
            require(server.other.pendingRequest == in.i32(requestAt + 2));
    } else {
        require(server.link.sent.size() == 1 && !server.other.pendingRequest);
        const Bytes& sent = server.link.sent[0].bytes;
        const ModelBytes out{sent.data(), sent.size()};
        std::size_t soldierAtOut = 0;
        if (request) {
            require(out.has(0, 10) && out.i16(0) == 3 && out.i32(2) == in.i32(requestAt + 2) &&
                    out.i32(6) == server.clocks.game);
            soldierAtOut = 10;
        } else if (out.size == 32) { // an earlier request, kept while there was no port
            require(out.i16(0) == 3 && out.i32(6) == server.clocks.game);
            soldierAtOut = 10;
        }
        require(out.size == soldierAtOut + 22);
        require(out.i16(soldierAtOut) == 1 && out.i32(soldierAtOut + 2) == server.clocks.game);
        require(out.i32(soldierAtOut + 18) == server.player2.health);
    }
    return 0;
}
