// What the client makes of any datagram, through to the predicted positions it would apply.
#include "net/ClockSync.hpp"
#include "net/Prediction.hpp"
#include "net/Protocol.hpp"

#include <cmath>
#include <cstdlib>

namespace {

// Kept across inputs, as the client keeps them across datagrams.
std::vector<sf::Vector2f> positions;
std::vector<sf::Int32> times;
sf::Int32 serverTimeforClient = 0;
bool synchronised = false;

void follow(sf::Vector2f position, float rotation, sf::Int32 time) {
    if (!std::isfinite(rotation))
        std::abort();
    const auto predicted =
        predict(positions, times, position, time, synchronised, serverTimeforClient);
    if (predicted && (!std::isfinite(predicted->x) || !std::isfinite(predicted->y)))
        std::abort();
    if (positions.size() > 2 || times.size() != positions.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    sf::Packet packet;
    if (size > 0)
        packet.append(data, size);
    const ServerDatagram datagram = readServerDatagram(packet);
    if (datagram.reply) {
        if (datagram.soldier)
            std::abort(); // a reply hides the rest of its datagram
        serverTimeforClient =
            serverTimeFromReply(datagram.reply->clientTime, datagram.reply->serverTime, 3040, 3041);
        synchronised = true;
    }
    if (datagram.soldier)
        follow(datagram.soldier->position, datagram.soldier->rotation, datagram.soldierTime);
    if (datagram.firstBullet)
        follow(datagram.firstBullet->position, datagram.firstBullet->rotation, datagram.bulletTime);
    return 0;
}
