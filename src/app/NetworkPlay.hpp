#pragma once

#include "net/PeerLink.hpp"

#include <SFML/Config.hpp>
#include <SFML/Network/IpAddress.hpp>

#include <optional>
#include <string>
#include <vector>

// How this copy meets the other: on this desktop over 127.0.0.1 (the default), or across a
// network when started with --server or --join.
struct NetworkPlay {
    bool enabled = false;
    sf::IpAddress serverAddress = sf::IpAddress::LocalHost; // where the client sends
    unsigned short port = 4444;                             // the server's port
};

// Who a copy's link listens to: the client only to the server's address and port; the server
// to any port on 127.0.0.1, or to anyone in network play (it then keeps to the client it takes).
PeerFilter listenFilter(bool isClient, const NetworkPlay& network);

// This machine's IPv4 addresses other than loopback, of the interfaces that are up.
std::vector<sf::IpAddress> networkAddresses();

// The network server's line for the other player: how to join it, or why nobody can.
std::string waitingLine(const std::vector<sf::IpAddress>& addresses, unsigned short port);
std::string joinedLine(const Endpoint& client);
std::string noAnswerLine(const Endpoint& server);

// How long the network client waits for the server before it says that nothing answers.
constexpr sf::Int32 noAnswerMs = 3000;

// When the network client says that the server does not answer: once, 3 s after its first
// send with nothing heard; after that only when it has heard the server and then nothing more
// for 3 s.
class AnswerWatch {
public:
    // One frame: whether the client sent and heard the server in it. True when the line is due.
    bool update(sf::Int32 now, bool sent, bool heard);

private:
    std::optional<sf::Int32> since; // the first send, then the latest datagram heard
    bool said = false;
};
