/*
 * Extrapolates a remote sprite in a straight line from a two-sample history that the caller owns
 * and passes back in for each new sample.
 */
#include "session/Prediction.hpp"

#include "wire/ClockSync.hpp"

#include <cmath>

std::optional<sf::Vector2f> predict(std::vector<sf::Vector2f>& positions,
                                    std::vector<sf::Int32>& times, sf::Vector2f p, sf::Int32 t,
                                    bool clockSynchronised, sf::Int32 serverTimeforClient) {
    // This also keeps the two stored stamps different, so timeDifference below is not zero.
    if (!times.empty() && times.back() == t)
        return std::nullopt;
    // Stored before the clock check, so samples from before synchronisation already give the first
    // one after it a velocity.
    times.push_back(t);
    positions.push_back(p);
    if (times.size() > 2) {
        times.erase(times.begin());
        positions.erase(positions.begin());
    }
    // Without the server's clock there is no lead to give: the sample is where it was sent.
    if (!clockSynchronised)
        return p;
    if (times.size() < 2 || positions.size() < 2)
        return std::nullopt;

    const sf::Vector2f distance = positions[1] - positions[0];
    const float timeDifference = static_cast<float>(wrappingDifference(times[1], times[0]));
    // Single-precision division, double-precision scaling, as the other copies compute it.
    const sf::Vector2f velocity(
        static_cast<float>(static_cast<double>(distance.x / timeDifference) * 0.001),
        static_cast<float>(static_cast<double>(distance.y / timeDifference) * 0.001));

    const float leadTime = static_cast<float>(wrappingDifference(t, serverTimeforClient));
    const sf::Vector2f predictedPos(leadTime * velocity.x + positions[1].x,
                                    leadTime * velocity.y + positions[1].y);
    // A NaN or infinite newest position ends here but stays stored, so the next new sample is
    // computed from it too.
    if (!std::isfinite(predictedPos.x) || !std::isfinite(predictedPos.y))
        return std::nullopt;
    return predictedPos;
}
