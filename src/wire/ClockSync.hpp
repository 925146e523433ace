#pragma once

#include <SFML/Config.hpp>

// 32-bit time arithmetic that wraps instead of overflowing: stamps come from the wire.
inline sf::Int32 wrappingSum(sf::Int32 a, sf::Int32 b) {
    return static_cast<sf::Int32>(static_cast<sf::Uint32>(a) + static_cast<sf::Uint32>(b));
}
inline sf::Int32 wrappingDifference(sf::Int32 a, sf::Int32 b) {
    return static_cast<sf::Int32>(static_cast<sf::Uint32>(a) - static_cast<sf::Uint32>(b));
}

// The client's estimate of the server's clock from a reply to its request. The client's
// clock is read twice: once for the age of the request, once more for the sum.
inline sf::Int32 serverTimeFromReply(sf::Int32 recvClientTime, sf::Int32 recvServerTime,
                                     sf::Int32 nowForAge, sf::Int32 nowForSum) {
    const sf::Int32 timeOffset = wrappingDifference(recvServerTime, recvClientTime);
    const sf::Int32 halfAge = wrappingDifference(nowForAge, recvClientTime) / 2;
    return wrappingSum(wrappingSum(halfAge, timeOffset), nowForSum);
}
