#pragma once

// Everything the frame's drawing and the asset loading say to the player, in one place.

#include <SFML/Config.hpp>

#include <string>

// The two health read-outs at the top right: "Your health: 500", "Enemy's health: -50".
std::string yourHealthString(sf::Int32 health);
std::string enemyHealthString(sf::Int32 health);

// The console's line for an asset that could not be read, and its pause after an image.
constexpr const char* loadFailedLine = "Load failed";
constexpr const char* pauseLine = "Press Enter to continue . . .";

// The console's line when no audio device opens.
constexpr const char* noSoundLine =
    "No sound device could be opened, so the game plays without sound";
