#pragma once

#include "match/Field.hpp"
#include "session/Peer.hpp"
#include "support/FakeNet.hpp"

// What a network step works on in a match, with a scripted peer and exact clocks.
struct StepFixture {
    Player player1, player2;
    Bullet bullet2;
    bool bullet2Visible = false;
    std::vector<Bullet> bullets;
    FakeLink link;
    FakeClocks clocks;
    PeerLink* over = nullptr; // a link between the step and `link` (a sealed one), if any

    PeerLink& top() { return over ? *over : link; }

    Field field() { return {player1, player2, bullet2, bullet2Visible, bullets}; }

    // What the peer talks through: `over` where a test put one, else `link`.
    class TopLink : public PeerLink {
    public:
        explicit TopLink(StepFixture& of) : fixture(of) {}
        void sendToPeer(sf::Packet& packet, const Endpoint& to) override {
            fixture.top().sendToPeer(packet, to);
        }
        bool receiveFromPeer(sf::Packet& packet, Endpoint& from) override {
            return fixture.top().receiveFromPeer(packet, from);
        }
        void favour(const Endpoint& peer) override { fixture.top().favour(peer); }
        void takeNews(std::vector<LinkNews>& into) override { fixture.top().takeNews(into); }
        std::optional<sf::Int32> answeredAt() const override { return fixture.top().answeredAt(); }

    private:
        StepFixture& fixture;
    };
    TopLink topLink{*this};

    // The events of the other copy since the last call, by kind.
    static std::vector<PeerEvent::Kind> kinds(Peer& peer) {
        std::vector<PeerEvent::Kind> out;
        for (const PeerEvent& event : peer.takeEvents())
            out.push_back(event.kind);
        return out;
    }

    // A frame's network work for `peer`, with the shooting phase between its first two parts:
    // `shoot` fires or moves bullets there and says whether it fired.
    template <typename Shoot> void frameOf(Peer& peer, Shoot shoot) {
        peer.takeEvents(); // what came before this frame is not its news
        peer.beforeShooting(field());
        peer.afterShooting(field(), shoot());
        peer.beforeDrawing(field());
        frameEvents = kinds(peer);
    }

    // What the latest frame told of the other copy: every event's kind in order; its news (all
    // but Left); whether it found the other copy gone.
    std::vector<PeerEvent::Kind> frameEvents;
    std::vector<PeerEvent::Kind> news() const {
        std::vector<PeerEvent::Kind> out;
        for (PeerEvent::Kind kind : frameEvents)
            if (kind != PeerEvent::Kind::Left)
                out.push_back(kind);
        return out;
    }
    bool left() const {
        for (PeerEvent::Kind kind : frameEvents)
            if (kind == PeerEvent::Kind::Left)
                return true;
        return false;
    }
};

using Kinds = std::vector<PeerEvent::Kind>;
