/*
 * Opens and uses one UDP socket, converting between the program's Endpoint and SFML's address and
 * port around each call.
 */
#include "wire/UdpConnection.hpp"

UdpConnection::UdpConnection() : peerAddress(sf::IpAddress::LocalHost) {}

UdpConnection::UdpConnection(unsigned short port) : peerAddress(sf::IpAddress::LocalHost) {
    bind(port);
    socket.setBlocking(false);
}

sf::Socket::Status UdpConnection::bind(unsigned short port) {
    return socket.bind(port, sf::IpAddress::Any);
}

sf::Socket::Status UdpConnection::send(sf::Packet& packet, const Endpoint& to) {
    return socket.send(packet, to.address.ipv4(), to.port);
}

sf::Socket::Status UdpConnection::receive(sf::Packet& packet, Endpoint& from) {
    sf::IpAddress address;
    const sf::Socket::Status status = socket.receive(packet, address, from.port);
    // Set whatever the status, so from names a sender only when the status is Done.
    from.address = address;
    return status;
}
