/*
 * Checks the two steps from arguments to a way of playing: parseCommandLine reads the words, and
 * playModeFor derives every setting from that result. Each row lists the arguments and all the
 * settings they must lead to. A join with an address, whether given by --join or as a link, has a
 * host to resolve, while --join alone asks for a line instead.
 */
#include "app/PlayMode.hpp"

#include <gtest/gtest.h>

namespace {

using Who = PlayMode::Who;
using Link = PlayMode::Link;

// Every way to start a game, read once into what it needs; only the desktop's copies ask who
// they are, play by the desktop rules and end after the role prompt's line.
TEST(PlayMode, EachCommandLineDecidesItsModeOnce) {
    struct Case {
        std::vector<std::string> args;
        Who who;
        Link link;
        bool network;
        // checksPortFirst is set for the servers started by argument, and overInternet only with
        // --internet.
        bool resolvesHost, asksForLine, checksPortFirst, overInternet;
    } cases[] = {
        {{}, Who::Asked, Link::Plain, false, false, false, false, false},
        {{"--server"}, Who::Server, Link::Plain, true, false, false, true, false},
        {{"--server", "--port", "5000"}, Who::Server, Link::Plain, true, false, false, true, false},
        {{"--server", "--internet"}, Who::Server, Link::Host, true, false, false, true, true},
        {{"--join", "10.1.2.3"}, Who::Client, Link::Join, true, true, false, false, false},
        {{"--join", "203.0.113.7:4445", "--code", "k7qm-3xpa"},
         Who::Client,
         Link::Join,
         true,
         true,
         false,
         false,
         false},
        {{"--join"}, Who::Client, Link::Join, true, false, true, false, false},
        {{"gravelock://203.0.113.7:4445/K7QM-3XPA"},
         Who::Client,
         Link::Join,
         true,
         true,
         false,
         false,
         false},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& arg : c.args)
            trace += arg + " ";
        SCOPED_TRACE(trace);
        const CommandLine line = parseCommandLine(c.args);
        // Stops the test if the line is not one that starts a game, since the mode compared below
        // would then mean nothing.
        ASSERT_EQ(line.action, CommandLine::Action::Play);
        const PlayMode mode = playModeFor(line);
        EXPECT_EQ(mode.who, c.who);
        EXPECT_EQ(mode.link, c.link);
        // The network column decides two settings: the rules played by and, reversed,
        // afterRolePrompt below.
        EXPECT_EQ(mode.play, c.network ? Play::Network : Play::Desktop);
        EXPECT_EQ(mode.resolvesHost, c.resolvesHost);
        EXPECT_EQ(mode.asksForLine, c.asksForLine);
        EXPECT_EQ(mode.checksPortFirst, c.checksPortFirst);
        EXPECT_EQ(mode.overInternet, c.overInternet);
        EXPECT_EQ(mode.afterRolePrompt, !c.network);
    }
}

} // namespace
