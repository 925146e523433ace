#pragma once

#include "match/Field.hpp"
#include "session/Session.hpp"
#include "wire/NetClocks.hpp"
#include "wire/PeerLink.hpp"

#include <optional>

struct ServerState {
    unsigned short senderPort = 0; // the client's port; nothing is sent while it is 0
    NetAddress senderAddress = sf::IpAddress::LocalHost; // the client's address
    std::optional<sf::Int32> pendingRequest; // client time of a request not yet answered
    Session session;                         // the adopted client's presence, match and clock
    // Another sender that would take the silent client's place, and how many of its datagrams
    // came in a row.
    struct Newcomer {
        Endpoint from;
        int datagrams = 0;
    };
    std::optional<Newcomer> newcomer;

    Endpoint client() const { return {senderAddress, senderPort}; }
};

// Whether the server takes a datagram from `from` as its client's: the adopted client's always;
// another sender's only when it opens with a complete soldier section, which makes it the new
// client: the first client's at once, and in place of a client silent for silenceMs once
// confirmDatagrams of them came in a row (one stray datagram takes nobody's place).
bool admits(ServerState& state, const Endpoint& from, bool opensWithSoldier, sf::Int32 now);

// Whether a datagram due now goes out: there is a client, and in network play it still talks.
bool sendsTo(const ServerState& state, sf::Int32 now);

// Reads past what is not the client's until it has one datagram from the client (every one
// that waits, in network play) and applies it, then builds this frame's datagram and sends it when
// the send interval has run out. A clock request is answered at the front of the next datagram that
// goes out. A client from a new address or port is a new copy and brings a fresh match.
void serverStep(PeerLink& link, NetClocks& clocks, ServerState& state, Field field);

// The server's network work of a frame, in two halves around the shooting phase. As on one
// desktop, all of it runs before the shooting (serverStep); with Rules::sendsAfterShooting the
// first half only reads, and the second builds the datagram from this frame's soldier and
// bullets and sends it when the interval has run out or at once when this frame fired.
void serverBeforeShooting(PeerLink& link, NetClocks& clocks, ServerState& state, Field field);
void serverAfterShooting(PeerLink& link, NetClocks& clocks, ServerState& state, Field field,
                         bool fired);
// With Rules::readsAgainBeforeDrawing, what the client sent since the first half's read.
void serverBeforeDrawing(PeerLink& link, NetClocks& clocks, ServerState& state, Field field);
