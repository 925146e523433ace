#pragma once

// Everything hosting over the internet has the game say on the console: what came of asking
// the router for the IPv4 forward and the IPv6 pinhole, in one place.

#include "router/Pinhole.hpp"
#include "router/PortMapping.hpp"

#include <SFML/Config.hpp>

#include <string>

// "Players on the internet can join with gravelock --join ADDRESS:PORT --code CODE" (an IPv6
// ADDRESS in brackets): the one place that builds the command a player on the internet types;
// `codeOption` is what ends every join line (" --code K7QM-3XPA").
std::string internetJoinLine(const NetAddress& outside, unsigned short externalPort,
                             const std::string& codeOption = "");

// The command alone, as the host's window shows it: "gravelock --join ADDRESS:PORT --code CODE".
std::string internetJoinCommand(const NetAddress& outside, unsigned short externalPort,
                                const std::string& codeOption = "");

// The one console line that tells the host what came of asking the router to open `port` over
// IPv4. `ipv6Opens`: the IPv6 pinhole lets players in (its join line comes next), so a line of
// failure says that it is IPv4 that does not, and points there instead of at the other host.
std::string routerLine(const RouterAnswer& answer, unsigned short port,
                       const std::string& codeOption = "", bool ipv6Opens = false);

// A failed answer in words, for the refusal's line.
std::string natPmpReason(const NatPmpAnswer& answer);

// The one console line that tells the host what came of the pinhole: the join line over IPv6,
// or why players cannot join over it. `ipv4Works`: the IPv4 forward is in place, so the line
// says that players join over IPv4 only; otherwise that neither way works, and what to try.
std::string pinholeLine(const PinholeAnswer& answer, unsigned short port, bool ipv4Works,
                        const std::string& codeOption = "");

// The line when closing could not remove the forward in time.
std::string forwardStaysLine(unsigned short externalPort, sf::Uint32 lease);

// ... nor the IPv6 pinhole (its lease: pinholeLease).
std::string pinholeStaysLine(unsigned short port);
