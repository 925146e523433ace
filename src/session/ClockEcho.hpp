#pragma once

// The network-play section each datagram carries besides the match number: our stamp, and
// the echo of the peer's newest stamp from which its clock is learnt.

#include "match/Field.hpp"
#include "session/Session.hpp"
#include "wire/Protocol.hpp"

#include <optional>

// The network-play section of our next datagram.
NetPlayReport netPlayReport(const Session& session, sf::Int32 now);
// Notes the peer's NetPlay section: its stamp for our echo, its echo for the clock estimate.
// A clock that jumped drops the samples read on the old one.
void noteNetPlay(Session& session, const NetPlayReport& report, sf::Int32 now);
