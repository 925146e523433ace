#pragma once

#include "wire/NetAddress.hpp"

#include <SFML/Network/IpAddress.hpp>

#include <cstddef>
#include <optional>
#include <string>

// The host's game to join, as a friend pastes or types the line the host sent, or opens the
// gravelock:// link: only ever an IPv4 or IPv6 address, a port and a code. Nothing in the text
// is looked up, run or opened; a host name is refused rather than resolved.
struct JoinTarget {
    NetAddress address;
    unsigned short port = 4444;
    std::string code; // as parseJoinCode keeps it; empty for a host without a code
};

struct JoinReading {
    std::optional<JoinTarget> target;
    std::string problem; // without a target: what to tell the player
};

// Longer text is not read at all: a join line is about 50 characters, a whole console of the
// host's lines a few hundred.
constexpr std::size_t longestJoinText = 1000;

constexpr const char* linkScheme = "gravelock";

// Whether the text is meant as a link: it starts with "gravelock:", in any case.
bool isJoinLink(const std::string& text);

// "gravelock://ADDRESS[:PORT][/CODE]", with or without a slash at the end; an IPv6 ADDRESS in
// brackets ("gravelock://[2001:db8::5]:4444/K7QM-3XPA").
JoinReading readJoinLink(const std::string& link);

// Whatever a friend pasted or typed: the host's console line or the line copied from its
// window ("gravelock --join ADDRESS[:PORT] [--port N] [--code CODE]", with any words and
// spaces around, the first of several), a link, or just "ADDRESS[:PORT] [CODE]".
JoinReading readJoinText(const std::string& text);

// The link the host prints beside each join line: "gravelock://203.0.113.7:4444/K7QM-3XPA",
// without the code's part for a host that has none. `code` as parseJoinCode keeps it.
std::string joinLink(const NetAddress& address, unsigned short port, const std::string& code);

// An IPv6 address written as numbers ("2001:db8::5", no brackets) and nothing else.
std::optional<NetAddress> readIpv6(const std::string& text);

// An IPv4 address written as four numbers (0 to 255) and nothing else.
std::optional<sf::IpAddress> readIpv4(const std::string& text);
