#include "app/Program.hpp"

int main(int argc, char** argv) {
    return runGame(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
