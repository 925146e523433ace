/*
 * Builds the two health read-outs; negative values keep their minus sign.
 */
#include "view/Words.hpp"

std::string yourHealthString(sf::Int32 health) {
    return "Your health: " + std::to_string(health);
}

std::string enemyHealthString(sf::Int32 health) {
    return "Enemy's health: " + std::to_string(health);
}
