#pragma once

// Everything hosting over the internet has the game say on the console: what came of asking
// the router for the IPv4 forward and the IPv6 pinhole, in one place.

#include "router/Holdings.hpp"
#include "router/Pinhole.hpp"
#include "router/PortMapping.hpp"

#include <SFML/Config.hpp>

#include <string>
#include <vector>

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
// ... a UPnP router that had every external port asked for taken by other computers, and one
// that said yes to a pinhole without naming it.
std::string everyPortTakenReason(unsigned short externalPort);
constexpr const char* unnamedPinholeReason = "no pinhole named in its answer";

// The one console line that tells the host what came of the pinhole: the join line over IPv6,
// or why players cannot join over it. `ipv4Works`: the IPv4 forward is in place, so the line
// says that players join over IPv4 only; otherwise that neither way works, and what to try.
std::string pinholeLine(const PinholeAnswer& answer, unsigned short port, bool ipv4Works,
                        const std::string& codeOption = "");

// The line when closing could not remove the forward in time (`lease`: what the router
// granted, 0 for no end).
std::string forwardStaysLine(unsigned short externalPort, sf::Uint32 lease);
// ... nor a forward that it was asked for and may have made (its answer lost or late).
std::string forwardMayStayLine(unsigned short externalPort, sf::Uint32 lease);
// ... nor the IPv6 pinhole, granted or only asked for.
std::string pinholeStaysLine(unsigned short port, sf::Uint32 lease);
std::string pinholeMayStayLine(unsigned short port, sf::Uint32 lease);
// The lines when closing removed them.
std::string forwardRemovedLine(unsigned short externalPort);
std::string pinholeClosedLine(unsigned short port);

// What closing says of everything the router may have held: one line for each forward and
// pinhole, removed or staying (the same line once).
std::vector<std::string> closingLines(const std::vector<Held>& held);

// The line when asking the router stopped on an error the game did not expect (`what` in its
// own words, shown as printable text); what it opened is taken back at once.
std::string routerErrorLine(const std::string& what);
