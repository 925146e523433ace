#pragma once

#include "support/StepFixture.hpp"

// A server's step with a scripted client on a port of 127.0.0.1, its soldier at the centre.
constexpr unsigned short clientPort = 40001;

inline Wire clientSoldier(float x, float y, float rotation, int health) {
    return Wire().i16(1).f32(x).f32(y).f32(rotation).i32(health);
}

struct Server : StepFixture {
    explicit Server(Play play = Play::Desktop) : peer(Role::Server, play, topLink, clocks) {
        player1.sprite.setPosition(250, 250);
    }

    template <typename Shoot> void frame(Shoot shoot) { frameOf(peer, shoot); }
    void frame() {
        frame([] { return false; });
    }
    void receive(const Bytes& bytes, unsigned short port = clientPort) {
        link.incoming.push_back({bytes, port});
    }

    Peer peer;
    Session& session = peer.session;
    Connection& other = peer.session.other;
};
