/*
 * Turns the outcome of asking the router for an IPv4 forward and an IPv6 pinhole into sentences
 * for the host. Success of either kind ends in one shared join line; a failure names its cause,
 * then what it means for players, worded by whether the other protocol lets them in. When the game
 * closes, closingLines picks a text for each held entry from its state, kind and grant. Nothing
 * here keeps state.
 */
#include "router/Words.hpp"

#include "wire/Printable.hpp"

#include <algorithm>

namespace {

// An unset address (IpAddress::None) must not be shown as if it were the router's, so the name
// falls back to plain "The router". Callers put it first in a sentence, hence the capital.
std::string routerName(const sf::IpAddress& router) {
    return router == sf::IpAddress::None ? "The router" : "The router at " + router.toString();
}

// Gives only the clause that follows "it reports ADDRESS, ". The kinds without a clause are listed
// instead of a default, which lets a compiler warn when OutsideAddress gains a value.
std::string whatItIs(OutsideAddress kind) {
    switch (kind) {
    case OutsideAddress::Shared:
        return "an address of the internet provider's network, shared with other homes";
    case OutsideAddress::Private:
        return "a private address, so another router stands in front of it";
    case OutsideAddress::Reserved:
        return "not an address on the internet";
    case OutsideAddress::Public:
    case OutsideAddress::NotConnected:
        break;
    }
    return "";
}

// What to try when the IPv4 side does not let players in: the other player hosts, unless the
// IPv6 pinhole lets them in (its join line comes next).
const char* const otherHosts = "let the other player host";
const char* const overIpv6Next = "players with IPv6 can still join with the next line";

// Continues a sentence that routerLine has begun, hence the small first letter. With ipv6Opens the
// failure is narrowed to IPv4, and the ending points to the IPv6 join line instead of to the other
// host.
std::string byHand(unsigned short port, bool ipv6Opens) {
    const std::string udp = "UDP port " + std::to_string(port);
    return std::string("so players on the internet cannot join ") +
           (ipv6Opens ? "over IPv4 " : "") + "yet; forward " + udp +
           " to this computer by hand in the router's settings" +
           (ipv6Opens ? std::string("; ") + overIpv6Next : std::string(", or ") + otherHosts);
}

} // namespace

std::string internetJoinLine(const NetAddress& outside, unsigned short externalPort,
                             const std::string& codeOption) {
    return "Players on the internet can join with " +
           internetJoinCommand(outside, externalPort, codeOption);
}

// codeOption is appended as it is, so it must bring its own leading space; when empty, the command
// ends after the port.
std::string internetJoinCommand(const NetAddress& outside, unsigned short externalPort,
                                const std::string& codeOption) {
    return "gravelock --join " + outside.withPort(externalPort) + codeOption;
}

std::string routerLine(const RouterAnswer& answer, unsigned short port,
                       const std::string& codeOption, bool ipv6Opens) {
    const std::string udp = "UDP port " + std::to_string(port);
    const std::string overIpv4 = ipv6Opens ? " over IPv4" : "";
    const std::string instead = ipv6Opens ? overIpv6Next : otherHosts;
    switch (answer.kind) {
    // The command carries the router's external port, which can differ from the `port` named in
    // the failures below.
    case RouterAnswer::Kind::Mapped:
        return internetJoinLine(answer.outside, answer.externalPort, codeOption);
    // Unlike NoAnswer and Refused, this does not suggest forwarding by hand: the obstacle is the
    // missing route, which no forward changes.
    case RouterAnswer::Kind::NoRoute:
        return "No router answered a request to open " + udp +
               ": this computer has no default route to the internet, so players on the internet "
               "cannot join it" +
               overIpv4 + "; " + instead;
    case RouterAnswer::Kind::NoAnswer:
        return "No router answered a request to open " + udp +
               (answer.router == sf::IpAddress::None
                    ? ""
                    : " (this computer's router is " + answer.router.toString() + ")") +
               ", " + byHand(port, ipv6Opens);
    case RouterAnswer::Kind::Refused:
        return routerName(answer.router) + " refused to open " + udp + " (" + answer.protocol +
               ": " + printable(answer.reason) + "), " + byHand(port, ipv6Opens);
    // byHand is left out here too, since a forward on this router brings nobody in while its own
    // outside address is not public. NotConnected gets its own words, because whatItIs has none
    // for it.
    case RouterAnswer::Kind::NotPublic: {
        const OutsideAddress kind = classifyOutside(answer.outside);
        const std::string reported =
            kind == OutsideAddress::NotConnected
                ? "it reports that it is not connected to the internet"
                : "it reports " + answer.outside.toString() + ", " + whatItIs(kind);
        return routerName(answer.router) + " has no public address (" + reported +
               "), so players on the internet cannot reach this computer" + overIpv4 +
               " and forwarding a port cannot help here; " + instead;
    }
    }
    return "";
}

// Malformed is settled first, so that the result of an answer that is not NAT-PMP's is never put
// into words. An unlisted code such as 9 reads "result 9".
std::string natPmpReason(const NatPmpAnswer& answer) {
    if (answer.kind == NatPmpAnswer::Kind::Malformed)
        return "an answer that is not NAT-PMP's";
    switch (answer.result) {
    // Zero is NAT-PMP's success code, so what failed here is the lifetime: the router agreed, but
    // for no time.
    case 0:
        return "it granted the forward no time";
    case 1:
        return "unsupported version";
    case 2:
        return "not authorized";
    case 3:
        return "network failure";
    case 4:
        return "out of resources";
    case 5:
        return "unsupported request";
    default:
        return "result " + std::to_string(answer.result);
    }
}

std::string everyPortTakenReason(unsigned short externalPort) {
    return "every external port from " + std::to_string(externalPort) + " on is taken";
}

// Each failure sets only the start of the sentence, and the end is added once after the switch
// from ipv4Works. A new case therefore needs just its cause, without closing punctuation.
std::string pinholeLine(const PinholeAnswer& answer, unsigned short port, bool ipv4Works,
                        const std::string& codeOption) {
    const std::string udp = "UDP port " + std::to_string(port);
    std::string start;
    switch (answer.kind) {
    case PinholeAnswer::Kind::Opened:
        return internetJoinLine(answer.address, port, codeOption);
    case PinholeAnswer::Kind::NoRoute:
        start = "This computer has no IPv6 route to the internet";
        break;
    case PinholeAnswer::Kind::NoAddress:
        start = "This computer has no global IPv6 address (only addresses of the home network)";
        break;
    case PinholeAnswer::Kind::NoAnswer:
        start = "No router answered a request to open " + udp + " over IPv6 (UPnP IGD 2)";
        break;
    case PinholeAnswer::Kind::NoService:
        start = routerName(answer.router) +
                " does not open IPv6 pinholes (it offers no UPnP IGD 2 firewall control)";
        break;
    case PinholeAnswer::Kind::Refused:
        start = routerName(answer.router) + " refused to open " + udp +
                " over IPv6 (UPnP: " + printable(answer.reason) + ")";
        break;
    }
    if (ipv4Works)
        return start + ", so players on the internet join over IPv4 only";
    return start + ", so players on the internet cannot join over IPv6 either: let the other "
                   "player host (if they can host over IPv6 only, you need IPv6 too)";
}

namespace {

// The lease is in seconds and is rounded up to minutes, so the line does not promise too early an
// end: 61 gives (61 + 59) / 60 = 2, and 3600 gives 60. Zero means no end and is told apart, as it
// would otherwise read as 0 minutes.
std::string untilLeaseEnds(sf::Uint32 lease) {
    return " stays until its lease ends" +
           (lease == 0 ? std::string(" (it has no end: remove it in the router's settings)")
                       : " (at most " + std::to_string((lease + 59) / 60) + " minutes)");
}

const char* const late = "The router did not answer in time, so ";

} // namespace

std::string forwardStaysLine(unsigned short externalPort, sf::Uint32 lease) {
    return late + std::string("its forward of UDP port ") + std::to_string(externalPort) +
           " to this computer" + untilLeaseEnds(lease);
}

std::string forwardMayStayLine(unsigned short externalPort, sf::Uint32 lease) {
    return late + std::string("a forward of UDP port ") + std::to_string(externalPort) +
           " to this computer that it may have made" + untilLeaseEnds(lease);
}

std::string pinholeStaysLine(unsigned short port, sf::Uint32 lease) {
    return late + std::string("its IPv6 pinhole for UDP port ") + std::to_string(port) +
           " to this computer" + untilLeaseEnds(lease);
}

std::string pinholeMayStayLine(unsigned short port, sf::Uint32 lease) {
    return late + std::string("an IPv6 pinhole for UDP port ") + std::to_string(port) +
           " to this computer that it may have opened" + untilLeaseEnds(lease);
}

std::string forwardRemovedLine(unsigned short externalPort) {
    return "The router no longer forwards UDP port " + std::to_string(externalPort) +
           " to this computer";
}

std::string pinholeClosedLine(unsigned short port) {
    return "The router's IPv6 pinhole for UDP port " + std::to_string(port) +
           " to this computer is closed";
}

std::vector<std::string> closingLines(const std::vector<Held>& held) {
    std::vector<std::string> lines;
    for (const Held& entry : held) {
        const bool pinhole = entry.kind == Held::Kind::Pinhole;
        std::string line;
        // Removal is looked at before the grant: once an entry is gone, neither its lease nor
        // whether it was granted matters.
        if (entry.state == Held::State::Removed)
            line = pinhole ? pinholeClosedLine(entry.port) : forwardRemovedLine(entry.port);
        else if (pinhole)
            line = entry.granted ? pinholeStaysLine(entry.port, entry.lease)
                                 : pinholeMayStayLine(entry.port, entry.lease);
        else
            line = entry.granted ? forwardStaysLine(entry.port, entry.lease)
                                 : forwardMayStayLine(entry.port, entry.lease);
        // Finished texts are compared, not entries: two removed forwards of port 5000 make one
        // line, but one removed and one staying make two. The first keeps its place, so the order
        // of `held` is kept.
        if (std::find(lines.begin(), lines.end(), line) == lines.end())
            lines.push_back(line);
    }
    return lines;
}

std::string routerErrorLine(const std::string& what) {
    return "Asking the router stopped on an unexpected error" +
           (what.empty() ? std::string() : " (" + printable(what) + ")") +
           ", so what it opened for this game is taken back: players on the internet cannot "
           "join now, players at home still can";
}
