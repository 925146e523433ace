#pragma once

// How this copy plays: as two copies on one desktop (started without arguments), or across a
// network (--server, --join). Every way in which network play differs is one field here,
// chosen once at setup and read where it matters; tests build either mode from it.
//
// Both modes share the mends of plain faults: a new other copy (a new client's address and
// port, a server whose stamps start again) brings a fresh match; the other copy counts as gone
// after silenceMs and comes back when it speaks again; a stamp off the other copy's track
// (late, duplicated from long ago, forged) is read only once more datagrams confirm it; a new
// client's count of our soldier waits a while for full health (session/Session.hpp).
struct Rules {
    // Our datagrams end with the NetPlay section (match number and clock exchange) and the
    // other copy's is read: match numbers, its clock, its soldier placed every frame.
    bool netPlaySection = false;
    // Each frame reads every datagram that waits and keeps the newest state, so that a backlog
    // after a stall never shows old places; otherwise one datagram of the other copy a frame.
    bool readsEveryDatagram = false;
    // The server hears any address (and keeps to the client it takes); otherwise 127.0.0.1.
    bool hearsAnyAddress = false;
    // The socket is network play's own, which speaks IPv6 and IPv4 alike; otherwise SFML's
    // IPv4 socket, as on one desktop.
    bool speaksIpv6 = false;
    // The server sends only while its client talks, so that a forged source address cannot
    // draw an endless stream of datagrams to somebody else.
    bool sendsOnlyWhileHeard = false;
    // With a peer that speaks network play, the other soldier and its bullet are drawn every
    // frame where they are now, the bullet centred on its place as our own are.
    bool placesOtherEveryFrame = false;
    // A soldier stays wholly on the 500 x 500 field: its art's bounds, not only its centre.
    bool keepsOnField = false;
    // At the start of each match (the first, with a new other copy, on R) the server's soldier
    // stands in the left half and the client's in the right half, facing each other.
    bool spawnsApart = false;
    // R starts a new match in both copies once a soldier has fallen, and the window says so.
    bool newMatchOnR = false;
    // The console tells the other player how to join, and says when the server does not answer.
    bool saysHowToJoin = false;
    // When a soldier falls the window says who won, and it shows the score of the matches
    // against this other copy.
    bool showsResult = false;
    // A corner of the window shows the round trip to the other copy, from the link clock.
    bool showsRoundTrip = false;
    // Our soldier flashes, and a hit sound plays, when its health drops.
    bool showsHits = false;
    // Every bullet of the other copy that its datagram lists is drawn where it is now (with
    // placesOtherEveryFrame), not only the first.
    bool drawsEveryBullet = false;
    // The other copy's bullets are drawn where that copy has them while our frame shows: moved
    // a step at each of its frames, counted from when it last moved them and at its frame rate
    // (the BulletClock section after NetPlay, which our datagrams carry too), rather than
    // carried on smoothly from when its datagram left (with placesOtherEveryFrame).
    bool stepsOtherBullets = false;
    // From the first datagram of a new match (a higher match number, before it is confirmed,
    // or one off the other copy's track: a new copy), the other copy's bullets of the old
    // match are drawn no more.
    bool newMatchDropsOldBullets = false;
    // A datagram of the server that carries a clock reply is read on past it: the soldier and
    // bullets after the reply are taken as from any other datagram, rather than only the reply
    // (one datagram every three seconds, whose news would otherwise wait for the next one).
    bool readsPastReply = false;
    // Our datagram is built after the shooting phase, from this frame's soldier and bullets, and
    // goes out at once in a frame that fired as well as when the send interval has run out, so
    // that the news of a shot leaves in the frame it is fired; otherwise it is built in the
    // network phase, before the shooting, and goes out only on the 30 ms pace.
    bool sendsAfterShooting = false;
    // What the other copy sent while this frame shot and sent is read too, just before the frame
    // is drawn, so that a datagram that came during the frame's work is drawn in this frame
    // rather than the next (the first read stays before the shooting, for the hits).
    bool readsAgainBeforeDrawing = false;
};

// Two copies on one desktop, as started without arguments.
constexpr Rules desktopRules() {
    return Rules{};
}

// Across a network, as started with --server or --join.
constexpr Rules networkRules() {
    Rules rules;
    rules.netPlaySection = true;
    rules.readsEveryDatagram = true;
    rules.hearsAnyAddress = true;
    rules.speaksIpv6 = true;
    rules.sendsOnlyWhileHeard = true;
    rules.placesOtherEveryFrame = true;
    rules.keepsOnField = true;
    rules.spawnsApart = true;
    rules.newMatchOnR = true;
    rules.saysHowToJoin = true;
    rules.showsResult = true;
    rules.showsRoundTrip = true;
    rules.showsHits = true;
    rules.drawsEveryBullet = true;
    rules.stepsOtherBullets = true;
    rules.newMatchDropsOldBullets = true;
    rules.readsPastReply = true;
    rules.sendsAfterShooting = true;
    rules.readsAgainBeforeDrawing = true;
    return rules;
}

constexpr Rules rulesFor(bool networkPlay) {
    return networkPlay ? networkRules() : desktopRules();
}
