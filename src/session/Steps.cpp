#include "session/Steps.hpp"

#include "session/Peer.hpp"

// Two copies on one desktop, by the desktop rules: one network step before the shooting.
class DesktopSteps : public Steps {
public:
    void beforeShooting(Peer& peer, Field field) override {
        if (peer.isClient()) {
            peer.send(field, false, false, 0);
            peer.read(field, false, 0);
            return;
        }
        // The server reads its clock once, at the start of its step.
        const sf::Int32 serverTime = peer.clocks.gameMilliseconds();
        peer.read(field, false, serverTime);
        peer.send(field, false, false, serverTime);
    }
    void afterShooting(Peer&, Field, bool) override {}
    void beforeDrawing(Peer&, Field) override {}
};

// Across a network: every waiting datagram read, our datagram built after the shooting and
// sent at once in a frame that fired (the server's only while its client talks), and what
// came meanwhile read again before the frame is drawn. (The client reads its clock where it
// needs it; the server at the start of each part.)
class NetworkSteps : public Steps {
public:
    void beforeShooting(Peer& peer, Field field) override {
        peer.read(field, true, serverTime(peer));
    }
    void afterShooting(Peer& peer, Field field, bool fired) override {
        peer.send(field, fired, true, serverTime(peer));
    }
    void beforeDrawing(Peer& peer, Field field) override {
        peer.read(field, true, serverTime(peer));
        if (peer.isClient())
            peer.session.other.watch(peer.clocks.gameMilliseconds(), peer.sentThisFrame,
                                     peer.heardThisFrame, peer.link.answeredAt());
    }

private:
    static sf::Int32 serverTime(Peer& peer) {
        return peer.isClient() ? 0 : peer.clocks.gameMilliseconds();
    }
};

std::unique_ptr<Steps> stepsFor(Play play) {
    if (play == Play::Network)
        return std::make_unique<NetworkSteps>();
    return std::make_unique<DesktopSteps>();
}
