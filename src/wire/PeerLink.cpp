#include "wire/PeerLink.hpp"

namespace {

bool isLoopback(const sf::IpAddress& address) {
    return (address.toInteger() >> 24) == 127;
}

} // namespace

bool acceptDatagram(sf::Socket::Status status, const Endpoint& from, const PeerFilter& filter,
                    unsigned short localPort) {
    if (status != sf::Socket::Done)
        return false;
    if (filter.address != sf::IpAddress::Any && from.address != filter.address)
        return false;
    if (filter.port != 0 && from.port != filter.port)
        return false;
    return !(from.port == localPort && isLoopback(from.address));
}

void SocketLink::sendToPeer(sf::Packet& packet, const Endpoint& to) {
    udp.socket.send(packet, to.address, to.port);
}

bool SocketLink::receiveFromPeer(sf::Packet& packet, Endpoint& from) {
    const unsigned short localPort = udp.socket.getLocalPort();
    for (int read = 0; read < maxReadsPerFrame; ++read) {
        const sf::Socket::Status status = udp.socket.receive(packet, from.address, from.port);
        // An error (say, the system's note that an earlier datagram found no listener) may
        // stand in front of datagrams that did arrive: only an empty queue ends the reading.
        if (status == sf::Socket::NotReady)
            return false;
        if (acceptDatagram(status, from, filter, localPort))
            return true;
    }
    return false;
}
