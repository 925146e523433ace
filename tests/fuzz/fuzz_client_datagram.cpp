// What the server makes of any datagram: never a read outside the data, never an allocation
// by a count from the wire, and never a non-finite value in what it applies.
#include "net/Protocol.hpp"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    sf::Packet packet;
    if (size > 0)
        packet.append(data, size);
    const ClientDatagram datagram = readClientDatagram(packet);
    if (datagram.soldier &&
        !(std::isfinite(datagram.soldier->position.x) &&
          std::isfinite(datagram.soldier->position.y) && std::isfinite(datagram.soldier->rotation)))
        std::abort();
    if (datagram.firstBullet && !(std::isfinite(datagram.firstBullet->position.x) &&
                                  std::isfinite(datagram.firstBullet->position.y) &&
                                  std::isfinite(datagram.firstBullet->rotation)))
        std::abort();
    // A soldier section needs 18 bytes; a bullet comes after at least a section code and
    // needs 18 bytes of its own.
    if ((datagram.soldier && size < 18) || (datagram.firstBullet && size < 2 + 6 + 12))
        std::abort();
    return 0;
}
