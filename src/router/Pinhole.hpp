#pragma once

#include "router/Holdings.hpp"
#include "wire/NetAddress.hpp"

#include <SFML/Config.hpp>
#include <SFML/Network/IpAddress.hpp>

#include <optional>
#include <string>
#include <vector>

// Hosting over the internet over IPv6: every computer of the home has a global address of its
// own, and the router's firewall, not a NAT, keeps strangers out. The router is asked (UPnP
// IGD 2, WANIPv6FirewallControl) for a pinhole that lets UDP to the game's port of this
// computer's address in, for a lease renewed while the game runs. What is decided here; the
// calls are router/Gateway.hpp's, the thread router/RouterRequest.hpp's.

// One IPv6 address of this computer as the system lists it (/proc/net/if_inet6).
struct InterfaceAddress {
    NetAddress address;
    std::string interface;
    bool temporary = false;  // a privacy address, replaced every day or so
    bool deprecated = false; // past its preferred lifetime: not for new connections
    bool tentative = false;  // duplicate address detection not done (or failed)
};

// The lines of /proc/net/if_inet6: "20010db8000700000000000000000002 02 40 00 80 hm0". Lines
// that do not read are passed over.
std::vector<InterfaceAddress> readInterfaceAddresses(const std::string& text);

// Whether /proc/net/ipv6_route's text has a default route that is up and not a rejection.
bool hasDefaultRoute(const std::string& ipv6Routes);

// The router of the first such route that names one, and the interface it is reached on
// (often by a link-local address): the router asked for the pinhole. Nothing when none does.
struct Ipv6Router {
    NetAddress address;
    std::string interface;
};
std::optional<Ipv6Router> defaultRouter6(const std::string& ipv6Routes);

// The address to open and to offer: a global one (not link-local, not unique local fc00::/7,
// not loopback), not deprecated nor tentative, a stable one before a temporary one (which
// changes within a day), the first listed among equals. Nothing when there is none.
std::optional<NetAddress> addressToOffer(const std::vector<InterfaceAddress>& addresses);

// The lease asked for a pinhole (IGD 2 allows up to a day; we keep to the forward's, so that a
// crash leaves it no longer), renewed half-way through what is left (renewAfter).
constexpr sf::Uint32 pinholeLease = 600; // s

// What came of asking for the pinhole.
struct PinholeAnswer {
    enum class Kind {
        NoRoute,   // this computer has no IPv6 route to the internet
        NoAddress, // ... or no global IPv6 address
        NoAnswer,  // no UPnP router answered
        NoService, // a UPnP router that does not open IPv6 pinholes (not IGD 2)
        Refused,   // it said no
        Opened,
    };
    Kind kind = Kind::NoAnswer;
    NetAddress address;                         // the address opened (or meant to be)
    sf::IpAddress router = sf::IpAddress::None; // who answered, where known
    std::string id;                             // Opened: the router's name for the pinhole
    std::string reason;                         // Refused: in the router's words
};

// The calls of the router's WANIPv6FirewallControl: libminiupnpc's in the game, a fake's in
// tests. Each returns 0 when done, the router's error code, or below 0 when nothing answered.
class PinholeCalls {
public:
    virtual ~PinholeCalls() = default;
    virtual int add(const NetAddress& address, unsigned short port, sf::Uint32 lease,
                    std::string& id) = 0;
    virtual int update(const std::string& id, sf::Uint32 lease) = 0;
    virtual int remove(const std::string& id) = 0;
    virtual std::string words(int error) = 0;
};

// Opens UDP `port` of `address` for `lease` seconds, in `held` from the moment it is asked.
PinholeAnswer openPinhole(PinholeCalls& calls, const NetAddress& address, unsigned short port,
                          sf::Uint32 lease, Holdings& held);
// Renews an open pinhole for `lease` seconds more; one that the router no longer knows (it
// restarted) is asked for again. The answer to keep: Opened, with the id that holds now.
PinholeAnswer renewPinhole(PinholeCalls& calls, const PinholeAnswer& open, unsigned short port,
                           sf::Uint32 lease, Holdings& held);
