/*
 * Finds a router's UPnP description on the home network and reads it, over plain POSIX sockets.
 * searchRouter multicasts an SSDP question by UDP and hands each new URL that routerDescription
 * accepts to its callback; fetchDescription reads one such URL by HTTP over TCP and leaves the
 * parsing to HttpReply. Both fix one deadline at the start and do their waiting in ready(), so
 * that the waits together stay within withinMs. Calls share no state: each opens its own socket,
 * which a Descriptor closes on every return.
 */
#include "router/Gateway.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned short ssdpPort = 1900;

// A socket address for `address` (IPv4 as such, IPv6 on interface `scope`).
socklen_t socketAddress(const NetAddress& address, unsigned short port, unsigned scope,
                        sockaddr_storage& out) {
    out = {};
    if (address.isIpv4()) {
        auto* four = reinterpret_cast<sockaddr_in*>(&out);
        four->sin_family = AF_INET;
        four->sin_port = htons(port);
        four->sin_addr.s_addr = htonl(address.ipv4().toInteger());
        return sizeof(sockaddr_in);
    }
    auto* six = reinterpret_cast<sockaddr_in6*>(&out);
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(port);
    std::copy(address.bytes().begin(), address.bytes().end(), six->sin6_addr.s6_addr);
    // A link-local address (fe80::...) can exist on every interface, so the kernel needs the scope
    // to know which one is meant.
    six->sin6_scope_id = scope;
    return sizeof(sockaddr_in6);
}

// The reverse of socketAddress, without port and scope. Whatever is not AF_INET is read as IPv6,
// so `from` must come from a socket of one of these two families.
NetAddress addressOf(const sockaddr_storage& from) {
    if (from.ss_family == AF_INET) {
        const auto* four = reinterpret_cast<const sockaddr_in*>(&from);
        return NetAddress(sf::IpAddress(ntohl(four->sin_addr.s_addr)));
    }
    const auto* six = reinterpret_cast<const sockaddr_in6*>(&from);
    NetAddress::Bytes bytes;
    std::copy(six->sin6_addr.s6_addr, six->sin6_addr.s6_addr + 16, bytes.begin());
    return NetAddress(bytes);
}

// The time left as a timeout for poll, never below 0, because a negative timeout makes poll wait
// without end. Fractions are cut: 0.9 ms left gives 0, and poll only looks.
int msUntil(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// Waits until `fd` is ready for `events` or `deadline` passes; whether it is.
bool ready(int fd, short events, Clock::time_point deadline) {
    // A signal ends poll early with EINTR; the next round waits only for the time still left, so
    // signals cannot stretch the wait.
    for (;;) {
        pollfd watched{fd, events, 0};
        const int got = ::poll(&watched, 1, msUntil(deadline));
        if (got > 0)
            return true;
        if (got == 0 || errno != EINTR)
            return false;
    }
}

// Owns one file descriptor and closes it at the end of the scope; a negative one, from a failed
// open, is left alone. It cannot be copied, since two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int opened) : fd(opened) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    const int fd;
};

} // namespace

void searchRouter(bool ipv6, const NetAddress& gateway, unsigned scope, int withinMs,
                  const std::function<bool(const HttpUrl&)>& take) {
    const Descriptor socket(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.fd < 0)
        return;
    sockaddr_storage group{};
    socklen_t groupSize = 0;
    if (ipv6) {
        const int hops = 2;
        ::setsockopt(socket.fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &scope, sizeof scope);
        ::setsockopt(socket.fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
        // ff02::c is link-local multicast, so the interface is named here as well as in
        // IPV6_MULTICAST_IF.
        groupSize = socketAddress(*NetAddress::parse("ff02::c"), ssdpPort, scope, group);
    } else {
        // This option accepts a single byte, whereas the IPv6 one above takes an int.
        const unsigned char ttl = 2;
        ::setsockopt(socket.fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        groupSize = socketAddress(NetAddress(239, 255, 255, 250), ssdpPort, 0, group);
    }
    const std::string search = ssdpSearch(ipv6);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(withinMs);
    // Sent twice, a third of the time apart, should the first be lost.
    Clock::time_point sendAt = Clock::now();
    int sent = 0;
    std::vector<std::string> tried;
    while (Clock::now() < deadline) {
        // With withinMs 2000 the first goes out at once and the second about 666 ms later. `sent`
        // counts attempts, whether or not sendto succeeded.
        if (sent < 2 && Clock::now() >= sendAt) {
            ::sendto(socket.fd, search.data(), search.size(), 0,
                     reinterpret_cast<const sockaddr*>(&group), groupSize);
            ++sent;
            sendAt = Clock::now() + std::chrono::milliseconds(withinMs / 3);
        }
        // While the second question is due, the wait ends at sendAt so that the loop can send it;
        // after that it runs to the deadline.
        if (!ready(socket.fd, POLLIN, sent < 2 ? std::min(sendAt, deadline) : deadline))
            continue;
        char answer[1500];
        sockaddr_storage from{};
        socklen_t fromSize = sizeof from;
        // Linux may report a datagram as ready and then drop it, for a bad checksum say; without
        // MSG_DONTWAIT this call could then block past the deadline.
        const ssize_t got = ::recvfrom(socket.fd, answer, sizeof answer, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (got <= 0)
            continue;
        const std::optional<HttpUrl> url = routerDescription(
            std::string(answer, static_cast<std::size_t>(got)), addressOf(from), gateway, ipv6);
        if (!url)
            continue;
        // A device may answer both questions, and more than once each, so the same URL can come
        // again.
        const std::string key = url->host.withPort(url->port) + url->path;
        if (std::find(tried.begin(), tried.end(), key) != tried.end())
            continue;
        // Noted before `take` is asked, so a URL it turns down is not offered again and still
        // counts towards describedAtMost.
        tried.push_back(key);
        if (take(*url) || tried.size() >= static_cast<std::size_t>(describedAtMost))
            return;
    }
}

std::optional<std::string> fetchDescription(const HttpUrl& url, unsigned scope, int withinMs,
                                            NetAddress* local) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(withinMs);
    sockaddr_storage to{};
    const socklen_t toSize = socketAddress(url.host, url.port, scope, to);
    // Non-blocking, so that connect, send and recv return at once and the one deadline covers all
    // three steps together.
    const Descriptor socket(::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.fd < 0)
        return std::nullopt;
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&to), toSize) != 0) {
        if (errno != EINPROGRESS || !ready(socket.fd, POLLOUT, deadline))
            return std::nullopt;
        // Writable means only that the connection attempt has ended; SO_ERROR tells whether it
        // succeeded.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return std::nullopt;
    }
    // Read after connecting, because that is when the system has chosen the source address. If
    // getsockname fails, *local stays as it was.
    if (local) {
        sockaddr_storage mine{};
        socklen_t size = sizeof mine;
        if (::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&mine), &size) == 0)
            *local = addressOf(mine);
    }
    const std::string request = "GET " + url.path +
                                " HTTP/1.1\r\nHost: " + url.host.withPort(url.port) +
                                "\r\nConnection: close\r\nUser-Agent: Gravelock\r\n\r\n";
    std::size_t written = 0;
    while (written < request.size()) {
        if (!ready(socket.fd, POLLOUT, deadline))
            return std::nullopt;
        // send may take only part of the request, so `written` advances by what it took.
        // MSG_NOSIGNAL makes a connection closed by the peer an error here instead of a SIGPIPE,
        // which by default ends the process.
        const ssize_t put =
            ::send(socket.fd, request.data() + written, request.size() - written, MSG_NOSIGNAL);
        if (put < 0 && errno != EAGAIN && errno != EINTR)
            return std::nullopt;
        if (put > 0)
            written += static_cast<std::size_t>(put);
    }
    HttpReply reply(descriptionLimit);
    while (reply.state() == HttpReply::State::Reading) {
        if (!ready(socket.fd, POLLIN, deadline))
            return std::nullopt; // not whole in time
        char chunk[4096];
        const ssize_t got = ::recv(socket.fd, chunk, sizeof chunk, 0);
        if (got == 0)
            reply.closed();
        else if (got > 0)
            reply.add(chunk, static_cast<std::size_t>(got));
        else if (errno != EAGAIN && errno != EINTR)
            return std::nullopt;
    }
    if (reply.state() != HttpReply::State::Done)
        return std::nullopt;
    return reply.body();
}
