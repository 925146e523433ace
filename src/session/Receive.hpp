#pragma once

#include "match/Field.hpp"
#include "session/Dialect.hpp"
#include "session/Session.hpp"
#include "wire/NetClocks.hpp"
#include "wire/Protocol.hpp"

// What one datagram of the other copy does to the match, read at `now`, by one path for both
// roles: who sent it (another copy than the one we knew brings a fresh match), whether it is
// on its sender's track of stamps, which match it belongs to (session/MatchNumbers.hpp), then
// what it says of the other soldier, its bullets, our soldier's health and the clock. Where
// the roles differ, the step says which does what.

// The server: a datagram that `from` sent and Connection::admits let in.
void receive(Session& session, const Dialect& dialect, const ClientDatagram& datagram,
             const Endpoint& from, sf::Int32 now, NetClocks& clocks, Field field);
// The client: a datagram from its server.
void receive(Session& session, const Dialect& dialect, const ServerDatagram& datagram,
             const Endpoint& from, sf::Int32 now, NetClocks& clocks, Field field);
