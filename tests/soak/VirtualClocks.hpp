#pragma once

#include "wire/NetClocks.hpp"

#include <cstdint>

// One copy's clocks on the soak's virtual time (microseconds since the soak began), which
// only the soak advances. The game clock starts with the copy, as gameClock does just before
// the frame loop; readings truncate like sf::Time's.
class VirtualClocks : public NetClocks {
public:
    VirtualClocks(const std::int64_t& virtualNow, std::int64_t start)
        : now(virtualNow), gameStart(start), timeSyncStart(start), sendStart(start) {}

    sf::Int32 gameMilliseconds() override { return millisecondsSince(gameStart); }
    float timeSyncSeconds() override { return static_cast<float>(now - timeSyncStart) / 1000000.f; }
    void restartTimeSync() override { timeSyncStart = now; }
    sf::Int32 sendMilliseconds() override { return millisecondsSince(sendStart); }
    void restartSend() override { sendStart = now; }

    // The machine sleeps from now for `us`: its clocks stand still until it wakes.
    void sleep(std::int64_t us) {
        gameStart += us;
        timeSyncStart += us;
        sendStart += us;
    }

    // The virtual time at which this copy's game clock showed `ms` (since it last woke).
    std::int64_t virtualTimeOf(sf::Int32 ms) const { return gameStart + std::int64_t(ms) * 1000; }
    // What this copy's game clock shows at virtual time `at`.
    sf::Int32 gameMillisecondsAt(std::int64_t at) const {
        return static_cast<sf::Int32>((at - gameStart) / 1000);
    }

private:
    sf::Int32 millisecondsSince(std::int64_t origin) const {
        return static_cast<sf::Int32>((now - origin) / 1000);
    }

    const std::int64_t& now;
    std::int64_t gameStart;
    std::int64_t timeSyncStart;
    std::int64_t sendStart;
};
