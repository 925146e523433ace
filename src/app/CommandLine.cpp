#include "app/CommandLine.hpp"

#include "app/JoinLine.hpp"
#include "seal/JoinCode.hpp"

#include <cstdlib>
#include <optional>

#ifndef GRAVELOCK_VERSION
#define GRAVELOCK_VERSION "unknown"
#endif

namespace {

CommandLine fail(std::string problem) {
    CommandLine line;
    line.action = CommandLine::Action::Fail;
    line.problem = std::move(problem);
    return line;
}

// 1 to 65535, decimal digits only.
bool parsePort(const std::string& text, unsigned short& port) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value < 1 || value > 65535)
        return false;
    port = static_cast<unsigned short>(value);
    return true;
}

const char* const linkAlone = "a link carries its own port and code: give it alone";

// A gravelock:// link, opened from the desktop or given to --join: the host, the port and the
// code it carries, and nothing else.
bool parseLink(const std::string& link, CommandLine& line, std::string& problem) {
    if (!line.code.empty()) {
        problem = linkAlone;
        return false;
    }
    const JoinReading reading = readJoinLink(link);
    if (!reading.target) {
        problem = reading.problem;
        return false;
    }
    line.host = reading.target->address.toString();
    line.port = reading.target->port;
    line.code = reading.target->code;
    line.fromLink = true;
    return true;
}

// The port after HOST in --join HOST:PORT, once.
bool joinPort(const std::string& port, CommandLine& line, bool& portGiven, std::string& problem) {
    if (portGiven) {
        problem = "option --port is given twice";
        return false;
    }
    if (!parsePort(port, line.port)) {
        problem = "'" + port + "' is not a port number (1 to 65535)";
        return false;
    }
    portGiven = true;
    return true;
}

// --join HOST, HOST:PORT, [IPV6]:PORT, [IPV6] or a bare IPV6 (more than one colon). Text that
// looks like an IPv6 address and is not one is refused by name, rather than looked up.
bool parseJoin(const std::string& value, CommandLine& line, bool& portGiven, std::string& problem) {
    if (value.empty()) {
        problem = "option --join needs a host";
        return false;
    }
    if (isJoinLink(value))
        return parseLink(value, line, problem);
    const std::string notIpv6 = "'" + value + "' is not an IPv6 address, like [2001:db8::5]:4444";
    if (value.front() == '[') {
        const std::size_t close = value.find(']');
        const std::string inside = value.substr(1, close == std::string::npos ? 0 : close - 1);
        const std::optional<NetAddress> address = NetAddress::parse(inside);
        if (close == std::string::npos || !address || inside.find(':') == std::string::npos) {
            problem = notIpv6;
            return false;
        }
        line.host = inside;
        const std::string rest = value.substr(close + 1);
        if (rest.empty())
            return true;
        if (rest.front() != ':') {
            problem = notIpv6;
            return false;
        }
        return joinPort(rest.substr(1), line, portGiven, problem);
    }
    const std::size_t colon = value.find(':');
    if (colon != std::string::npos && value.find(':', colon + 1) != std::string::npos) {
        if (!NetAddress::parse(value)) {
            problem = value.find('%') != std::string::npos
                          ? "'" + value + "' names an interface: give the host's IPv6 address " +
                                "that reaches beyond this network, like [2001:db8::5]:4444"
                          : notIpv6;
            return false;
        }
        line.host = value;
        return true;
    }
    line.host = value.substr(0, colon);
    if (colon == std::string::npos)
        return true;
    if (line.host.empty()) {
        problem = "option --join needs a host before the port in '" + value + "'";
        return false;
    }
    return joinPort(value.substr(colon + 1), line, portGiven, problem);
}

} // namespace

std::string addressProblem(const NetAddress& address, const std::string& host) {
    if (address.isUnspecified() || address.isMulticast())
        return "'" + host + "' is not the address of one machine";
    return "";
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    bool portGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i];
        std::string value;
        bool inlineValue = false;
        const std::size_t equals = option.find('=');
        if (option.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = option.substr(equals + 1);
            option = option.substr(0, equals);
            inlineValue = true;
        }
        const bool takesValue = option == "--join" || option == "--port" || option == "--code";
        if (inlineValue && !takesValue)
            return fail("option " + option + " takes no value");
        // --join with nothing after it (or another option): the window asks for the line.
        const bool bareJoin = option == "--join" && !inlineValue &&
                              (i + 1 == args.size() || args[i + 1].rfind("--", 0) == 0);
        if (takesValue && !inlineValue && !bareJoin) {
            if (i + 1 == args.size())
                return fail("option " + option + " needs a value");
            value = args[++i];
        }

        if (option == "--help" || option == "-h")
            line.action = CommandLine::Action::Help;
        else if (option == "--version")
            line.action = CommandLine::Action::Version;
        else if (option == "--server" || option == "--join") {
            const auto mode =
                option == "--server" ? CommandLine::Mode::Server : CommandLine::Mode::Join;
            if (line.mode != CommandLine::Mode::Local)
                return fail(line.mode == mode ? "option " + option + " is given twice"
                                              : "--server and --join cannot be used together");
            line.mode = mode;
            std::string problem;
            if (bareJoin)
                line.askForLine = true;
            else if (mode == CommandLine::Mode::Join && !parseJoin(value, line, portGiven, problem))
                return fail(problem);
        } else if (option == "--port") {
            if (portGiven)
                return fail("option --port is given twice");
            if (!parsePort(value, line.port))
                return fail("'" + value + "' is not a port number (1 to 65535)");
            portGiven = true;
        } else if (option == "--code") {
            if (line.fromLink)
                return fail(linkAlone);
            if (!line.code.empty())
                return fail("option --code is given twice");
            const std::optional<std::string> code = parseJoinCode(value);
            if (!code)
                return fail(joinCodeProblem(value));
            line.code = *code;
        } else if (option == "--internet") {
            if (line.internet)
                return fail("option --internet is given twice");
            line.internet = true;
        } else if (isJoinLink(option)) {
            // The desktop opens a gravelock:// link with the link as the only argument.
            if (line.mode != CommandLine::Mode::Local)
                return fail(line.mode == CommandLine::Mode::Join
                                ? "option --join is given twice"
                                : "--server and --join cannot be used together");
            line.mode = CommandLine::Mode::Join;
            std::string problem;
            if (!parseLink(args[i], line, problem))
                return fail(problem);
        } else if (option.rfind("-", 0) == 0) {
            return fail("unknown option '" + args[i] + "'");
        } else {
            return fail("unexpected argument '" + args[i] + "'");
        }
    }
    // --help and --version answer whatever else was asked, as long as it could be read.
    if (line.action != CommandLine::Action::Play)
        return line;
    if (portGiven && line.mode == CommandLine::Mode::Local)
        return fail("--port goes with --server or --join");
    if (line.internet && line.mode != CommandLine::Mode::Server)
        return fail("--internet goes with --server");
    if (!line.code.empty() && line.mode != CommandLine::Mode::Join)
        return fail("--code goes with --join");
    if (line.fromLink && portGiven)
        return fail(linkAlone);
    if (line.askForLine && (portGiven || !line.code.empty()))
        return fail("--join without a host asks for the host's line in the window, which gives "
                    "the port and the code");
    return line;
}

int exitStatusBeforePlay(const CommandLine& line) {
    return line.action == CommandLine::Action::Fail ? 2 : 0;
}

std::string usageText() {
    return "Usage:\n"
           "  gravelock                       play on this desktop: asks whether this copy is\n"
           "                                  the server or the client (both on 127.0.0.1)\n"
           "  gravelock --server [--port N]   host a game that a player on another computer\n"
           "                                  can join\n"
           "  gravelock --server --internet [--port N]\n"
           "                                  host a game that a player on the internet can\n"
           "                                  join, through the home router\n"
           "  gravelock --join HOST[:PORT] [--port N] [--code CODE]\n"
           "                                  join the game hosted on HOST (an IPv4 address,\n"
           "                                  an IPv6 address as [2001:db8::5]:4444, or a name)\n"
           "  gravelock --join                join from the window: paste (Ctrl+V) or type the\n"
           "                                  line that the host sent, then Enter\n"
           "  gravelock gravelock://ADDRESS:PORT/CODE\n"
           "                                  join through the link that the host printed (the\n"
           "                                  desktop opens such links with the game)\n"
           "\n"
           "Options:\n"
           "  --server      be the server, open to other machines (UDP, every IPv4 and IPv6\n"
           "                address)\n"
           "  --join HOST   be the client of the server on HOST; HOST:PORT is HOST --port PORT\n"
           "                (alone, --join asks in the window for the host's line)\n"
           "  --internet    with --server: ask the home router (NAT-PMP, then UPnP) to open\n"
           "                the port to the internet while the game runs, over IPv6 too (a\n"
           "                UPnP IGD 2 pinhole), and print the commands that join from there\n"
           "  --code CODE   with --join: the code that the host's window shows, for a server\n"
           "                started with --internet (spaces and dashes in it are ignored)\n"
           "  --port N      use UDP port N instead of 4444 (with --server or --join)\n"
           "  -h, --help    show this help and exit\n"
           "  --version     show the version and exit\n"
           "\n"
           "Controls: arrow keys or W, A, S, D walk; the mouse aims; the left button fires;\n"
           "across a network, R starts a new match once a soldier has fallen.\n"
           "The host's window shows the line that joins it; Ctrl+C there copies it to send.\n"
           "Anyone who can reach the server's port first becomes its client: play on a network\n"
           "you trust. With --internet only a player who has the code can join, and nobody\n"
           "else can steer or hurt a soldier.\n";
}

std::string versionLine() {
    return std::string("gravelock ") + GRAVELOCK_VERSION;
}

std::string problemLine(const std::string& problem) {
    return "gravelock: " + problem + "; see gravelock --help";
}
