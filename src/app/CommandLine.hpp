#pragma once

#include "wire/NetAddress.hpp"

#include <string>
#include <vector>

// How this copy was asked to start. With no arguments it is the local match of two copies on
// one desktop, with the role prompt; --server and --join play across a network instead.
struct CommandLine {
    enum class Action { Play, Help, Version, Fail };
    enum class Mode { Local, Server, Join };

    Action action = Action::Play;
    Mode mode = Mode::Local;
    std::string host;           // --join: the server's address (IPv6 without brackets) or name
    unsigned short port = 4444; // --port
    bool internet = false;      // --internet: also ask the home router to open the port
    std::string code;           // --code: the server's join code, as parseJoinCode keeps it
    bool askForLine = false;    // --join with nothing after it: the window asks for the line
    bool fromLink = false;      // a gravelock:// link gave the host, the port and the code
    std::string problem;        // Fail: what is wrong, for the one line on standard error
};

// Reads the arguments after the program's name. Nothing is resolved or opened here.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// Why the server's address, as resolved from what the player typed, is not one machine's
// (unspecified, broadcast or multicast); empty when it is.
std::string addressProblem(const NetAddress& address, const std::string& host);

// The exit status of a run that ends before playing: 0 for --help and --version, 2 for a
// command line that cannot be played.
int exitStatusBeforePlay(const CommandLine& line);
