#pragma once

#include "app/NetworkPlay.hpp"
#include "app/PlayMode.hpp"
#include "seal/Seal.hpp"
#include "seal/SealedLink.hpp"
#include "session/Peer.hpp"
#include "wire/NetworkSocket.hpp"
#include "wire/PeerLink.hpp"
#include "wire/UdpConnection.hpp"

#include <optional>
#include <string>

// Hosting over the internet: this run's join code, the salt it is stretched with, and the
// stretched code.
struct HostCode {
    std::string code;
    Salt salt;
    Key stretched;
};

// Who a copy listens to: the client only to its server's address and port; the server to any
// port on 127.0.0.1, or across a network to anyone (it then keeps to the client it takes).
PeerFilter listenFilter(Role role, Play play, const Endpoint& server);

// The socket a copy plays on and the links its datagrams pass through between the socket and
// the steps: on one desktop SFML's socket (UdpConnection) and the plain link;
// across a network the game's own socket and its link, with the join code's links over it
// where there is a code (the host's sealed link, a joining client's sealed or code-less link).
class Links {
public:
    // Binds the socket: the server the game's port, the client any free one (it only ever
    // talks to the server's). The client listens only to `server`; a network server to anyone.
    Links(Role role, Play play, const Endpoint& server);
    Links(const Links&) = delete;
    Links& operator=(const Links&) = delete;

    // Puts the join code's links over the socket's, as `kind` says: the host's with `host`,
    // a joining client's with `code` (none: one that says when the host wants a code).
    // Returns the top of the stack, where the steps send and read.
    PeerLink& seal(PlayMode::Link kind, NetClocks& clocks, const std::optional<HostCode>& host,
                   const std::string& code, const Endpoint& server);
    PeerLink& top() { return *topLink; }

    // The port the socket holds (0 when it could not be bound).
    unsigned short localPort() const;

    // One desktop's socket (the tests reach it).
    std::optional<UdpConnection> udp;

private:
    std::optional<NetworkSocket> socket;
    std::optional<SocketLink> desktopLink;
    std::optional<NetworkLink> networkLink;
    std::optional<SealedServerLink> host;
    std::optional<SealedClientLink> sealedJoin;
    std::optional<CodelessClientLink> codelessJoin;
    PeerLink* topLink = nullptr;
};
