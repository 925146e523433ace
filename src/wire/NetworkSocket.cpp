#include "wire/NetworkSocket.hpp"

#include <cerrno>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The largest UDP payload; a datagram of ours is far smaller, a longer one is cut and dropped.
constexpr std::size_t largestDatagram = 65536;

sockaddr_in6 ipv6SocketAddress(const NetAddress& address, unsigned short port) {
    sockaddr_in6 out{};
    out.sin6_family = AF_INET6;
    out.sin6_port = htons(port);
    for (std::size_t i = 0; i < 16; ++i)
        out.sin6_addr.s6_addr[i] = address.bytes()[i];
    return out;
}

sockaddr_in ipv4SocketAddress(const NetAddress& address, unsigned short port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = htonl(address.ipv4().toInteger());
    out.sin_port = htons(port);
    return out;
}

// Nothing waits, or the queue is full for a moment (EWOULDBLOCK is EAGAIN on Linux, not
// everywhere).
bool wouldBlock(int error) {
#if EWOULDBLOCK != EAGAIN
    if (error == EWOULDBLOCK)
        return true;
#endif
    return error == EAGAIN;
}

// recvfrom on one descriptor, the source as an endpoint.
sf::Socket::Status receiveOn(int descriptor, sf::Packet& packet, Endpoint& from) {
    static thread_local std::vector<char> buffer(largestDatagram);
    sockaddr_storage source{};
    socklen_t size = sizeof source;
    const ssize_t got = ::recvfrom(descriptor, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&source), &size);
    if (got < 0)
        return wouldBlock(errno) ? sf::Socket::NotReady : sf::Socket::Error;
    if (source.ss_family == AF_INET6) {
        const auto* six = reinterpret_cast<const sockaddr_in6*>(&source);
        NetAddress::Bytes bytes;
        for (std::size_t i = 0; i < 16; ++i)
            bytes[i] = six->sin6_addr.s6_addr[i];
        from = {NetAddress(bytes), ntohs(six->sin6_port)};
    } else if (source.ss_family == AF_INET) {
        const auto* four = reinterpret_cast<const sockaddr_in*>(&source);
        from = {NetAddress(sf::IpAddress(ntohl(four->sin_addr.s_addr))), ntohs(four->sin_port)};
    } else {
        return sf::Socket::Error;
    }
    if (got > 0)
        packet.append(buffer.data(), static_cast<std::size_t>(got));
    return sf::Socket::Done;
}

bool setOption(int descriptor, int level, int name, int value) {
    return setsockopt(descriptor, level, name, &value, sizeof value) == 0;
}

} // namespace

int openNetworkSocket(bool& ipv6) {
    int descriptor = ::socket(AF_INET6, SOCK_DGRAM, 0);
    ipv6 = descriptor >= 0;
    if (ipv6) {
        const int off = 0;
        if (setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
            ::close(descriptor);
            descriptor = -1;
            ipv6 = false;
        }
    }
    if (descriptor < 0)
        descriptor = ::socket(AF_INET, SOCK_DGRAM, 0);
    return descriptor;
}

int bindNetworkSocket(int descriptor, bool ipv6, unsigned short port) {
    int result = 0;
    if (ipv6) {
        const sockaddr_in6 any = ipv6SocketAddress(NetAddress(), port);
        result = ::bind(descriptor, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    } else {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = htons(port);
        result = ::bind(descriptor, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    }
    return result == 0 ? 0 : errno;
}

NetworkSocket::NetworkSocket(unsigned short port) {
    descriptor = openNetworkSocket(ipv6);
    if (descriptor < 0)
        return;
    // A failed bind shows as localPort() 0, which setup reads (the server says its port is
    // taken; a client's unbound socket is bound to a free port by its first send).
    bindNetworkSocket(descriptor, ipv6, port);
    // A socket that would block would stop the frame loop at its first read: none is better.
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(descriptor);
        descriptor = -1;
        return;
    }
    // The system may give less than asked (net.core.rmem_max): then a flood loses more of what
    // comes, which the client's socket of its own (favour) still keeps apart.
    setOption(descriptor, SOL_SOCKET, SO_RCVBUF, receiveBufferWanted);
}

NetworkSocket::~NetworkSocket() {
    if (favoured >= 0)
        ::close(favoured);
    if (descriptor >= 0)
        ::close(descriptor);
}

void NetworkSocket::favour(const Endpoint& peer) {
    if (descriptor < 0 || favouredPeer == peer || localPort() == 0)
        return;
    if (favoured >= 0)
        ::close(favoured);
    favouredPeer = peer;
    // Set only once the port is ours: another copy of the game still finds it taken, and
    // only this user's sockets may share it.
    if (!sharesPort)
        sharesPort = setOption(descriptor, SOL_SOCKET, SO_REUSEPORT, 1);
    // Where any step below fails, the one socket serves everybody, as it did before.
    bool sameKind = false;
    favoured = openNetworkSocket(sameKind);
    if (favoured < 0)
        return;
    const bool opened = sameKind == ipv6 && setOption(favoured, SOL_SOCKET, SO_REUSEPORT, 1) &&
                        bindNetworkSocket(favoured, ipv6, localPort()) == 0;
    int connected = -1;
    if (opened && ipv6) {
        const sockaddr_in6 address = ipv6SocketAddress(peer.address, peer.port);
        connected =
            ::connect(favoured, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else if (opened && peer.address.isIpv4()) {
        const sockaddr_in address = ipv4SocketAddress(peer.address, peer.port);
        connected =
            ::connect(favoured, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (connected != 0) {
        ::close(favoured); // the one socket serves all, as before
        favoured = -1;
        return;
    }
    const int flags = fcntl(favoured, F_GETFL);
    if (flags < 0 || fcntl(favoured, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(favoured);
        favoured = -1;
    }
}

int NetworkSocket::receiveBuffer() const {
    if (descriptor < 0)
        return 0;
    int size = 0;
    socklen_t length = sizeof size;
    getsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &size, &length);
    return size;
}

unsigned short NetworkSocket::localPort() const {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (descriptor < 0 ||
        getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

NetworkSocket::Sent NetworkSocket::send(sf::Packet& packet, const Endpoint& to) {
    if (descriptor < 0)
        return {sf::Socket::Error, EBADF};
    ssize_t sent = -1;
    if (ipv6) {
        const sockaddr_in6 address = ipv6SocketAddress(to.address, to.port);
        sent = ::sendto(descriptor, packet.getData(), packet.getDataSize(), 0,
                        reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        if (!to.address.isIpv4())
            return {sf::Socket::Error, EAFNOSUPPORT}; // no IPv6 on this system
        const sockaddr_in address = ipv4SocketAddress(to.address, to.port);
        sent = ::sendto(descriptor, packet.getData(), packet.getDataSize(), 0,
                        reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (sent >= 0)
        return {sf::Socket::Done, 0};
    const int error = errno;
    return {wouldBlock(error) ? sf::Socket::NotReady : sf::Socket::Error, error};
}

sf::Socket::Status NetworkSocket::receive(sf::Packet& packet, Endpoint& from) {
    packet.clear();
    if (descriptor < 0)
        return sf::Socket::Error;
    if (favoured >= 0) {
        const sf::Socket::Status status = receiveOn(favoured, packet, from);
        if (status != sf::Socket::NotReady)
            return status;
    }
    return receiveOn(descriptor, packet, from);
}
