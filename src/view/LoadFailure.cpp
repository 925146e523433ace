#include "view/LoadFailure.hpp"

#include "view/Words.hpp"

#include <iostream>
#include <unistd.h>

void reportLoadFailure(bool pause) {
    std::cout << loadFailedLine << std::endl;
    if (pause)
        pauseConsole();
}

void pauseConsole() {
    std::cout << pauseLine << std::endl;
    // Read the descriptor itself, like a shell's pause, so that the rest of the role line
    // that the stream has buffered does not count as the key press.
    char c = '\0';
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    }
}
