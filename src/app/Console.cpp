/*
 * Asks for the role and holds the console open at the end, on streams the caller passes in.
 */
#include "app/Console.hpp"

#include "app/Words.hpp"

#include <iostream>

char askRole(std::istream& in, std::ostream& out) {
    out << rolePrompt;
    out.flush();
    char who = '\0';
    in >> who;
    return who;
}

void reportPortTaken(std::ostream& out, unsigned short port) {
    out << portTakenLine(port) << std::endl;
}

void waitForExit(std::istream& in, std::ostream& out, bool afterRolePrompt) {
    out << exitPrompt << std::endl;
    // The role answer leaves its newline unread, which would otherwise end the wait at once.
    if (afterRolePrompt)
        in.ignore(10000, '\n');
    in.ignore(10000, '\n');
}
