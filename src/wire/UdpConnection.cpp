#include "wire/UdpConnection.hpp"

UdpConnection::UdpConnection() : peerAddress("127.0.0.1") {}

UdpConnection::UdpConnection(unsigned short port) : UdpConnection() {
    bind(port);
    socket.setBlocking(false);
}

sf::Socket::Status UdpConnection::bind(unsigned short port) {
    return socket.bind(port, sf::IpAddress::Any);
}
