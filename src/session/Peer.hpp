#pragma once

#include "match/Field.hpp"
#include "session/Dialect.hpp"
#include "session/Role.hpp"
#include "session/Session.hpp"
#include "wire/NetClocks.hpp"
#include "wire/PeerLink.hpp"

#include <memory>
#include <optional>
#include <vector>

// How this copy plays, chosen once at setup: as two copies on one desktop (started without
// arguments, by the desktop rules), or across a network (--server, --join).
enum class Play { Desktop, Network };

class Steps;

// This copy's side of the match: its role, how it plays, the session with the other copy, and
// the frame's network work around the shooting phase. Every datagram comes in and goes out
// here, between the link (wire/PeerLink.hpp, the join code's links under it) and the session.
class Peer {
public:
    // The client sends to its server at `server`.
    Peer(Role role, Play play, PeerLink& through, NetClocks& clocksRead, Endpoint server = {});
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // The frame's network work, in three parts around the shooting phase. On one desktop it
    // all runs before the shooting, as the desktop rules have it: the server reads at most one
    // datagram of its client and applies it, then builds its datagram and sends it when the
    // send interval has run out; the client builds and sends first, then reads one. In network
    // play the first part reads every datagram that waits, the second builds our datagram from
    // this frame's soldier and bullets and sends it on the pace or at once in a frame that
    // fired (the server only while its client talks), and the third reads what came meanwhile,
    // just before the frame is drawn, and (a client) watches for the server's answer.
    void beforeShooting(Field field);
    void afterShooting(Field field, bool fired);
    void beforeDrawing(Field field);

    Role role() const { return as; }
    Play play() const { return how; }
    bool isClient() const { return as == Role::Client; }
    // Where the client sends: its server's address and port.
    Endpoint server() const { return serverAt; }

    // What happened with the other copy since the frame loop last asked, in order.
    std::vector<PeerEvent> takeEvents() { return session.other.takeEvents(); }

    Session session;
    const Dialect dialect;

private:
    friend class DesktopSteps;
    friend class NetworkSteps;

    // Reads what the other copy sent, from the link: at most one of its datagrams (`every`
    // false), or every one that waits, each taken at the time it was read; then notes a
    // silence and places the other soldier for this frame. The server's frame time is read
    // once, before (the client reads its clock as it reads).
    void read(Field field, bool every, sf::Int32 serverTime);
    // Builds this frame's datagram and sends it when the send interval has run out, or at
    // once; the server's, stamped `serverTime`, only where the other copy may have it
    // (onlyWhileHeard: still talks).
    void send(Field field, bool atOnce, bool onlyWhileHeard, sf::Int32 serverTime);
    // What the links told since the last frame, into the other copy's events.
    void takeLinkNews();

    Role as;
    Play how;
    PeerLink& link;
    NetClocks& clocks;
    Endpoint serverAt;
    std::unique_ptr<Steps> steps;
    bool sentThisFrame = false, heardThisFrame = false;
};
