/*
 * Starts the program: runs the game and returns its result.
 */
#include "app/Game.hpp"

int main() {
    return runGame();
}
