/*
 * Turns what a home router reports into decisions about hosting, and gets a UDP port forwarded
 * over two protocols. NAT-PMP is handled as raw packets, built and parsed here while the sending
 * is left to the caller; UPnP runs as a loop over calls the caller supplies. The class of the
 * outside address feeds the choice between the two protocols' answers, and the lease granted then
 * sets when to renew. The only thing changed beyond a call is the Holdings record passed in, which
 * is written before each request to add a forward so that a later clean-up knows what the router
 * may hold.
 */
#include "router/PortMapping.hpp"

#include "router/Words.hpp"

#include <algorithm>

#include <arpa/inet.h>

namespace {

bool within(sf::Uint32 address, sf::Uint32 network, int prefix) {
    const sf::Uint32 mask = prefix == 0 ? 0 : ~sf::Uint32(0) << (32 - prefix);
    return (address & mask) == (network & mask);
}

constexpr sf::Uint32 ip(sf::Uint32 a, sf::Uint32 b, sf::Uint32 c, sf::Uint32 d) {
    return a << 24 | b << 16 | c << 8 | d;
}

int rank(RouterAnswer::Kind kind) {
    switch (kind) {
    case RouterAnswer::Kind::Mapped:
        return 4;
    case RouterAnswer::Kind::NotPublic:
        return 3;
    case RouterAnswer::Kind::Refused:
        return 2;
    case RouterAnswer::Kind::NoAnswer:
        return 1;
    case RouterAnswer::Kind::NoRoute:
        return 0;
    }
    return 0;
}

bool reportsAddress(const RouterAnswer& answer) {
    return answer.outside != sf::IpAddress::None &&
           classifyOutside(answer.outside) != OutsideAddress::NotConnected;
}

} // namespace

OutsideAddress classifyOutside(const sf::IpAddress& address) {
    if (address == sf::IpAddress::None)
        return OutsideAddress::NotConnected;
    const sf::Uint32 a = address.toInteger();
    if (a == 0)
        return OutsideAddress::NotConnected;
    if (within(a, ip(100, 64, 0, 0), 10))
        return OutsideAddress::Shared;
    if (within(a, ip(10, 0, 0, 0), 8) || within(a, ip(172, 16, 0, 0), 12) ||
        within(a, ip(192, 168, 0, 0), 16))
        return OutsideAddress::Private;
    struct Range {
        sf::Uint32 network;
        int prefix;
    };
    static const Range reserved[] = {
        {ip(0, 0, 0, 0), 8},       {ip(127, 0, 0, 0), 8},    {ip(169, 254, 0, 0), 16},
        {ip(192, 0, 0, 0), 24},    {ip(192, 0, 2, 0), 24},   {ip(198, 18, 0, 0), 15},
        {ip(198, 51, 100, 0), 24}, {ip(203, 0, 113, 0), 24}, {ip(224, 0, 0, 0), 3},
    };
    for (const Range& range : reserved)
        if (within(a, range.network, range.prefix))
            return OutsideAddress::Reserved;
    return OutsideAddress::Public;
}

bool worthAskingAgain(const RouterAnswer& first) {
    switch (first.kind) {
    case RouterAnswer::Kind::Mapped:
    case RouterAnswer::Kind::NoRoute:
        return false;
    case RouterAnswer::Kind::NotPublic:
        // A router that named its address has said all there is; one that only said it is
        // not connected may name the address over the other protocol.
        return !reportsAddress(first);
    case RouterAnswer::Kind::NoAnswer:
    case RouterAnswer::Kind::Refused:
        return true;
    }
    return true;
}

RouterAnswer betterAnswer(const RouterAnswer& first, const RouterAnswer& second) {
    if (rank(second.kind) != rank(first.kind))
        return rank(second.kind) > rank(first.kind) ? second : first;
    // Both kinds are equal here. The second answer wins a tie only when it names an address the
    // first left out; otherwise the first stands.
    if (first.kind == RouterAnswer::Kind::NotPublic && !reportsAddress(first) &&
        reportsAddress(second))
        return second;
    return first;
}

std::vector<unsigned short> externalPortCandidates(unsigned short port) {
    constexpr int count = 8;
    std::vector<unsigned short> ports;
    // Wider than a port, so that stepping past 65535 cannot wrap to 0. Starting at 65533 the list
    // runs 65533, 65534, 65535, 1024 and on to 1028.
    unsigned next = port;
    for (int i = 0; i < count; ++i) {
        ports.push_back(static_cast<unsigned short>(next));
        next = next >= 65535 ? 1024 : next + 1; // past the top, the first unprivileged port
    }
    return ports;
}

std::optional<sf::Uint32> renewAfter(sf::Uint32 lease, sf::Uint32 elapsed) {
    if (lease == 0)
        return std::nullopt;
    // Also keeps the unsigned subtraction below from wrapping.
    if (elapsed >= lease)
        return lapsedRetry;
    // With a lease of 600 the waits are 300 s, then 150 s if that renewal fails, then 75 s. The
    // floor of 1 stops the last second from giving a wait of 0, which would have the caller retry
    // without pause.
    return std::max<sf::Uint32>((lease - elapsed) / 2, 1);
}

std::string renewalLine(const RouterAnswer& before, const RouterAnswer& after, unsigned short port,
                        const std::string& codeOption) {
    if (after.kind != RouterAnswer::Kind::Mapped)
        return "";
    if (before.kind == RouterAnswer::Kind::Mapped && before.outside == after.outside &&
        before.externalPort == after.externalPort)
        return "";
    return routerLine(after, port, codeOption);
}

sf::IpAddress numericAddress(const std::string& text) {
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return sf::IpAddress::None;
    // inet_pton leaves network byte order, while sf::IpAddress takes the integer in host order.
    return sf::IpAddress(ntohl(parsed.s_addr));
}

namespace {

void put16(RouterBytes& out, unsigned value) {
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
    out.push_back(static_cast<unsigned char>(value & 0xFF));
}

// Reads the high byte first and checks no bounds: the caller must know that at + 1 is inside the
// data.
unsigned get16(const RouterBytes& in, std::size_t at) {
    return static_cast<unsigned>(in[at]) << 8 | in[at + 1];
}

sf::Uint32 get32(const RouterBytes& in, std::size_t at) {
    return static_cast<sf::Uint32>(get16(in, at)) << 16 | get16(in, at + 2);
}

} // namespace

RouterBytes natPmpAddressRequest() {
    return {0, 0};
}

RouterBytes natPmpMappingRequest(unsigned short port, unsigned short externalPort,
                                 sf::Uint32 lease) {
    // Version 0, opcode 1 for UDP, then two reserved bytes. The lease follows the ports as two
    // halves, high one first: 600 goes out as 0, 0, 2, 88.
    RouterBytes out{0, 1, 0, 0};
    put16(out, port);
    put16(out, externalPort);
    put16(out, lease >> 16);
    put16(out, lease & 0xFFFF);
    return out;
}

NatPmpAnswer readNatPmpAnswer(const RouterBytes& data, int opcode, unsigned short port,
                              sf::Uint32 lease) {
    NatPmpAnswer answer;
    if (data.size() < 4 || data[0] != 0)
        return answer; // too short for an answer, or not NAT-PMP's version 0
    // An answer carries its request's opcode plus 128, so 128 for the address and 129 for a
    // mapping.
    if (data[1] != 128 + opcode) {
        answer.kind = NatPmpAnswer::Kind::NotThisRequest;
        return answer;
    }
    answer.result = static_cast<int>(get16(data, 2));
    const std::size_t size = opcode == 0 ? 12 : 16;
    // Looked at before the full length, so a router that cuts its error answer short after the
    // code is still heard as Failed.
    if (answer.result != 0) {
        answer.kind = NatPmpAnswer::Kind::Failed;
        return answer;
    }
    // The kind is still Malformed here, its default. Past this point the reads up to byte 11 or 15
    // are in range.
    if (data.size() < size)
        return answer;
    if (opcode == 0) {
        answer.kind = NatPmpAnswer::Kind::Address;
        answer.outside = sf::IpAddress(get32(data, 8));
        return answer;
    }
    if (get16(data, 8) != port) {
        answer.kind = NatPmpAnswer::Kind::NotThisRequest;
        return answer;
    }
    answer.externalPort = static_cast<unsigned short>(get16(data, 10));
    answer.lifetime = get32(data, 12);
    if (lease == 0 && answer.lifetime != 0) {
        answer.kind = NatPmpAnswer::Kind::NotThisRequest; // a grant's answer, late
        return answer;
    }
    if (lease != 0 && (answer.lifetime == 0 || answer.externalPort == 0)) {
        answer.kind = NatPmpAnswer::Kind::Failed; // nothing granted
        return answer;
    }
    // A confirmed removal ends here too, with a lifetime of 0.
    answer.kind = NatPmpAnswer::Kind::Mapping;
    return answer;
}

RouterAnswer mapOverUpnp(UpnpCalls& calls, unsigned short port, unsigned short externalPort,
                         sf::Uint32 lease, bool renewing, Holdings& held) {
    RouterAnswer answer;
    answer.protocol = "UPnP";
    for (const unsigned short candidate : externalPortCandidates(externalPort)) {
        // Set back for each candidate; the lambda below lowers it to 0 when the router takes only
        // forwards without end, and a repeated ask for the same port then keeps that 0.
        sf::Uint32 granted = lease;
        auto ask = [&] {
            // Recorded before the call, so that a forward whose answer gets lost is still known at
            // clean-up.
            held.asked(Held::Kind::Upnp, candidate, granted);
            int result = calls.add(candidate, port, granted);
            if (result == upnpOnlyPermanent) {
                granted = 0; // removed at the end as always
                held.asked(Held::Kind::Upnp, candidate, granted);
                result = calls.add(candidate, port, granted);
            }
            return result;
        };
        int result = ask();
        // On a renewal, a conflict on the port already in use may be our own earlier forward, so
        // its owner is looked up before moving on.
        if (result == upnpConflict && renewing && candidate == externalPort) {
            const std::optional<bool> ours = calls.forwardsToUs(externalPort, port);
            if (ours == true) {
                // Ours, but the router will not renew it in place: taken down and asked again,
                // so that it is not left behind should another port be taken instead.
                if (calls.remove(externalPort) == 0)
                    held.gone(Held::Kind::Upnp, externalPort);
                result = ask();
            } else if (ours == false) {
                held.gone(Held::Kind::Upnp, externalPort); // another computer's now
            }
        }
        if (result == 0) {
            held.granted(Held::Kind::Upnp, candidate, candidate, granted);
            answer.kind = RouterAnswer::Kind::Mapped;
            answer.externalPort = candidate;
            answer.lease = granted;
            return answer;
        }
        // Only a real answer clears the port. Below 0 nothing answered, and the router may have
        // opened the forward all the same, so the entry stays.
        if (result > 0)
            held.refused(Held::Kind::Upnp, candidate);
        if (result == upnpConflict)
            continue; // taken by another computer
        // Any error but a conflict ends the search, since it is not about this one port being
        // taken.
        answer.kind = result < 0 ? RouterAnswer::Kind::NoAnswer : RouterAnswer::Kind::Refused;
        const std::string words = calls.words(result);
        answer.reason = std::to_string(result) + (words.empty() ? "" : " " + words);
        return answer;
    }
    // Reached only when all eight candidates came back as conflicts.
    answer.kind = RouterAnswer::Kind::Refused;
    answer.reason = everyPortTakenReason(externalPort);
    return answer;
}
