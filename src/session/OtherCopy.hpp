#pragma once

// The other copy's soldier and bullets as its datagrams report them, placed every frame where
// they are now (network play), or off the field when it is gone.

#include "match/Field.hpp"
#include "session/Session.hpp"
#include "wire/Protocol.hpp"

#include <optional>

// Whether the other soldier and its bullet are placed every frame from their samples and the
// time since each was sent (a peer that speaks network play, once its clock is known), rather
// than as each datagram puts them.
bool placesEveryFrame(const Session& session);

// The peer has gone silent: its soldier and bullet leave the field until it speaks again.
void leaveField(Field field, Session& session);

// Notes the other copy's bullets after the first (bullets[0] is the first), all sent at
// `sentAt` on our clock: network play draws every bullet.
void takeLaterBullets(Session& session, const std::vector<BulletReport>& bullets, sf::Int32 sentAt,
                      const std::optional<OtherFrames>& frames);

// The frame loop moved our bullets at `now`, our clock.
void noteBulletsMoved(Session& session, sf::Int32 now);
// The bullet clock of our next datagram (network play's): when we last moved our bullets and
// our frame time.
std::optional<BulletClockReport> bulletClockReport(const Session& session);
// The other copy's frames as a datagram's bullet clock tells them, on our clock, to step its
// bullets with them (a frame time out of all reason counts as 60 a second).
std::optional<OtherFrames> otherFrames(const Session& session,
                                       const std::optional<BulletClockReport>& report);

// The other copy's bullets leave the field until a datagram brings some again.
void dropOtherBullets(Field field, Session& session);

// Draws the other soldier and its bullets where they are now (see placesEveryFrame).
void placeOther(Field field, Session& session, sf::Int32 now);
