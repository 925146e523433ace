#include "view/HealthDisplay.hpp"

HealthDisplay::HealthDisplay() {
    // A missing font is not reported: the texts are simply not drawn.
    font.loadFromFile(fontFile);
    yourHealthText.setFont(font);
    enemyHealthText.setFont(font);
}
