#pragma once

#include "entities/FrameInput.hpp"
#include "entities/Player.hpp"
#include "net/PeerLink.hpp"
#include "net/Session.hpp"

#include <SFML/Config.hpp>
#include <SFML/Network/IpAddress.hpp>

#include <optional>
#include <string>
#include <vector>

// Where this copy meets the other: on this desktop over 127.0.0.1 (the default), or across a
// network when started with --server or --join (`enabled`). What network play changes in the
// match is net/Rules.hpp, chosen from `enabled` at setup.
struct NetworkPlay {
    bool enabled = false;
    sf::IpAddress serverAddress = sf::IpAddress::LocalHost; // where the client sends
    unsigned short port = 4444;                             // the server's port
};

constexpr const char* nextMatchHint = "Press R for a new match";

// The soldier's place held on the field, edges included.
sf::Vector2f keepOnField(sf::Vector2f position, sf::Vector2u fieldSize);

// Whether this frame starts a new match: R pressed with the pointer in the window while a
// soldier lies fallen, where the rules have R, and the other copy plays across the network too
// (a copy started without arguments knows nothing of a new match).
bool newMatchWanted(const FrameInput& input, const Player& player1, const Player& player2,
                    const Session& session);
// Whether the window shows nextMatchHint.
bool showsNextMatchHint(const Player& player1, const Player& player2, const Session& session);

// Who a copy's link listens to: the client only to the server's address and port; the server
// to any port on 127.0.0.1, or to anyone where the rules say so (it then keeps to the client
// it takes).
PeerFilter listenFilter(bool isClient, const Rules& rules, const NetworkPlay& network);

// This machine's IPv4 addresses other than loopback, of the interfaces that are up.
std::vector<sf::IpAddress> networkAddresses();

// The network server's line for the other player: how to join it, or why nobody can.
// `codeOption` ends each command (" --code K7QM-3XPA" when hosting over the internet).
std::string waitingLine(const std::vector<sf::IpAddress>& addresses, unsigned short port,
                        const std::string& codeOption = "");
std::string joinedLine(const Endpoint& client);
std::string noAnswerLine(const Endpoint& server);

// What a copy says of the other on its console as it comes, goes, or starts a new match;
// nothing for news that has no line. `left`: the other copy has just been silent too long.
std::string peerLine(bool isClient, PeerNews news, const Endpoint& peer);
std::string leftLine(bool isClient);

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
