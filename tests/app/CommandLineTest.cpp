/*
 * Checks that command-line arguments become the right CommandLine, and that wrong ones get the
 * exact words expected. All tests but the last are tables: a row holds the input and the expected
 * result, and a loop runs it under a trace that appears when an expectation fails. Rows are
 * independent, since each is parsed afresh, so a new case needs only a new row. The last test
 * looks at the help and version texts instead.
 */
#include "app/CommandLine.hpp"
#include "app/Words.hpp"

#include <gtest/gtest.h>

namespace {

using Action = CommandLine::Action;
using Mode = CommandLine::Mode;

// Rows that must be accepted. The port is 4444 unless --port, the host or a link gives one,
// options may come in either order, and --port 5000 means the same as --port=5000. Codes come out
// in capitals without the dash, so k7qm-3xpa gives K7QM3XPA, and an IPv6 host loses its brackets.
// Help and version relax the pairing rules: --internet --help passes here, though --internet alone
// fails in the next test.
TEST(CommandLine, ReadsEveryWayToStart) {
    struct Case {
        std::vector<std::string> args;
        Action action;
        Mode mode;
        std::string host;
        unsigned short port;
        // Rows are filled by position, so one that expects a code must spell out internet as well;
        // shorter rows take the defaults.
        bool internet = false;
        std::string code = "";
    } cases[] = {
        {{}, Action::Play, Mode::Local, "", 4444},
        {{"--server"}, Action::Play, Mode::Server, "", 4444},
        {{"--server", "--port", "5000"}, Action::Play, Mode::Server, "", 5000},
        {{"--port=65535", "--server"}, Action::Play, Mode::Server, "", 65535},
        {{"--join", "10.1.2.3"}, Action::Play, Mode::Join, "10.1.2.3", 4444},
        {{"--join=game.example.org", "--port", "1"},
         Action::Play,
         Mode::Join,
         "game.example.org",
         1},
        {{"--join", "192.168.1.20:5000"}, Action::Play, Mode::Join, "192.168.1.20", 5000},
        {{"--join=game.example.org:4445"}, Action::Play, Mode::Join, "game.example.org", 4445},
        {{"--help"}, Action::Help, Mode::Local, "", 4444},
        {{"-h"}, Action::Help, Mode::Local, "", 4444},
        {{"--server", "--help"}, Action::Help, Mode::Server, "", 4444},
        {{"--version"}, Action::Version, Mode::Local, "", 4444},
        {{"--port", "5000", "--version"}, Action::Version, Mode::Local, "", 5000},
        {{"--server", "--internet"}, Action::Play, Mode::Server, "", 4444, true},
        {{"--internet", "--port=5000", "--server"}, Action::Play, Mode::Server, "", 5000, true},
        {{"--internet", "--help"}, Action::Help, Mode::Local, "", 4444, true},
        {{"--join", "203.0.113.7:4445", "--code", "k7qm-3xpa"},
         Action::Play,
         Mode::Join,
         "203.0.113.7",
         4445,
         false,
         "K7QM3XPA"},
        {{"--code=K7QM3XPA", "--join=h"}, Action::Play, Mode::Join, "h", 4444, false, "K7QM3XPA"},
        // IPv6: in brackets with or without a port, or bare (without one).
        {{"--join", "[2001:db8::5]:4445"}, Action::Play, Mode::Join, "2001:db8::5", 4445},
        {{"--join", "[::1]"}, Action::Play, Mode::Join, "::1", 4444},
        {{"--join=[::1]", "--port", "5000"}, Action::Play, Mode::Join, "::1", 5000},
        {{"--join", "2001:db8::5"}, Action::Play, Mode::Join, "2001:db8::5", 4444},
        {{"--join", "::1", "--port=4446"}, Action::Play, Mode::Join, "::1", 4446},
        {{"--join", "::ffff:10.1.2.3"}, Action::Play, Mode::Join, "::ffff:10.1.2.3", 4444},
        {{"--join", "[2001:db8:7::2]:4444", "--code", "K7QM-3XPA"},
         Action::Play,
         Mode::Join,
         "2001:db8:7::2",
         4444,
         false,
         "K7QM3XPA"},
        {{"gravelock://[2001:db8::5]:4447/K7QM-3XPA"},
         Action::Play,
         Mode::Join,
         "2001:db8::5",
         4447,
         false,
         "K7QM3XPA"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& arg : c.args)
            joined += arg + " ";
        SCOPED_TRACE(joined);
        const CommandLine line = parseCommandLine(c.args);
        EXPECT_EQ(line.action, c.action) << line.problem;
        EXPECT_EQ(line.mode, c.mode);
        EXPECT_EQ(line.host, c.host);
        EXPECT_EQ(line.port, c.port);
        EXPECT_EQ(line.internet, c.internet);
        EXPECT_EQ(line.code, c.code);
        // Help and version count as success just as play does, so status 0 holds for every row.
        EXPECT_EQ(exitStatusBeforePlay(line), 0);
    }
}

// Rows that must be refused, with the problem word for word, so changing a message means changing
// its row. They also fix which complaint wins: --internet --port 5000 breaks two pairing rules and
// reports the port. Ports must be plain digits from 1 to 65535, so +80 and 44a fail. A port given
// both in the host and by --port is a repeat even when the numbers agree. Help does not excuse an
// unknown option, as --help --bogus shows.
TEST(CommandLine, NamesWhatIsWrongAndEndsWithStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        // A long link is quoted only up to 40 characters: the one ending in ;touch x stops at ;tou
        // and three dots, while the 31 characters of the /../x link appear whole. A bare IPv6
        // address cannot carry a port: 2001:db8::5:4444:1:2:3:4 has eight groups besides the ::,
        // which leaves nothing for the :: to stand for.
        std::string problem;
    } cases[] = {
        {{"--serve"}, "unknown option '--serve'"},
        {{"-s"}, "unknown option '-s'"},
        {{"10.1.2.3"}, "unexpected argument '10.1.2.3'"},
        {{"--join="}, "option --join needs a host"},
        {{"--port"}, "option --port needs a value"},
        {{"--server", "--port", "0"}, "'0' is not a port number (1 to 65535)"},
        {{"--server", "--port", "65536"}, "'65536' is not a port number (1 to 65535)"},
        {{"--server", "--port", "44a"}, "'44a' is not a port number (1 to 65535)"},
        {{"--server", "--port", "-1"}, "'-1' is not a port number (1 to 65535)"},
        {{"--server", "--port=+80"}, "'+80' is not a port number (1 to 65535)"},
        {{"--server", "--port", "1", "--port", "2"}, "option --port is given twice"},
        {{"--port", "5000"}, "--port goes with --server or --join"},
        {{"--server", "--join", "h"}, "--server and --join cannot be used together"},
        {{"--join", "h", "--join", "g"}, "option --join is given twice"},
        {{"--server=yes"}, "option --server takes no value"},
        {{"--internet"}, "--internet goes with --server"},
        {{"--internet", "--port", "5000"}, "--port goes with --server or --join"},
        {{"--join", "h", "--internet"}, "--internet goes with --server"},
        {{"--server", "--internet", "--internet"}, "option --internet is given twice"},
        {{"--server", "--internet=yes"}, "option --internet takes no value"},
        {{"--join", "h", "--code"}, "option --code needs a value"},
        {{"--join", "h", "--code", "K7QM-3XP0"},
         "'K7QM-3XP0' is not a join code: a code never has '0', nor any of 0, O, 1 and I (the "
         "host's window shows it, like K7QM-3XPA)"},
        {{"--join", "h", "--code", "K7QM-3XP"},
         "'K7QM-3XP' is not a join code: it has 7 letters and digits, and a code has 8 (the "
         "host's window shows it, like K7QM-3XPA)"},
        {{"--join", "--code", "K7QM-3XPA"},
         "--join without a host asks for the host's line in the window, which gives the port "
         "and the code"},
        {{"--join", "--port", "5000"},
         "--join without a host asks for the host's line in the window, which gives the port "
         "and the code"},
        {{"gravelock://11.26.1.1:4444/K7QM-3XPA", "--code", "K7QM-3XPA"},
         "a link carries its own port and code: give it alone"},
        {{"--code", "K7QM-3XPA", "gravelock://11.26.1.1:4444/K7QM-3XPA"},
         "a link carries its own port and code: give it alone"},
        {{"gravelock://11.26.1.1:4444", "--port", "5000"},
         "a link carries its own port and code: give it alone"},
        {{"--server", "gravelock://11.26.1.1"}, "--server and --join cannot be used together"},
        {{"gravelock://11.26.1.1", "gravelock://11.26.1.2"}, "option --join is given twice"},
        {{"gravelock://game.example.org:4444/K7QM-3XPA"},
         "'game.example.org' is not an IP address: the host's line gives one, like "
         "203.0.113.7 or [2001:db8::5]"},
        {{"gravelock://11.26.1.1:4444/K7QM-3XPA;id"},
         "'K7QM-3XPA;id' is not a join code: a code never has ';' (the host's window shows it, "
         "like K7QM-3XPA)"},
        {{"gravelock://11.26.1.1:4444/K7QM-3XPA;touch x"},
         "'gravelock://11.26.1.1:4444/K7QM-3XPA;tou...' is not a Gravelock link, like "
         "gravelock://203.0.113.7:4444/K7QM-3XPA"},
        {{"--join", "gravelock://11.26.1.1:4444/../x"},
         "'gravelock://11.26.1.1:4444/../x' is not a Gravelock link, like "
         "gravelock://203.0.113.7:4444/K7QM-3XPA"},
        {{"--join", "h", "--code=K7QM-3XPA", "--code=K7QM-3XPA"}, "option --code is given twice"},
        {{"--code", "K7QM-3XPA"}, "--code goes with --join"},
        {{"--server", "--internet", "--code", "K7QM-3XPA"}, "--code goes with --join"},
        {{"--help", "--bogus"}, "unknown option '--bogus'"},
        {{"--join", "h:5000", "--port", "5000"}, "option --port is given twice"},
        {{"--port", "5000", "--join", "h:5000"}, "option --port is given twice"},
        {{"--join", "h:"}, "'' is not a port number (1 to 65535)"},
        {{"--join", "h:99999"}, "'99999' is not a port number (1 to 65535)"},
        {{"--join", ":4444"}, "option --join needs a host before the port in ':4444'"},
        {{"--join", "[::1"}, "'[::1' is not an IPv6 address, like [2001:db8::5]:4444"},
        {{"--join", "[]:4444"}, "'[]:4444' is not an IPv6 address, like [2001:db8::5]:4444"},
        {{"--join", "[10.1.2.3]:4444"},
         "'[10.1.2.3]:4444' is not an IPv6 address, like [2001:db8::5]:4444"},
        {{"--join", "[game.example.org]"},
         "'[game.example.org]' is not an IPv6 address, like [2001:db8::5]:4444"},
        {{"--join", "[2001:db8::5]4444"},
         "'[2001:db8::5]4444' is not an IPv6 address, like [2001:db8::5]:4444"},
        {{"--join", "[2001:db8::5]:"}, "'' is not a port number (1 to 65535)"},
        {{"--join", "[2001:db8::5]:70000"}, "'70000' is not a port number (1 to 65535)"},
        {{"--join", "[::1]:4444", "--port", "4444"}, "option --port is given twice"},
        {{"--join", "2001:db8::5:4444:1:2:3:4"},
         "'2001:db8::5:4444:1:2:3:4' is not an IPv6 address, like [2001:db8::5]:4444"},
        {{"--join", "2001:db8:::5"},
         "'2001:db8:::5' is not an IPv6 address, like [2001:db8::5]:4444"},
        {{"--join", "fe80::1%eth0"},
         "'fe80::1%eth0' names an interface: give the host's IPv6 address that reaches beyond "
         "this network, like [2001:db8::5]:4444"},
        {{"gravelock://[2001:db8::5:4444/K7QM-3XPA"},
         "'[2001:db8::5:4444' is not an IPv6 address in brackets, like [2001:db8::5]:4444"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        const CommandLine line = parseCommandLine(c.args);
        EXPECT_EQ(line.action, Action::Fail);
        EXPECT_EQ(line.problem, c.problem);
        EXPECT_EQ(exitStatusBeforePlay(line), 2);
    }
    // The problem field holds the bare complaint; problemLine adds the program's name and the
    // pointer to help, which is why no row above has them.
    EXPECT_EQ(problemLine("unknown option '-s'"),
              "gravelock: unknown option '-s'; see gravelock --help");
}

// Joining through the window or a link. --join with no value asks for the host's line in the
// window, and a following --help is not taken for the host. A link works alone or as the value of
// --join, and sets fromLink both times. It may leave out its port and code, which gives port 4444
// and no code. The last row is the contrast, an ordinary host, with a space inside the code in
// place of the dash.
TEST(CommandLine, JoinsThroughTheWindowOrALink) {
    struct Case {
        std::vector<std::string> args;
        bool askForLine;
        bool fromLink;
        std::string host;
        unsigned short port;
        std::string code;
    } cases[] = {
        {{"--join"}, true, false, "", 4444, ""},
        {{"--join", "--help"}, true, false, "", 4444, ""},
        {{"gravelock://11.26.1.1:4445/k7qm-3xpa"}, false, true, "11.26.1.1", 4445, "K7QM3XPA"},
        {{"gravelock://192.168.7.2/"}, false, true, "192.168.7.2", 4444, ""},
        {{"--join", "gravelock://11.26.1.1:4446/K7QM-3XPA"},
         false,
         true,
         "11.26.1.1",
         4446,
         "K7QM3XPA"},
        {{"--join", "11.26.1.1", "--code", "K7QM 3XPA"},
         false,
         false,
         "11.26.1.1",
         4444,
         "K7QM3XPA"},
    };
    for (const Case& c : cases) {
        // back() needs at least one argument, so a row with an empty list would not do here.
        SCOPED_TRACE(c.args.back());
        const CommandLine line = parseCommandLine(c.args);
        // Not compared with Play, because the row with --help has the action Help.
        EXPECT_NE(line.action, Action::Fail) << line.problem;
        EXPECT_EQ(line.mode, Mode::Join);
        EXPECT_EQ(line.askForLine, c.askForLine);
        EXPECT_EQ(line.fromLink, c.fromLink);
        EXPECT_EQ(line.host, c.host);
        EXPECT_EQ(line.port, c.port);
        EXPECT_EQ(line.code, c.code);
    }
}

TEST(CommandLine, RefusesAddressesThatAreNotOneMachine) {
    struct Case {
        const char* host;
        bool refused;
    } cases[] = {
        {"0.0.0.0", true},          {"255.255.255.255", true}, {"224.0.0.1", true},
        {"239.255.255.250", true},  {"192.168.1.20", false},   {"127.0.0.1", false},
        {"223.255.255.254", false}, {"10.203.0.1", false},     {"::", true},
        {"ff02::1", true},          {"::ffff:0.0.0.0", true},  {"::1", false},
        {"2001:db8::5", false},     {"fd00::5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const std::optional<NetAddress> address = NetAddress::parse(c.host);
        // Parsing must succeed for the refused rows too, as the refusal is addressProblem's work.
        // ASSERT rather than EXPECT, because the next line dereferences the optional; a failure
        // ends the test, and the rows after it do not run.
        ASSERT_TRUE(address);
        const std::string problem = addressProblem(*address, c.host);
        EXPECT_EQ(problem, c.refused
                               ? "'" + std::string(c.host) + "' is not the address of one machine"
                               : "");
    }
}

TEST(CommandLine, HelpNamesEveryOptionAndVersionTheRelease) {
    const std::string usage = usageText();
    // Searched for as plain substrings. The two spaces after gravelock --join pick out the line
    // where it stands without a host, which --join HOST would not match.
    for (const char* option :
         {"--server", "--join HOST", "--port N", "--internet", "--help", "--version",
          "gravelock --join  ", "gravelock://ADDRESS:PORT/CODE", "Ctrl+C"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    // rfind from position 0 can match only at the start, so this asks for a prefix.
    EXPECT_EQ(versionLine().rfind("gravelock ", 0), 0u);
    // This text would pass the prefix check above, so it is ruled out by itself.
    EXPECT_NE(versionLine(), "gravelock unknown") << "the build gives the release";
}

} // namespace
