/*
 * Filters what arrives from the sockets down to datagrams that may be the other copy's, and bounds
 * how long a frame spends on it. SocketLink counts reads within one call, while NetworkLink
 * measures time across the calls of a frame. NetworkLink also turns lasting send failures into
 * news, which waits until takeNews collects it.
 */
#include "wire/PeerLink.hpp"

#include <cerrno>
#include <chrono>

bool acceptDatagram(sf::Socket::Status status, const Endpoint& from, const PeerFilter& filter,
                    unsigned short localPort) {
    if (status != sf::Socket::Done)
        return false;
    // An unspecified address or a port of 0 in the filter lets any through.
    if (!filter.address.isUnspecified() && from.address != filter.address)
        return false;
    if (filter.port != 0 && from.port != filter.port)
        return false;
    return !(from.port == localPort && from.address.isLoopback());
}

void SocketLink::sendToPeer(sf::Packet& packet, const Endpoint& to) {
    udp.send(packet, to);
}

bool SocketLink::receiveFromPeer(sf::Packet& packet, Endpoint& from) {
    const unsigned short localPort = udp.localPort();
    // Errors and rejected datagrams use up the bound too, so false can also mean that 256 reads
    // found nothing acceptable.
    for (int read = 0; read < maxReadsPerFrame; ++read) {
        const sf::Socket::Status status = udp.receive(packet, from);
        if (status == sf::Socket::NotReady)
            return false;
        if (acceptDatagram(status, from, filter, localPort))
            return true;
    }
    return false;
}

bool cannotReach(int error) {
    switch (error) {
    case EAFNOSUPPORT:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EADDRNOTAVAIL:
    case EINVAL:
    case EPERM:
    case EACCES:
        return true;
    default:
        return false; // EAGAIN, ENOBUFS and the like: the datagram is lost, as any may be
    }
}

void NetworkLink::sendToPeer(sf::Packet& packet, const Endpoint& to) {
    const NetworkSocket::Sent sent = socket.send(packet, to);
    if (sent.status == sf::Socket::Done) {
        // A send that works again ends the refusal, so a later failure to the same peer is told
        // anew.
        if (refused && refused->who == to)
            refused.reset();
        return;
    }
    if (!cannotReach(sent.error))
        return;
    const LinkNews told{LinkNews::Kind::SendFailed, to, 0, 0, sent.error};
    // The same peer with the same errno is told once, not at every send; another errno or peer is
    // news again.
    if (refused == told)
        return;
    refused = told;
    news.tell(told);
}

void NetworkLink::takeNews(std::vector<LinkNews>& into) {
    for (const LinkNews& item : news.take())
        into.push_back(item);
}

std::int64_t NetworkLink::steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool NetworkLink::receiveFromPeer(sf::Packet& packet, Endpoint& from) {
    const unsigned short localPort = socket.localPort();
    constexpr std::int64_t pauseMicros = 1000; // between two frames' reading, at least
    std::int64_t now = micros();
    // A gap of over 1 ms since the last read starts a new budget; closer calls go on with the old
    // one.
    if (!readingSince || now - lastCall > pauseMicros)
        readingSince = now;
    for (;;) {
        // Tested before each read, so accepted and rejected datagrams share the 4 ms. The reset
        // gives the next call a fresh budget.
        if (now - *readingSince >= readBudgetMicros) {
            readingSince.reset();
            return false;
        }
        const sf::Socket::Status status = socket.receive(packet, from);
        // An error (say, the system's note that an earlier datagram found no listener) may
        // stand in front of datagrams that did arrive: only an empty queue ends the reading.
        if (status == sf::Socket::NotReady) {
            readingSince.reset();
            return false;
        }
        // Taken after the read, so that the budget and the pause are both measured from its end.
        now = lastCall = micros();
        if (acceptDatagram(status, from, filter, localPort))
            return true;
    }
}
