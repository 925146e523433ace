#pragma once

#include <SFML/Config.hpp>
#include <SFML/System/Vector2.hpp>

#include <optional>

// Where to draw the other soldier in network play, every frame, so that it stands where its
// player has it now rather than where it was when the newest datagram left.
//
// Each sample is a position and the time it was sent, already read on our clock. Between
// samples the soldier keeps walking: the newest position is pushed along the velocity of the
// two newest samples by the sample's age, up to maxExtrapolationMs, so a silent peer stops
// instead of flying away. That is the target. When a sample brings news (a turn, a stop, a
// start) the target moves all at once; the drawn soldier does not follow it there. Each frame
// it makes the target's own walk for the frame and, on top, a correction of a share of the
// distance left (at most maxCorrectionPxPerMs times the frame), the whole move being at most
// maxMovePxPerMs times the frame. So it bends onto the new path over a few frames, neither
// jumping nor running on past a turn once it knows of it. Within settlePx it sits exactly on
// the target, so a soldier standing still is drawn still.
//
// A sample farther from the newest one than a walk could take it, by more than jumpPx on an
// axis, is a new place (a new match, a restart): the old track is dropped and the soldier is
// drawn there at once. Lost samples widen the walk, so they never make it leap.
class Placement {
public:
    // A sample sent at `sentAt` and received at `receivedAt`, both ms of our clock. One not
    // newer than the newest (a duplicate, or one overtaken on the way) is ignored.
    void add(sf::Vector2f position, sf::Int32 sentAt, sf::Int32 receivedAt);
    // Where to draw the soldier in the frame at `now` (ms of our clock); nothing before the
    // first sample. Call it once a frame: it moves the drawn soldier on to `now`.
    std::optional<sf::Vector2f> at(sf::Int32 now);
    void reset() { *this = Placement(); }

    static constexpr sf::Int32 maxExtrapolationMs = 250;
    static constexpr float jumpPx = 60.0f;
    static constexpr float correctionShare = 0.25f;      // of the distance left, per 60 Hz frame
    static constexpr float maxCorrectionPxPerMs = 0.42f; // 7 px a frame beyond the walk
    static constexpr float maxMovePxPerMs = 0.69f;       // 11.5 px a frame in all
    static constexpr float settlePx = 0.5f;

private:
    struct Sample {
        sf::Vector2f position;
        sf::Int32 sentAt = 0;
        sf::Int32 stampForAge = 0; // sentAt, or receivedAt if our clock estimate ran ahead
    };

    // Where the track of the newest samples puts the soldier at `time`.
    sf::Vector2f track(sf::Int32 time) const;

    std::optional<Sample> newest;
    std::optional<Sample> previous;
    sf::Vector2f velocity; // px per ms, of the two newest samples
    std::optional<sf::Vector2f> drawn;
    sf::Int32 drawnAt = 0;
};

// A copy's frames as the moves of its own bullets mark them, one move a frame: when it last
// moved them and its mean time from one frame to the next (ms of its own clock). Frames that
// come further apart than longestFrameMs are a stall, not its pace.
class FramePace {
public:
    void moved(sf::Int32 now);
    bool started() const { return lastMove.has_value(); }
    sf::Int32 movedAt() const { return lastMove.value_or(0); }
    float frameMs() const { return meanMs; }
    void reset() { *this = FramePace(); }

    static constexpr float nominalMs = 1000.0f / 60;
    static constexpr sf::Int32 longestFrameMs = 100;
    static constexpr float weight = 0.05f; // of each new frame in the mean

private:
    std::optional<sf::Int32> lastMove;
    float meanMs = nominalMs;
};

// The other copy's frames as its datagram tells them, read on our clock: when it last moved
// its bullets (the moves that put them where the datagram has them) and its frame time.
struct OtherFrames {
    sf::Int32 movedAt = 0;
    float frameMs = FramePace::nominalMs;
};

// Where the other copy has a bullet while our frame drawn at `now` shows, that is until about
// `now` plus our frame time, both ms of our clock: at the middle of that span, so that the two
// windows differ for as short a time as can be. From `position`, where its moves up to
// frames.movedAt put it, it moves 20 px at each of the other copy's frames in the direction
// of its sprite rotation minus 90 degrees; the first move after a datagram comes a frame after
// frames.movedAt, and never before `sentAt` (the datagram left before that frame's move). It
// makes at most as many moves as frames fit in Placement::maxExtrapolationMs.
sf::Vector2f steppedBulletAt(sf::Vector2f position, float rotation, const OtherFrames& frames,
                             sf::Int32 sentAt, sf::Int32 now, float ourFrameMs);

// Where the other soldier's bullet is at `now`: it flies straight at 20 px a 60 Hz frame in
// the direction of its sprite rotation minus 90 degrees (the sprite is turned 90 degrees past
// its soldier's facing), from where it was at `sentAt` (both ms of our clock), for at most
// Placement::maxExtrapolationMs.
sf::Vector2f bulletAt(sf::Vector2f position, float rotation, sf::Int32 sentAt, sf::Int32 now);
