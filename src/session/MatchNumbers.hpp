#pragma once

// Which match is being played: the match numbers that the peers exchange, a new match that
// either side starts, and the fresh field it starts on.

#include "entities/FrameInput.hpp"
#include "match/Field.hpp"
#include "session/Session.hpp"
#include "wire/Protocol.hpp"

#include <optional>

// What the peer's match number says of its datagram: an earlier match's (stale), ours, or a
// new match that the peer started. A higher number is taken at once when it is the next one
// and a soldier lies fallen (R); any other higher number only once confirmDatagrams datagrams
// in a row bring it (the peer met us as a new copy). Counts those datagrams.
enum class MatchVerdict { Stale, Current, PeerStarted };
MatchVerdict judgeMatch(Session& session, const NetPlayReport& netPlay, bool someoneFell);

// Our match number when we meet a new other copy. The server hears a new client before the
// client knows of it, so it goes past the number the client brings; the client then takes
// the server's.
sf::Int32 matchWithNewClient(sf::Int32 own, const std::optional<NetPlayReport>& peer);
sf::Int32 matchWithNewServer(sf::Int32 own, const std::optional<NetPlayReport>& peer);

// What a datagram's network-play section, if any, says of its match: notes the section,
// starts the new match the peer started (both soldiers up where they stand), and returns
// false for a datagram not to be read: an earlier match's, a higher number not yet
// confirmed, or one without the section from a peer that speaks network play (until
// confirmDatagrams of them in a row show that a copy without it took the peer's place).
// A higher number drops the other copy's bullets at once. A copy started without arguments
// never sees the section (session/Dialect.hpp), so every datagram of its peer is read.
bool takeMatch(Field field, Session& session, const std::optional<NetPlayReport>& netPlay,
               sf::Int32 now);

// R after a fall: the match ends in the score, then the next match number (wrapping at the
// top) and a fresh field with both soldiers where they stand.
void startNewMatch(Field field, Session& session);

// A fresh match on the field: both soldiers at full health and alive, our bullets in flight
// gone, the peer's bullet off the field. The other soldier stays where it stands (a new match
// on R) or leaves the field until its copy places it (a new other copy).
void freshField(Field field, bool keepOtherSoldier);

// Whether this frame starts a new match: R pressed with the pointer in the window while a
// soldier lies fallen, and the other copy is there and plays across the network (a copy
// started without arguments knows nothing of a new match, since it never hears the section;
// alone, a new match would start for nobody).
bool newMatchWanted(const FrameInput& input, const Player& player1, const Player& player2,
                    const Session& session);

// Whether the window shows nextMatchHint.
bool showsNextMatchHint(const Player& player1, const Player& player2, const Session& session);

// Whether the window shows the score, and the result of the match (when a soldier fell): against
// another copy that plays across the network.
bool showsScore(const Session& session);
