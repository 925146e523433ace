/*
 * Carries datagrams over the UDP socket: sendToPeer sends to the peer's address, and
 * receiveFromPeer reads one and lets acceptDatagram judge its source.
 */
#include "net/PeerLink.hpp"

bool acceptDatagram(sf::Socket::Status status, const sf::IpAddress& sender,
                    unsigned short senderPort, const sf::IpAddress& peerAddress,
                    unsigned short localPort, unsigned short peerPort) {
    return status == sf::Socket::Done && sender == peerAddress && senderPort != localPort &&
           (peerPort == 0 || senderPort == peerPort);
}

void SocketLink::sendToPeer(sf::Packet& packet, unsigned short port) {
    udp.socket.send(packet, udp.peerAddress, port);
}

bool SocketLink::receiveFromPeer(sf::Packet& packet, unsigned short& senderPort) {
    sf::IpAddress sender;
    const sf::Socket::Status status = udp.socket.receive(packet, sender, senderPort);
    if (status != sf::Socket::Done)
        return false;
    // A refused datagram has already left the socket, so false means either that none was read or
    // that one was dropped.
    return acceptDatagram(status, sender, senderPort, udp.peerAddress, udp.socket.getLocalPort(),
                          peerPort);
}
