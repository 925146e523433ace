#pragma once

#include "router/RouterRequest.hpp"

#include <optional>
#include <string>

struct Match;

// A network server's word to the other player and, hosting over the internet, its request to
// the home router: the join lines on the console and in the window; the router asked to open the
// port while the game runs, its lines as they come, and the internet's join line (and link) in
// the window once it does, the home's again if it is taken back; and the forward removed before
// anything else ends, however the game ends (stop(), or at exit when the X server is lost).
class Hosting {
public:
    // `hostCode`: this run's join code (empty for a server without one).
    Hosting(Match& match, bool overInternet, const std::string& hostCode);
    ~Hosting();
    Hosting(const Hosting&) = delete;
    Hosting& operator=(const Hosting&) = delete;

    // Once a frame: what the router said, and the join line it makes.
    void frame(Match& match);
    // The router's forward and pinhole removed, and what came of it said.
    void stop();

private:
    std::string code;
    std::string codeOption;
    std::string homeCommand;
    unsigned short port;
    std::optional<RouterRequest> router;
};
