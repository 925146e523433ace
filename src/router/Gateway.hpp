#pragma once

#include "router/Discovery.hpp"
#include "router/RouterDevices.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The home router, asked through Debian's libnatpmp and libminiupnpc: the devices behind
// router/PortMapping.hpp. Each call blocks for at most about `answerWithin` (a UPnP search cannot
// be cut short; a NAT-PMP wait ends early once `stopping` is set). Both map UDP only.
constexpr int answerWithin = 2000; // ms
// How long a removal waits at the end, not to hold the exit up.
constexpr int removeWithin = 1000; // ms
// How long the router's description may take to read (descriptionLimit bytes at most), and how
// many descriptions one search reads at most.
constexpr int describeWithin = 2000; // ms
constexpr int describedAtMost = 3;

// NAT-PMP, to this computer's default router.
class NatPmpGateway {
public:
    NatPmpGateway();
    ~NatPmpGateway();
    NatPmpGateway(const NatPmpGateway&) = delete;
    NatPmpGateway& operator=(const NatPmpGateway&) = delete;

    // Asks for the outside address, and when it is a public one, for externalPort to be
    // forwarded to `port` of this computer for `lease` seconds (a renewal asks the same).
    RouterAnswer map(unsigned short port, unsigned short externalPort, sf::Uint32 lease,
                     const std::atomic<bool>& stopping, Holdings& held);
    // Removes the forward of `port`, whatever its external port (RFC 6886): whether the router
    // answered that it is gone.
    bool unmap(unsigned short port);

private:
    struct Handle;
    std::unique_ptr<Handle> handle;
};

// UPnP IGD: the Internet Gateway Device at this computer's default router (router/Discovery.hpp
// says which answers count).
class UpnpGateway {
public:
    UpnpGateway();
    ~UpnpGateway();
    UpnpGateway(const UpnpGateway&) = delete;
    UpnpGateway& operator=(const UpnpGateway&) = delete;

    // As NatPmpGateway::map; while the router says an external port is taken, asks for the
    // next of externalPortCandidates(externalPort). The device found is kept for renewals.
    RouterAnswer map(unsigned short port, unsigned short externalPort, sf::Uint32 lease,
                     Holdings& held);
    int remove(unsigned short externalPort);
    std::optional<bool> forwardsToUs(unsigned short externalPort, unsigned short port);

    // IPv6 (IGD 2's WANIPv6FirewallControl) on the same device, searched for once: a pinhole
    // for UDP `port` of `address`, its renewal, and its removal (the router's code).
    PinholeAnswer openPinhole(const NetAddress& address, unsigned short port, sf::Uint32 lease,
                              Holdings& held);
    // The search over IPv6 that openPinhole makes first, made ahead (at most answerWithin), so
    // that it can run beside the IPv4 requests; it touches nothing that map() uses.
    void searchOverIpv6() { found(true); }
    PinholeAnswer renewPinhole(const PinholeAnswer& open, unsigned short port, sf::Uint32 lease,
                               Holdings& held);
    int closePinhole(const std::string& id);

private:
    struct Device;
    // The device that answered the search over IPv4 (or over IPv6, for the pinhole), made once
    // (a second search would cost another answerWithin); nullptr when none did.
    Device* found(bool ipv6);
    // The description at `url` read, checked and made into a device: an Internet Gateway
    // Device whose calls all go to the address its description came from; nullptr otherwise.
    static std::unique_ptr<Device> describe(const HttpUrl& url, unsigned scope, bool ipv6);
    // The device the pinhole is asked of: the one found over IPv6, since a router lets a
    // computer open a pinhole only to the address it asks from, else the one found over IPv4.
    Device* pinholeDevice();
    std::unique_ptr<Device> device, device6;
    bool searched = false, searched6 = false;
    bool mappedBefore = false; // map() was asked before, so the next is a renewal
};

// What the game takes from a router's description read from `url`: the control URL of its WAN
// connection and, where it has one, of its IPv6 firewall, each only where it is on url's own
// host (relative, or absolute on that address): every call goes where the description came
// from. Nothing for a description that is not an Internet Gateway Device's, or whose
// connection is controlled elsewhere; a firewall controlled elsewhere is left out.
struct RouterServices {
    std::string control, service;   // WANIPConnection (or WANPPPConnection)
    std::string control6, service6; // WANIPv6FirewallControl; empty: none
};
std::optional<RouterServices> readDescription(const std::string& text, const HttpUrl& url,
                                              unsigned scope = 0);

// The two gateways and this computer's IPv6 address, as the request's thread asks them.
std::unique_ptr<RouterDevices> homeRouter();

// The sockets behind the search (router/GatewaySearch.cpp).

// Searches the home network over IPv4 or IPv6 (the default router reached on interface
// `scope`) for `withinMs`, and hands each new description that routerDescription takes for
// the router's to `take`, at most describedAtMost of them, until `take` says it was the one.
void searchRouter(bool ipv6, const NetAddress& gateway, unsigned scope, int withinMs,
                  const std::function<bool(const HttpUrl&)>& take);

// The body at `url` (on interface `scope` for a link-local address), read within `withinMs`
// and descriptionLimit bytes; nothing when it is not whole by then. `local`: the address this
// computer spoke from.
std::optional<std::string> fetchDescription(const HttpUrl& url, unsigned scope, int withinMs,
                                            NetAddress* local = nullptr);
