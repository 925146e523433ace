#pragma once

#include "router/Holdings.hpp"
#include "wire/NetAddress.hpp"

#include <SFML/Config.hpp>
#include <SFML/Network/IpAddress.hpp>

#include <optional>
#include <string>
#include <vector>

// What hosting over the internet decides, apart from the calls to the router
// (router/Gateway.hpp) and the thread that makes them (router/RouterRequest.hpp).

// What the router's outside address tells about reaching this computer from the internet.
enum class OutsideAddress {
    Public,
    Shared,       // 100.64.0.0/10: the carrier's network, shared by many homes
    Private,      // 10/8, 172.16/12, 192.168/16: another router stands in front
    NotConnected, // 0.0.0.0, or nothing reported
    Reserved,     // loopback, link-local, documentation, multicast and the rest
};
OutsideAddress classifyOutside(const sf::IpAddress& address);

// What one protocol got from the router.
struct RouterAnswer {
    enum class Kind { NoRoute, NoAnswer, Refused, NotPublic, Mapped };
    Kind kind = Kind::NoAnswer;
    std::string protocol;                        // "NAT-PMP" or "UPnP"
    sf::IpAddress router = sf::IpAddress::None;  // who answered, or the default router asked
    sf::IpAddress outside = sf::IpAddress::None; // NotPublic, Mapped: as the router reports it
    unsigned short externalPort = 0;             // Mapped
    sf::Uint32 lease = 0;                        // Mapped: seconds granted, 0 for no end
    std::string reason;                          // Refused: in the router's words
};

// The lease asked for: short, and renewed while the game runs (half-way through what is left),
// so that a game that ends without a word (killed, its machine off) leaves the forward open
// for minutes, not hours.
constexpr sf::Uint32 askedLease = 600; // s

// Whether the second protocol may tell more than the first one's answer.
bool worthAskingAgain(const RouterAnswer& first);
// The answer to act on: a mapping first, then the most the router told (no public address,
// then a refusal, then silence), the first protocol's on a tie.
RouterAnswer betterAnswer(const RouterAnswer& first, const RouterAnswer& second);

// The external ports to ask for in turn while the router says the one asked is taken: the
// game's own port first, then the next ones up.
std::vector<unsigned short> externalPortCandidates(unsigned short port);

// Seconds from now to the next renewal of a grant of `lease` seconds made `elapsed` seconds ago
// (and not renewed since): half-way through what is left, so that a renewal that fails leaves
// time for another; once it has run out, every lapsedRetry seconds; nothing for a mapping
// without an end (lease 0).
constexpr sf::Uint32 lapsedRetry = 60; // s
std::optional<sf::Uint32> renewAfter(sf::Uint32 lease, sf::Uint32 elapsed);

// The line after a renewal, when the router now forwards another address or port; empty when
// nothing a player types has changed.
std::string renewalLine(const RouterAnswer& before, const RouterAnswer& after, unsigned short port,
                        const std::string& codeOption = "");

// An address as the router writes it: numeric only, never looked up as a name; None otherwise.
sf::IpAddress numericAddress(const std::string& text);

// NAT-PMP (RFC 6886) on the wire: the requests, and what an answer says of the request it is
// read for. An answer counts only for the request it answers: its opcode, and for a mapping
// the private port asked for, and for a removal (lease 0) no time granted; anything else that
// comes meanwhile (a late answer to an earlier request) is passed over.
using RouterBytes = std::vector<unsigned char>;
RouterBytes natPmpAddressRequest();
RouterBytes natPmpMappingRequest(unsigned short port, unsigned short externalPort,
                                 sf::Uint32 lease);
struct NatPmpAnswer {
    enum class Kind { NotThisRequest, Malformed, Failed, Address, Mapping };
    Kind kind = Kind::Malformed;
    int result = 0;                              // Failed: the router's code (0: no time granted)
    sf::IpAddress outside = sf::IpAddress::None; // Address
    unsigned short externalPort = 0;             // Mapping
    sf::Uint32 lifetime = 0;                     // Mapping: seconds, never 0
};
// `opcode`: 0 for the outside address, 1 for a UDP mapping of `port` asked with `lease`.
NatPmpAnswer readNatPmpAnswer(const RouterBytes& data, int opcode, unsigned short port,
                              sf::Uint32 lease);

// The calls of UPnP IGD that a mapping makes: libminiupnpc's in the game, a fake's in tests.
class UpnpCalls {
public:
    virtual ~UpnpCalls() = default;
    // 0 when done; the router's error code (718 taken, 725 only leases without end ...); below
    // 0 when nothing answered.
    virtual int add(unsigned short externalPort, unsigned short port, sf::Uint32 lease) = 0;
    virtual int remove(unsigned short externalPort) = 0;
    // Whether the router forwards `externalPort` to this computer's `port`; nothing when it did
    // not answer.
    virtual std::optional<bool> forwardsToUs(unsigned short externalPort, unsigned short port) = 0;
    // The router's words for an error code.
    virtual std::string words(int error) = 0;
};
constexpr int upnpConflict = 718;      // ConflictInMappingEntry
constexpr int upnpOnlyPermanent = 725; // OnlyPermanentLeasesSupported

// Forwards `externalPort`, or the next free of externalPortCandidates, to `port` for `lease`
// seconds (a router that grants only forwards without end gets lease 0). A renewal
// (`renewing`) keeps its port where it can; where it cannot, it removes its old forward before
// it takes another. Each port asked is in `held` from the moment it is asked until the router
// refuses it (a port taken by another computer is never ours to remove).
RouterAnswer mapOverUpnp(UpnpCalls& calls, unsigned short port, unsigned short externalPort,
                         sf::Uint32 lease, bool renewing, Holdings& held);
