#include "app/Console.hpp"

#include <iostream>
#include <unistd.h>

char askRole(std::istream& in, std::ostream& out) {
    out << "Do you want to create a server (s) or join a game (c)? ";
    out.flush();
    char who = '\0';
    in >> who;
    return who;
}

void reportLoadFailure(bool pause) {
    std::cout << "Load failed" << std::endl;
    if (pause)
        pauseConsole();
}

void pauseConsole() {
    std::cout << "Press Enter to continue . . ." << std::endl;
    // Read the descriptor itself, like a shell's pause, so that the rest of the role line
    // that the stream has buffered does not count as the key press.
    char c = '\0';
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    }
}

void reportPortTaken(std::ostream& out, unsigned short port) {
    out << "Port " << port << " is taken by another program, so the client cannot reach this copy;"
        << " find that program with: ss -ulpn 'sport = :" << port << "'" << std::endl;
}

void waitForExit(std::istream& in, std::ostream& out) {
    out << "Press enter to exit..." << std::endl;
    in.ignore(10000, '\n');
    in.ignore(10000, '\n');
}
