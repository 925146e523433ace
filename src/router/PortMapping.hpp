#pragma once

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

// The lease asked for: renewed while the game runs, so a crash leaves the mapping no longer.
constexpr sf::Uint32 askedLease = 7200; // s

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

// "Players on the internet can join with gravelock --join ADDRESS:PORT --code CODE": the one
// place that builds the command a player on the internet types; `codeOption` is what ends
// every join line (" --code K7QM-3XPA").
std::string internetJoinLine(const sf::IpAddress& outside, unsigned short externalPort,
                             const std::string& codeOption = "");
// The command alone, as the host's window shows it: "gravelock --join ADDRESS:PORT --code CODE".
std::string internetJoinCommand(const sf::IpAddress& outside, unsigned short externalPort,
                                const std::string& codeOption = "");

// The one console line that tells the host what came of asking the router to open `port`.
std::string routerLine(const RouterAnswer& answer, unsigned short port,
                       const std::string& codeOption = "");

// The line after a renewal, when the router now forwards another address or port; empty when
// nothing a player types has changed.
std::string renewalLine(const RouterAnswer& before, const RouterAnswer& after, unsigned short port,
                        const std::string& codeOption = "");

// "192.168.7.1" from "http://192.168.7.1:5000/rootDesc.xml"; None when there is no address.
sf::IpAddress hostOfUrl(const std::string& url);
