#pragma once

#include "support/StepFixture.hpp"

// A client's step with a scripted server on 127.0.0.1:4444, its soldier at the centre.
struct Client : StepFixture {
    explicit Client(Play play = Play::Desktop)
        : peer(Role::Client, play, topLink, clocks, {sf::IpAddress::LocalHost, 4444}) {
        player1.sprite.setPosition(250, 250);
    }

    template <typename Shoot> void frame(Shoot shoot) { frameOf(peer, shoot); }
    void frame() {
        frame([] { return false; });
    }
    void receive(const Bytes& bytes) { link.incoming.push_back({bytes, 4444}); }

    Peer peer;
    Session& session = peer.session;
    Connection& other = peer.session.other;
};

inline Wire serverSoldier(int time, float x, float y, float rotation, int health) {
    return Wire().i16(1).i32(time).f32(x).f32(y).f32(rotation).i32(health);
}

// The network-play section that ends a datagram in either direction.
inline Wire& netPlay(Wire& wire, int match, int sentAt, int echo = 0, int heldFor = -1) {
    return wire.i16(4).i32(match).i32(sentAt).i32(echo).i32(heldFor);
}
