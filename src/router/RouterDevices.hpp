#pragma once

#include "router/Holdings.hpp"
#include "router/Pinhole.hpp"
#include "router/PortMapping.hpp"

#include <atomic>
#include <optional>
#include <string>

// The home router as the request's thread (router/RouterRequest.hpp) asks it: the devices of
// router/Gateway.hpp in the game, a fake in tests. A call that sends a request that may open
// something writes it into `held` before the request goes out, and what the answer says after.
class RouterDevices {
public:
    virtual ~RouterDevices() = default;

    // Where this computer could be opened over IPv6: Kind::NoAnswer with the address to open
    // (the router not asked yet), or the kind that says what is missing.
    virtual PinholeAnswer ipv6Here() = 0;
    // The search over IPv6 that openPinhole makes first, made ahead beside the IPv4 requests.
    virtual void searchOverIpv6() = 0;

    virtual RouterAnswer mapNatPmp(unsigned short port, unsigned short externalPort,
                                   sf::Uint32 lease, const std::atomic<bool>& stopping,
                                   Holdings& held) = 0;
    virtual RouterAnswer mapUpnp(unsigned short port, unsigned short externalPort, sf::Uint32 lease,
                                 Holdings& held) = 0;
    virtual PinholeAnswer openPinhole(const NetAddress& address, unsigned short port,
                                      sf::Uint32 lease, Holdings& held) = 0;
    virtual PinholeAnswer renewPinhole(const PinholeAnswer& open, unsigned short port,
                                       sf::Uint32 lease, Holdings& held) = 0;

    // The removals at the end. NAT-PMP's, by the game's port: whether the router answered
    // that nothing is left.
    virtual bool unmapNatPmp(unsigned short port) = 0;
    // UPnP's, by external port: the router's code (0 done, 714 no such forward; below 0 when
    // nothing answered).
    virtual int removeUpnp(unsigned short externalPort) = 0;
    // Whether the router forwards `externalPort` to this computer's `port`; nothing when it
    // did not answer.
    virtual std::optional<bool> upnpForwardsToUs(unsigned short externalPort,
                                                 unsigned short port) = 0;
    // A pinhole's: the router's code (0 done, 704 no such pinhole; below 0 no answer).
    virtual int closePinhole(const std::string& id) = 0;
};
