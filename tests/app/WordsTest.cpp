/*
 * Pins the exact wording of the lines shown to players about hosting, joining, connection news and
 * failures. Most tests walk a table of inputs and expected sentences, with the sentence or address
 * as the trace, so a failure names its row. The functions under test return strings, so no socket
 * is opened here. Commands and links inside the sentences are meant to be pasted by the other
 * player, which makes their spacing and punctuation part of the contract.
 */
#include "app/Words.hpp"
#include "app/NetworkPlay.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(Words, TellsTheOtherPlayerHowToJoin) {
    const sf::IpAddress a(10, 1, 2, 3), b(192, 168, 1, 5);
    // Port 4444 is left out of the command, while 5000 adds --port 5000. A second address repeats
    // the whole command after ", or", so either one can be copied alone. With no address there is
    // no command to offer, and the line says why.
    struct Case {
        std::vector<NetAddress> addresses;
        unsigned short port;
        std::string line;
    } cases[] = {
        {{a}, 4444, "Waiting for a player: they can join with gravelock --join 10.1.2.3"},
        {{a, b},
         4444,
         "Waiting for a player: they can join with gravelock --join 10.1.2.3, or gravelock "
         "--join 192.168.1.5"},
        {{a},
         5000,
         "Waiting for a player: they can join with gravelock --join 10.1.2.3 --port 5000"},
        {{},
         4444,
         "Waiting for a player, but this machine has no network address other than loopback, "
         "so another machine cannot join it yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(waitingLine(c.addresses, c.port), c.line);
    }
    EXPECT_EQ(joinedLine({{10, 1, 2, 4}, 51234}), "A player joined from 10.1.2.4:51234");
    // Unlike the command, a link names its port even when it is 4444. The eight-character code is
    // shown as two groups of four after a slash. Without a code the slash goes too, and without
    // addresses the whole line is empty.
    EXPECT_EQ(linkLine({a, b}, 5000, "K7QM3XPA"),
              "Or open the link gravelock://10.1.2.3:5000/K7QM-3XPA, or "
              "gravelock://192.168.1.5:5000/K7QM-3XPA");
    EXPECT_EQ(linkLine({a}, 4444, ""), "Or open the link gravelock://10.1.2.3:4444");
    EXPECT_EQ(linkLine({}, 4444, ""), "");
    // The code option is built by codeOptionFor() and handed over as ready text; leaving the
    // argument out gives a command with no --code.
    EXPECT_EQ(homeJoinCommand(b, 4444, codeOptionFor("K7QM3XPA")),
              "gravelock --join 192.168.1.5 --code K7QM-3XPA");
    EXPECT_EQ(homeJoinCommand(b, 5000), "gravelock --join 192.168.1.5 --port 5000");
}

TEST(Words, NoAnswerFromAHomeAddressSaysToUseTheOutsideOne) {
    // The % stands for the server's address and is filled in once per row, on a copy, because the
    // template is shared by the whole table.
    const std::string plain = "No answer from %:4444 yet: is the server started there, and can "
                              "UDP port 4444 reach it?";
    const std::string fromElsewhere =
        ": from another house, join with the host's line that gives its outside address "
        "(Players on the internet can join with ...)";
    struct Case {
        sf::IpAddress server;
        std::string more;
    } cases[] = {
        {{11, 26, 1, 1}, ""},
        {{203, 0, 113, 7}, ""},
        {{192, 168, 7, 2}, " 192.168.7.2 is an address inside somebody's home" + fromElsewhere},
        {{10, 1, 2, 9}, " 10.1.2.9 is an address inside somebody's home" + fromElsewhere},
        {{172, 20, 0, 1}, " 172.20.0.1 is an address inside somebody's home" + fromElsewhere},
        {{100, 64, 26, 1},
         " 100.64.26.1 is an address inside an internet provider's network" + fromElsewhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server.toString());
        std::string line = plain;
        line.replace(line.find('%'), 1, c.server.toString());
        EXPECT_EQ(noAnswerLine({c.server, 4444}), line + c.more);
    }
}

TEST(Words, TheHostSaysAloneWhyItCannotHost) {
    EXPECT_EQ(cannotHostLine(4444, EADDRINUSE),
              "Cannot host on UDP port 4444: another copy of the game already hosts there, or "
              "another program holds the port (see which with: ss -ulpn 'sport = :4444'); close "
              "it, or host on another port with --port N");
    EXPECT_EQ(cannotHostLine(80, EACCES),
              "Cannot host on UDP port 80: ports below 1024 are kept for the system; host on "
              "another port with --port N");
    // For an error without advice of its own only the start is pinned: rfind() with position 0 can
    // match nowhere but at the beginning.
    EXPECT_EQ(cannotHostLine(4444, EADDRNOTAVAIL).rfind("Cannot host on UDP port 4444: ", 0), 0u);
    EXPECT_EQ(copyHint(false), "Ctrl+C copies this line for the other player");
    EXPECT_EQ(copyHint(true), "Copied: paste it to the other player");
}

TEST(Words, SaysWhenTheOtherPlayerComesGoesOrStartsAgain) {
    // Each side is told about the opposite end, so client rows pass the server's endpoint and host
    // rows the client's.
    const Endpoint server{{192, 168, 1, 20}, 4444}, client{{192, 168, 1, 21}, 51234};
    struct Case {
        bool isClient;
        PeerEvent::Kind news;
        std::string line;
    } cases[] = {
        {true, PeerEvent::Kind::Joined, "Reached the server at 192.168.1.20:4444"},
        {true, PeerEvent::Kind::Back, "Reached the server at 192.168.1.20:4444 again"},
        {true, PeerEvent::Kind::NewPeer,
         "The server at 192.168.1.20:4444 is a new one: a new match starts"},
        {true, PeerEvent::Kind::NewMatch, "The other player started a new match"},
        {false, PeerEvent::Kind::Joined, "A player joined from 192.168.1.21:51234"},
        {false, PeerEvent::Kind::Back, "The player at 192.168.1.21:51234 is back"},
        {false, PeerEvent::Kind::NewPeer,
         "A player joined from 192.168.1.21:51234: a new match starts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(peerLine(c.isClient, c.news, c.isClient ? server : client), c.line);
    }
    EXPECT_EQ(leftLine(true), "The other player has left");
    EXPECT_EQ(leftLine(false), "The other player has left; waiting for a player");
}

TEST(Words, SaysThatTheGameStoppedOnAnUnexpectedError) {
    EXPECT_EQ(unexpectedErrorLine("std::bad_alloc"),
              "gravelock: stopped by an unexpected error: std::bad_alloc");
    // With no error text the colon and space before it disappear as well.
    EXPECT_EQ(unexpectedErrorLine(""), "gravelock: stopped by an unexpected error");
    // Only the escape byte is dropped. The "[2J" after it stays as harmless-looking plain text,
    // since without that byte a terminal does not take it as a command to clear the screen.
    EXPECT_EQ(unexpectedErrorLine("bad \x1b[2Jnews"),
              "gravelock: stopped by an unexpected error: bad [2Jnews")
        << "the error's words may come from outside: no terminal escape";
}

} // namespace
