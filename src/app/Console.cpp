#include "app/Console.hpp"

#include <iostream>

char askRole(std::istream& in, std::ostream& out) {
    out << "Do you want to create a server (s) or join a game (c)? ";
    out.flush();
    char who = '\0';
    in >> who;
    return who;
}

void reportPortTaken(std::ostream& out, unsigned short port) {
    out << "Port " << port << " is taken, either by another copy of the game already serving"
        << " or by another program, so the client cannot reach this copy; see which with: ss -ulpn"
        << " 'sport = :" << port << "'" << std::endl;
}

void waitForExit(std::istream& in, std::ostream& out, bool afterRolePrompt) {
    out << "Press enter to exit..." << std::endl;
    if (afterRolePrompt)
        in.ignore(10000, '\n');
    in.ignore(10000, '\n');
}
