#pragma once

#include <SFML/Config.hpp>

#include <optional>

// How long the other copy may stay silent before it counts as gone: its soldier leaves the
// field, and the server may take another client in its place.
constexpr sf::Int32 silenceMs = 1500;

// How long a server waits for a new client's first report of our soldier at full health
// before it takes whatever the client counts. A client that played an earlier server goes on
// reporting that server's soldier until it hears us and starts a fresh match; one that never
// notices (a server restarted while the client was stopped, on one desktop) would otherwise
// leave our soldier unhurt for ever.
constexpr sf::Int32 fullHealthWaitMs = 2000;

// Where the other copy stands with us. Every change of state is one of the transitions below:
//
//   None    --heard-->                  Playing (Joining: a new client), news Joined
//   any     --heard a new copy-->       Playing (Joining: a new client), news NewPeer
//   Joining --its count of us at full health, or fullHealthWaitMs after it came--> Playing
//   Joining, Playing --silent for silenceMs (a frame notices)--> Gone
//   Gone    --heard-->                  Playing (Joining while its wait runs), news Back
enum class PeerState {
    None,    // nobody heard yet
    Joining, // a new client heard: its count of our soldier may still be an earlier server's
    Playing, // heard within silenceMs, its counts taken
    Gone,    // silent for silenceMs: its soldier off the field until it speaks again
};

// What happened to the other copy in a step, for the console.
enum class PeerNews { None, Joined, Back, NewPeer, NewMatch };

// What a datagram that we read says of who sent it.
enum class Arrival {
    SameCopy,  // the copy we know (or the first one ever heard)
    NewCopy,   // another copy took its place: a new server
    NewClient, // a new client, whose count of our soldier waits for full health
};

struct Presence {
    PeerState state = PeerState::None;
    sf::Int32 lastHeardMs = 0;
    std::optional<sf::Int32> joinedAt; // Joining: when the new client came

    // Whether it is on the field: heard, and not yet gone.
    bool present() const { return state == PeerState::Joining || state == PeerState::Playing; }
    // Whether it has been silent for silenceMs at `now`, whether or not a frame noticed yet.
    bool silentAt(sf::Int32 now) const;
};

// A datagram of the other copy read at `now`: its new state and what to say of it.
PeerNews hear(Presence& presence, Arrival arrival, sf::Int32 now);

// A frame at `now`: true once, when the other copy has just gone silent for silenceMs.
bool lapse(Presence& presence, sf::Int32 now);

// Server: the client's count of our soldier's health, read at `now`; whether it is taken.
// A joining client's is taken from its first report of full health on, or from
// fullHealthWaitMs after it came, whichever is first.
bool takeHealth(Presence& presence, sf::Int32 reported, sf::Int32 now);
