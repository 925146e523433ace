#pragma once

#include "net/Field.hpp"
#include "net/NetClocks.hpp"
#include "net/UdpConnection.hpp"

struct ServerState {
    unsigned short senderPort = 0; // the client's port; nothing is sent while it is 0
};

// Takes at most one datagram from the client and applies it, then builds this frame's
// datagram and sends it when the send interval has run out.
void serverStep(PeerLink& link, NetClocks& clocks, ServerState& state, Field field);
