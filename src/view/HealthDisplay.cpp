#include "view/HealthDisplay.hpp"

HealthDisplay::HealthDisplay() {
    // A missing font is not reported: the texts are simply not drawn.
    font.loadFromFile(fontFile);
    yourHealthText.setFont(font);
    enemyHealthText.setFont(font);
}

std::string yourHealthString(sf::Int32 health) {
    return "Your health: " + std::to_string(health);
}

std::string enemyHealthString(sf::Int32 health) {
    return "Enemy's health: " + std::to_string(health);
}
