#pragma once

#include <SFML/System/Clock.hpp>

constexpr sf::Int32 sendIntervalMs = 30; // at most one datagram per 30 ms of sendClock
constexpr int timeRequestIntervalS = 3;  // a clock request every 3 s of timeSyncClock

// The clock readings a network step makes; tests give exact times through it.
class NetClocks {
public:
    virtual ~NetClocks() = default;
    virtual sf::Int32 gameMilliseconds() = 0;
    virtual float timeSyncSeconds() = 0;
    virtual void restartTimeSync() = 0;
    virtual sf::Int32 sendMilliseconds() = 0;
    virtual void restartSend() = 0;
};

class MatchClocks : public NetClocks {
public:
    MatchClocks(sf::Clock& game, sf::Clock& timeSync, sf::Clock& send)
        : gameClock(game), timeSyncClock(timeSync), sendClock(send) {}

    sf::Int32 gameMilliseconds() override { return gameClock.getElapsedTime().asMilliseconds(); }
    float timeSyncSeconds() override { return timeSyncClock.getElapsedTime().asSeconds(); }
    void restartTimeSync() override { timeSyncClock.restart(); }
    sf::Int32 sendMilliseconds() override { return sendClock.getElapsedTime().asMilliseconds(); }
    void restartSend() override { sendClock.restart(); }

private:
    sf::Clock& gameClock;
    sf::Clock& timeSyncClock;
    sf::Clock& sendClock;
};
