#pragma once

#include <SFML/Graphics/Font.hpp>
#include <SFML/Graphics/Text.hpp>

#include <string>

// The two health read-outs at the top right. The font is declared first: both texts use it.
class HealthDisplay {
public:
    static constexpr const char* fontFile = "resources/American Captain.ttf";

    HealthDisplay();

    sf::Font font;
    sf::Text yourHealthText;
    sf::Text enemyHealthText;
};
