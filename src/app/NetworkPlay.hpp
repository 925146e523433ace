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
    NetAddress serverAddress = sf::IpAddress::LocalHost; // where the client sends
    unsigned short port = 4444;                          // the server's port
};

// Who a copy's link listens to: the client only to the server's address and port; the server
// to any port on 127.0.0.1, or to anyone where the rules say so (it then keeps to the client
// it takes).
PeerFilter listenFilter(bool isClient, const Rules& rules, const NetworkPlay& network);

// This machine's IPv4 addresses other than loopback, of the interfaces that are up.
std::vector<NetAddress> networkAddresses();

// What ends every join command: " --code K7QM-3XPA" for a host with a code (`code` as
// parseJoinCode keeps it), nothing for one without.
std::string codeOptionFor(const std::string& code);

// The command that joins the host at `address` on its home network:
// "gravelock --join 192.168.1.5 --port 5000 --code K7QM-3XPA".
std::string homeJoinCommand(const NetAddress& address, unsigned short port,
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
