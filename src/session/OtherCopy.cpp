/*
 * Turns the other copy's reported samples into positions for the current frame, and converts
 * bullet timing in both directions. Peer::read calls placeOther after its datagrams and any
 * leaveField, so a silent peer is already off the field by then. For sending, noteBulletsMoved
 * feeds session.pace, from which bulletClockReport builds what Dialect::end writes; otherFrames
 * does the reverse for a received report.
 */
#include "session/OtherCopy.hpp"

#include "wire/ClockSync.hpp"

#include <cmath>

bool placesEveryFrame(const Session& session) {
    return session.other.speaksNetPlay && session.other.clock.known();
}

void leaveField(Field field, Session& session) {
    field.player2.placed = false;
    field.bullet2Visible = false;
    session.placement.reset();
    session.otherBullet.reset();
    session.laterBullets.clear();
}

void placeOther(Field field, Session& session, sf::Int32 now) {
    if (!placesEveryFrame(session))
        return;
    // With no position from the placement, the sprite stays where it was.
    if (field.player2.placed)
        if (const std::optional<sf::Vector2f> at = session.placement.at(now))
            field.player2.sprite.setPosition(*at);
    // Emptied before the visibility test, so no later bullet keeps an old position once the first
    // is hidden.
    session.laterBulletsAt.clear();
    if (field.bullet2Visible && session.otherBullet) {
        const float ourFrameMs = session.pace.frameMs();
        auto where = [&](const OtherBullet& bullet) {
            // With the peer's frame timing known, its bullet is stepped by those frames; otherwise
            // its position follows from sentAt and now alone.
            if (bullet.frames)
                return steppedBulletAt(bullet.position, bullet.rotation, *bullet.frames,
                                       bullet.sentAt, now, ourFrameMs);
            return bulletAt(bullet.position, bullet.rotation, bullet.sentAt, now);
        };
        field.bullet2.sprite.setPosition(where(*session.otherBullet));
        for (const OtherBullet& later : session.laterBullets)
            session.laterBulletsAt.push_back(where(later));
    }
}

void takeLaterBullets(Session& session, const std::vector<BulletReport>& bullets, sf::Int32 sentAt,
                      const std::optional<OtherFrames>& frames) {
    session.laterBullets.clear();
    // Counting up from 1 leaves the list empty for zero or one bullet.
    for (std::size_t i = 1; i < bullets.size(); ++i)
        session.laterBullets.push_back({bullets[i].position, bullets[i].rotation, sentAt, frames});
}

void noteBulletsMoved(Session& session, sf::Int32 now) {
    session.pace.moved(now);
}

std::optional<BulletClockReport> bulletClockReport(const Session& session) {
    if (!session.pace.started())
        return std::nullopt;
    return BulletClockReport{session.pace.movedAt(),
                             static_cast<sf::Int32>(std::lround(session.pace.frameMs() * 1000))};
}

std::optional<OtherFrames> otherFrames(const Session& session,
                                       const std::optional<BulletClockReport>& report) {
    if (!report)
        return std::nullopt;
    constexpr sf::Int32 shortestMicros = 1000;
    // A report of 16667 microseconds becomes 16.667 ms, while 999 falls below the limit and gives
    // nominalMs.
    const bool sensible = report->frameMicros >= shortestMicros &&
                          report->frameMicros <= FramePace::longestFrameMs * 1000;
    return OtherFrames{session.other.clock.toLocal(report->movedAt),
                       sensible ? static_cast<float>(report->frameMicros) / 1000
                                : FramePace::nominalMs};
}

// The placement is kept, so the soldier stays on the field, unlike in leaveField.
void dropOtherBullets(Field field, Session& session) {
    field.bullet2Visible = false;
    session.otherBullet.reset();
    session.laterBullets.clear();
    session.laterBulletsAt.clear();
}
