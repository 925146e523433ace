#pragma once

#include "entities/FrameInput.hpp"
#include "entities/Player.hpp"
#include "session/Session.hpp"
#include "wire/PeerLink.hpp"

#include <SFML/Config.hpp>
#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Network/IpAddress.hpp>

#include <optional>
#include <string>
#include <vector>

// Where this copy meets the other: on this desktop over 127.0.0.1 (the default), or across a
// network when started with --server or --join. What network play changes in the match is
// match/Rules.hpp, chosen with the mode at setup (app/PlayMode.hpp).
struct NetworkPlay {
    sf::IpAddress serverAddress = sf::IpAddress::LocalHost; // where the client sends
    unsigned short port = 4444;                             // the server's port
};

// How far a soldier's art reaches from its centre along each axis, as it is turned now.
sf::Vector2f reachOf(const sf::Sprite& sprite);

// The soldier's centre held where all of it, `reach` around the centre, is on the field (a
// soldier larger than the field stands in its middle).
sf::Vector2f keepOnField(sf::Vector2f position, sf::Vector2f reach, sf::Vector2u fieldSize);

// Where a copy's soldier stands at the start of a match, and its rotation (degrees): the
// server's in the middle of the left half, the client's of the right half, facing each other.
sf::Vector2f spawnPlace(bool isClient, sf::Vector2u fieldSize);
float spawnRotation(bool isClient);
void standAtSpawn(Player& soldier, bool isClient, sf::Vector2u fieldSize);

// Whether this frame starts a new match: R pressed with the pointer in the window while a
// soldier lies fallen, where the rules have R, and the other copy is there and plays across the
// network too (a copy started without arguments knows nothing of a new match; alone, a new
// match would start for nobody).
bool newMatchWanted(const FrameInput& input, const Player& player1, const Player& player2,
                    const Session& session);
// Whether the window shows nextMatchHint.
bool showsNextMatchHint(const Player& player1, const Player& player2, const Session& session);

// Whether the window shows the score, and the result of the match (when a soldier fell): in
// network play, against another copy that plays it.
bool showsScore(const Session& session);

// What the corner says of the round trip, refreshed about once a second so that it can be
// read: nothing unless the rules show it and the other copy is there with its clock known.
class RoundTripReadout {
public:
    static constexpr sf::Int32 refreshMs = 1000;

    // The frame at `now` (ms of our clock). True when the text changed.
    bool update(const Session& session, sf::Int32 now);
    const std::string& text() const { return shown; }

private:
    std::string shown;
    std::optional<sf::Int32> refreshedAt;
};

// Who a copy's link listens to: the client only to the server's address and port; the server
// to any port on 127.0.0.1, or to anyone where the rules say so (it then keeps to the client
// it takes).
PeerFilter listenFilter(bool isClient, const Rules& rules, const NetworkPlay& network);

// This machine's IPv4 addresses other than loopback, of the interfaces that are up.
std::vector<sf::IpAddress> networkAddresses();

// What ends every join command: " --code K7QM-3XPA" for a host with a code (`code` as
// parseJoinCode keeps it), nothing for one without.
std::string codeOptionFor(const std::string& code);

// The command that joins the host at `address` on its home network:
// "gravelock --join 192.168.1.5 --port 5000 --code K7QM-3XPA".
std::string homeJoinCommand(const sf::IpAddress& address, unsigned short port,
                            const std::string& codeOption = "");

// The errno of binding UDP `port` on every address as the server's socket does, or 0 when it
// can be bound; the socket is closed again. Says nothing anywhere.
int portBindError(unsigned short port);

// How long the network client waits for the server before it says that nothing answers.
constexpr sf::Int32 noAnswerMs = 3000;

// When the network client says that the server does not answer: once, 3 s after its first
// send with nothing heard; after that only when it has heard the server and then nothing more
// for 3 s.
class AnswerWatch {
public:
    // One frame: whether the client sent and heard the server in it. True when the line is due.
    bool update(sf::Int32 now, bool sent, bool heard);
    // The other player's leaving was just said: nothing more until the server is heard again.
    void left() { said = true; }

private:
    std::optional<sf::Int32> since; // the first send, then the latest datagram heard
    bool said = false;
};
