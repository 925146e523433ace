#pragma once

#include "net/Field.hpp"
#include "net/NetClocks.hpp"
#include "net/PeerLink.hpp"

#include <optional>

// How long the adopted client may stay silent before another local port may take its place.
constexpr sf::Int32 clientSilenceMs = 1500;

struct ServerState {
    unsigned short senderPort = 0; // the client's port; nothing is sent while it is 0
    sf::Int32 lastHeardMs = 0;     // game-clock time of the adopted port's latest datagram
    std::optional<sf::Int32> pendingRequest; // client time of a request not yet answered
};

// Takes at most one datagram from the client and applies it, then builds this frame's
// datagram and sends it when the send interval has run out. A clock request is answered at
// the front of the next datagram that goes out. Once a client's port is adopted, other local
// ports are ignored until that port has been silent for clientSilenceMs.
void serverStep(PeerLink& link, NetClocks& clocks, ServerState& state, Field field);
