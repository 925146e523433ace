#pragma once

#include <SFML/Config.hpp>
#include <SFML/System/Vector2.hpp>

#include <optional>
#include <vector>

// Records a remote sample (position p stamped t on the server's clock), keeping the newest
// two, and returns where the sprite belongs now: the newest position pushed along the
// velocity of the last two samples by the sample's lead over serverTimeforClient. Before the
// clock is synchronised that is p itself; after it, nothing moves before two samples. A
// sample stamped like the newest one (a datagram that arrived twice) is skipped.
std::optional<sf::Vector2f> predict(std::vector<sf::Vector2f>& positions,
                                    std::vector<sf::Int32>& times, sf::Vector2f p, sf::Int32 t,
                                    bool clockSynchronised, sf::Int32 serverTimeforClient);
