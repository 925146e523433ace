#include "app/Program.hpp"
#include "app/Words.hpp"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    // Caught here, so that on the way out everything the game opened outside itself (the
    // router's forward) is closed as at any other end.
    try {
        return runGame(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    } catch (const std::exception& error) {
        std::cerr << unexpectedErrorLine(error.what()) << std::endl;
    } catch (...) {
        std::cerr << unexpectedErrorLine("") << std::endl;
    }
    return 1;
}
