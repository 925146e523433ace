#pragma once

#include "router/Pinhole.hpp"
#include "router/PortMapping.hpp"

#include <atomic>
#include <memory>

// The home router, asked through Debian's libnatpmp and libminiupnpc: the devices behind
// router/PortMapping.hpp. Each call blocks for at most about `answerWithin` (a UPnP search cannot
// be cut short; a NAT-PMP wait ends early once `stopping` is set). Both map UDP only.
constexpr int answerWithin = 2000; // ms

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
                     const std::atomic<bool>& stopping);
    // Whether the router answered (the forward is gone).
    bool unmap(unsigned short port, unsigned short externalPort);

private:
    struct Handle;
    std::unique_ptr<Handle> handle;
};

// UPnP IGD: the first Internet Gateway Device that answers a search of the home network.
class UpnpGateway {
public:
    UpnpGateway();
    ~UpnpGateway();
    UpnpGateway(const UpnpGateway&) = delete;
    UpnpGateway& operator=(const UpnpGateway&) = delete;

    // As NatPmpGateway::map; while the router says an external port is taken, asks for the
    // next of externalPortCandidates(externalPort). The device found is kept for renewals.
    RouterAnswer map(unsigned short port, unsigned short externalPort, sf::Uint32 lease);
    bool unmap(unsigned short externalPort);

    // IPv6 (IGD 2's WANIPv6FirewallControl) on the same device, searched for once: a pinhole
    // for UDP `port` of `address`, its renewal, and its removal (whether the router answered).
    PinholeAnswer openPinhole(const NetAddress& address, unsigned short port, sf::Uint32 lease);
    // The search over IPv6 that openPinhole makes first, made ahead (at most answerWithin), so
    // that it can run beside the IPv4 requests; it touches nothing that map() uses.
    void searchOverIpv6() { found(true); }
    PinholeAnswer renewPinhole(const PinholeAnswer& open, unsigned short port, sf::Uint32 lease);
    bool closePinhole(const PinholeAnswer& open);

private:
    struct Device;
    // The device that answered the search over IPv4 (or over IPv6, for the pinhole), made once
    // (a second search would cost another answerWithin); nullptr when none did.
    Device* found(bool ipv6);
    // The device the pinhole is asked of: the one found over IPv6, since a router lets a
    // computer open a pinhole only to the address it asks from, else the one found over IPv4.
    Device* pinholeDevice();
    std::unique_ptr<Device> device, device6;
    bool searched = false, searched6 = false;
    bool mappedBefore = false; // map() was asked before, so the next is a renewal
};
