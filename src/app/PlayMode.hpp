#pragma once

#include "app/CommandLine.hpp"
#include "session/Peer.hpp"

// Everything in which the ways of starting the game differ, decided once from the command
// line. Setup builds the match from it (app/Match.hpp: the socket and links, the steps of the
// other copy's link, network play's features); nothing asks again whether this is network play
// or hosting over the internet.
struct PlayMode {
    // Who this copy is: asked on the console (two copies on one desktop), or given by --server
    // and --join.
    enum class Who { Asked, Server, Client };
    // What carries the datagrams: the socket alone, the host's sealed link (only players with
    // this run's code), or a joining client's link (sealed when it has a code, else one that
    // says when the host wants a code).
    enum class Link { Plain, Host, Join };

    Who who = Who::Asked;
    Link link = Link::Plain;
    // One desktop by the desktop rules, or across a network (session/Peer.hpp).
    Play play = Play::Desktop;
    // Before anything opens: --join's host is resolved to an address (a wrong one ends the run
    // with one line), or the window asks for the host's line; a network server first checks
    // that it can have its port.
    bool resolvesHost = false;
    bool asksForLine = false;
    bool checksPortFirst = false;
    // Hosting over the internet: a fresh join code each run, the home router asked to open the
    // port for as long as the game runs, and Ctrl-C or SIGTERM closing it first.
    bool overInternet = false;
    // After the window closes the console waits for Enter, the role prompt's line first.
    bool afterRolePrompt = true;
};

// The mode of a command line that plays (Action::Play).
PlayMode playModeFor(const CommandLine& line);
