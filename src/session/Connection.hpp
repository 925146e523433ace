#pragma once

#include "session/LinkClock.hpp"
#include "session/Role.hpp"
#include "session/StampTrack.hpp"
#include "wire/LinkNews.hpp"
#include "wire/NetAddress.hpp"

#include <SFML/Config.hpp>

#include <optional>
#include <vector>

// How long the other copy may stay silent before it counts as gone: its soldier leaves the
// field, and the server may take another client in its place.
constexpr sf::Int32 silenceMs = 1500;

// How long a server waits for a new client's first report of our soldier at full health
// before it takes whatever the client counts. A client that played an earlier server goes on
// reporting that server's soldier until it hears us and starts a fresh match; one that never
// notices (a server restarted while the client was stopped, on one desktop) would otherwise
// leave our soldier unhurt for ever.
constexpr sf::Int32 fullHealthWaitMs = 2000;

// How long a network client waits for the server before it says that nothing answers.
constexpr sf::Int32 noAnswerMs = 3000;

// Where the other copy stands with us. Every change of state is one of these transitions:
//
//   None    --heard-->                  Playing (Joining: a new client), Joined
//   any     --heard a new copy-->       Playing (Joining: a new client), NewPeer
//   Joining --its count of us at full health, or fullHealthWaitMs after it came--> Playing
//   Joining, Playing --silent for silenceMs (a frame notices)--> Gone, Left
//   Gone    --heard-->                  Playing (Joining while its wait runs), Back
enum class PeerState {
    None,    // nobody heard yet
    Joining, // a new client heard: its count of our soldier may still be an earlier server's
    Playing, // heard within silenceMs, its counts taken
    Gone,    // silent for silenceMs: its soldier off the field until it speaks again
};

// What a datagram that we read says of who sent it.
enum class Arrival {
    SameCopy,  // the copy we know (or the first one ever heard)
    NewCopy,   // another copy took its place: a new server
    NewClient, // a new client, whose count of our soldier waits for full health
};

// What happened with the other copy, for the console (and the window), in the order it did.
struct PeerEvent {
    enum class Kind {
        Joined,   // the first other copy heard
        Back,     // heard again after a silence
        NewPeer,  // another copy took its place
        NewMatch, // it started a new match (R in its window)
        Left,     // silent for silenceMs
        NoAnswer, // a network client: the server has not answered (see Connection::watch)
        Link,     // what a link told (news)
    };
    Kind kind = Kind::Joined;
    Endpoint who; // the other copy when it happened
    LinkNews news;
};

// The other copy, as one state machine: who it is (the server adopts a client, the client knows
// its server), whether it is there, its clock stamps and clock, whether it speaks network play,
// and, for a network client, whether the server answers at all. Its state changes in one place
// (become) and every change worth telling leaves an event in a queue that the frame loop takes
// once a frame, so that nothing is lost when two things happen in one frame.
class Connection {
public:
    // The server's waits for a client; the client's reaches for its server at `server`.
    explicit Connection(Role role = Role::Server, Endpoint server = {});

    Role role() const { return as; }
    // Whether there is another copy to send to: the client's server always; the server's
    // client once one spoke (senderPort is 0 until then).
    bool hasPeer() const { return as == Role::Client || senderPort != 0; }
    // Whom we play with (nobody's address and port 0 for a server without a client).
    Endpoint peer() const { return {senderAddress, senderPort}; }

    // The server: whether a datagram from `from` is its client's: the adopted client's always;
    // another sender's only when it opens with a complete soldier section, which makes it the
    // new client: the first client's at once, and in place of a client silent for silenceMs
    // once confirmDatagrams of them came in a row (one stray datagram takes nobody's place).
    bool admits(const Endpoint& from, bool opensWithSoldier, sf::Int32 now);
    // The server takes `from` for its client from now on.
    void adopt(const Endpoint& from);
    // Whether a datagram due now goes to the other copy: there is one, and where
    // `onlyWhileHeard` (network play) it still talks, so that a forged source address cannot
    // draw an endless stream of datagrams to somebody else.
    bool sendsTo(sf::Int32 now, bool onlyWhileHeard) const;

    PeerState state() const { return presence; }
    // Whether it is on the field: heard, and not yet gone.
    bool present() const {
        return presence == PeerState::Joining || presence == PeerState::Playing;
    }
    // Whether it has been silent for silenceMs at `now`, whether or not a frame noticed yet.
    bool silentAt(sf::Int32 now) const;

    // A datagram of the other copy read at `now`: its new state and what to say of it.
    void hear(Arrival arrival, sf::Int32 now);
    // A frame at `now`: true once, when the other copy has just gone silent for silenceMs.
    bool lapse(sf::Int32 now);
    // The server: the client's count of our soldier's health, read at `now`; whether it is
    // taken. A joining client's is taken from its first report of full health on, or from
    // fullHealthWaitMs after it came; a playing client's always.
    bool takeHealth(sf::Int32 reported, sf::Int32 now);
    // The other copy started a new match.
    void newMatch();
    // A joining client: since when (its count of our soldier waits fullHealthWaitMs).
    std::optional<sf::Int32> joiningSince() const { return joinedAt; }

    // A network client's frame at `now`: whether it sent and heard the server in it, and when
    // the link last heard the server's own words. NoAnswer is told once, noAnswerMs after the
    // first send with nothing heard; after that only when the server was heard and then
    // nothing more for noAnswerMs; never while the server answers in the link's words, once
    // the other copy's leaving was told, or once the system would not send to it at all.
    void watch(sf::Int32 now, bool sent, bool heard, std::optional<sf::Int32> answeredAt);
    // What a link told.
    void tell(const LinkNews& news);

    // What happened since the last take, in order.
    std::vector<PeerEvent> takeEvents() { return std::move(events); }
    const std::vector<PeerEvent>& waitingEvents() const { return events; }

    // Its clock stamps as they come (the server's on the client; on the server, a network
    // client's `sent at`).
    StampTrack stamps;
    // Network play: its clock, and the newest `sent at` it sent with when we read it, for our
    // echo; whether its datagrams carry the NetPlay section, and how many in a row came without
    // it from a copy that spoke it.
    LinkClock clock;
    std::optional<sf::Int32> peerSentAt;
    sf::Int32 peerSentAtHeardMs = 0;
    bool speaksNetPlay = false;
    int sectionless = 0;
    // The server: the client time of a clock request not yet answered.
    std::optional<sf::Int32> pendingRequest;
    // The client: its estimate of the server's clock from the latest reply.
    bool clockSynchronised = false;
    sf::Int32 serverTimeforClient = 0;

private:
    // The one place where the state changes.
    void become(PeerState state);
    void queue(PeerEvent::Kind kind);
    bool waiting(sf::Int32 now) const;

    Role as;
    PeerState presence = PeerState::None;
    sf::Int32 lastHeardMs = 0;
    std::optional<sf::Int32> joinedAt; // Joining: when the new client came
    // The server's client: the address and port of the datagrams it took as the client's.
    NetAddress senderAddress = sf::IpAddress::LocalHost;
    unsigned short senderPort = 0;
    // Another sender that would take the silent client's place, and how many of its
    // datagrams came in a row.
    struct Newcomer {
        Endpoint from;
        int datagrams = 0;
    };
    std::optional<Newcomer> newcomer;
    // The client's watch for an answer: the first send, then the latest datagram heard.
    std::optional<sf::Int32> watchedSince;
    bool noAnswerSaid = false;
    bool cannotSend = false;
    std::vector<PeerEvent> events;
};
