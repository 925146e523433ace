#include "session/Placement.hpp"

#include "wire/ClockSync.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr float framesPerMs = 60.0f / 1000.0f;
constexpr float bulletStepPx = 20.0f;
constexpr float bulletPxPerMs = bulletStepPx * framesPerMs;
constexpr float pi = 3.14159265358979f;
constexpr float walkPxPerMs = 5.0f * framesPerMs; // per axis
// The fastest track followed, per axis: twice the walk, for senders' uneven frames.
constexpr float maxTrackPxPerMs = 2 * walkPxPerMs;

float length(sf::Vector2f v) {
    return std::hypot(v.x, v.y);
}

sf::Vector2f headingOf(float rotation) {
    const float heading = (rotation - 90.0f) * pi / 180.0f;
    return {std::cos(heading), std::sin(heading)};
}

// `v`, shortened to `most` if it is longer.
sf::Vector2f limited(sf::Vector2f v, float most) {
    const float size = length(v);
    return size > most ? v * (most / size) : v;
}

// How long a sample stamped `stamp` has aged at `now`, at most maxExtrapolationMs; negative
// before the stamp.
float ageMs(sf::Int32 stamp, sf::Int32 now) {
    return static_cast<float>(
        std::min(wrappingDifference(now, stamp), Placement::maxExtrapolationMs));
}

// Whether a soldier can have walked from `from` to `to` in `ms`, with jumpPx to spare. Beyond
// maxExtrapolationMs of silence any far place counts as a new one.
bool walkable(sf::Vector2f from, sf::Vector2f to, sf::Int32 ms) {
    const float reach =
        Placement::jumpPx +
        walkPxPerMs * static_cast<float>(std::min(ms, Placement::maxExtrapolationMs));
    return std::abs(to.x - from.x) <= reach && std::abs(to.y - from.y) <= reach;
}

} // namespace

void Placement::add(sf::Vector2f position, sf::Int32 sentAt, sf::Int32 receivedAt) {
    if (newest && wrappingDifference(sentAt, newest->sentAt) <= 0)
        return;
    // A clock estimate a little ahead would stamp a sample in our future; it is at least as
    // old as its arrival.
    const sf::Int32 stampForAge = wrappingDifference(sentAt, receivedAt) > 0 ? receivedAt : sentAt;
    const Sample sample{position, sentAt, stampForAge};
    if (newest &&
        !walkable(newest->position, position, wrappingDifference(sentAt, newest->sentAt))) {
        previous.reset();
        newest.reset();
        drawn.reset();
    }
    previous = newest;
    newest = sample;
    velocity = {};
    if (previous) {
        // Samples too far apart tell nothing about how it walks now.
        const sf::Int32 gap = wrappingDifference(newest->sentAt, previous->sentAt);
        if (gap <= maxExtrapolationMs)
            velocity = (newest->position - previous->position) / static_cast<float>(gap);
        // A hop short of a jump is no reason to run off faster than anyone walks.
        velocity.x = std::clamp(velocity.x, -maxTrackPxPerMs, maxTrackPxPerMs);
        velocity.y = std::clamp(velocity.y, -maxTrackPxPerMs, maxTrackPxPerMs);
    }
}

std::optional<sf::Vector2f> Placement::at(sf::Int32 now) {
    if (!newest)
        return std::nullopt;
    const sf::Vector2f target = track(now);
    if (!drawn) {
        drawn = target;
        drawnAt = now;
        return drawn;
    }
    const sf::Int32 frameMs = std::max(wrappingDifference(now, drawnAt), 0);
    // The whole frame's walk along the newest track, also the part before its sample was sent.
    const sf::Vector2f walked =
        velocity * (ageMs(newest->stampForAge, now) - ageMs(newest->stampForAge, drawnAt));
    const sf::Vector2f left = target - (*drawn + walked);
    const float share = std::min(1.0f, correctionShare * framesPerMs * static_cast<float>(frameMs));
    const sf::Vector2f step =
        walked + limited(left * share, maxCorrectionPxPerMs * static_cast<float>(frameMs));
    sf::Vector2f next = *drawn + limited(step, maxMovePxPerMs * static_cast<float>(frameMs));
    if (length(target - next) <= settlePx)
        next = target;
    drawn = next;
    drawnAt = now;
    return drawn;
}

sf::Vector2f Placement::track(sf::Int32 time) const {
    return newest->position + velocity * std::max(ageMs(newest->stampForAge, time), 0.0f);
}

sf::Vector2f bulletAt(sf::Vector2f position, float rotation, sf::Int32 sentAt, sf::Int32 now) {
    const float distance = bulletPxPerMs * std::max(ageMs(sentAt, now), 0.0f);
    return position + headingOf(rotation) * distance;
}

void FramePace::moved(sf::Int32 now) {
    if (lastMove) {
        const sf::Int32 frame = wrappingDifference(now, *lastMove);
        if (frame >= 0 && frame <= longestFrameMs)
            meanMs += weight * (static_cast<float>(frame) - meanMs);
    }
    lastMove = now;
}

sf::Vector2f steppedBulletAt(sf::Vector2f position, float rotation, const OtherFrames& frames,
                             sf::Int32 sentAt, sf::Int32 now, float ourFrameMs) {
    // Times from its last move, so that none of them wraps.
    const float shown =
        static_cast<float>(wrappingDifference(now, frames.movedAt)) + ourFrameMs / 2;
    const float firstMove =
        std::max(frames.frameMs, static_cast<float>(wrappingDifference(sentAt, frames.movedAt)));
    if (!(shown >= firstMove))
        return position;
    const float most = std::max(
        1.0f, std::round(static_cast<float>(Placement::maxExtrapolationMs) / frames.frameMs));
    const float moves = std::min(most, 1 + std::floor((shown - firstMove) / frames.frameMs));
    return position + headingOf(rotation) * (bulletStepPx * moves);
}
