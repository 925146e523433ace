#include "app/CommandLine.hpp"

#include "app/JoinLine.hpp"
#include "app/Words.hpp"
#include "seal/JoinCode.hpp"
#include "seal/Words.hpp"

#include <cstdlib>
#include <optional>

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

// A gravelock:// link, opened from the desktop or given to --join: the host, the port and the
// code it carries, and nothing else.
bool parseLink(const std::string& link, CommandLine& line, std::string& problem) {
    if (!line.code.empty()) {
        problem = linkAloneProblem;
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
        problem = givenTwiceProblem("--port");
        return false;
    }
    if (!parsePort(port, line.port)) {
        problem = notAPortProblem(port);
        return false;
    }
    portGiven = true;
    return true;
}

// --join HOST, HOST:PORT, [IPV6]:PORT, [IPV6] or a bare IPV6 (more than one colon). Text that
// looks like an IPv6 address and is not one is refused by name, rather than looked up.
bool parseJoin(const std::string& value, CommandLine& line, bool& portGiven, std::string& problem) {
    if (value.empty()) {
        problem = joinNeedsHostProblem;
        return false;
    }
    if (isJoinLink(value))
        return parseLink(value, line, problem);
    const std::string notIpv6 = notIpv6Problem(value);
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
            problem = value.find('%') != std::string::npos ? namesInterfaceProblem(value) : notIpv6;
            return false;
        }
        line.host = value;
        return true;
    }
    line.host = value.substr(0, colon);
    if (colon == std::string::npos)
        return true;
    if (line.host.empty()) {
        problem = hostBeforePortProblem(value);
        return false;
    }
    return joinPort(value.substr(colon + 1), line, portGiven, problem);
}

} // namespace

std::string addressProblem(const NetAddress& address, const std::string& host) {
    if (address.isUnspecified() || address.isMulticast())
        return notOneMachineProblem(host);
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
            return fail(takesNoValueProblem(option));
        // --join with nothing after it (or another option): the window asks for the line.
        const bool bareJoin = option == "--join" && !inlineValue &&
                              (i + 1 == args.size() || args[i + 1].rfind("--", 0) == 0);
        if (takesValue && !inlineValue && !bareJoin) {
            if (i + 1 == args.size())
                return fail(needsValueProblem(option));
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
                return fail(line.mode == mode ? givenTwiceProblem(option) : serverAndJoinProblem);
            line.mode = mode;
            std::string problem;
            if (bareJoin)
                line.askForLine = true;
            else if (mode == CommandLine::Mode::Join && !parseJoin(value, line, portGiven, problem))
                return fail(problem);
        } else if (option == "--port") {
            if (portGiven)
                return fail(givenTwiceProblem("--port"));
            if (!parsePort(value, line.port))
                return fail(notAPortProblem(value));
            portGiven = true;
        } else if (option == "--code") {
            if (line.fromLink)
                return fail(linkAloneProblem);
            if (!line.code.empty())
                return fail(givenTwiceProblem("--code"));
            const std::optional<std::string> code = parseJoinCode(value);
            if (!code)
                return fail(joinCodeProblem(value));
            line.code = *code;
        } else if (option == "--internet") {
            if (line.internet)
                return fail(givenTwiceProblem("--internet"));
            line.internet = true;
        } else if (isJoinLink(option)) {
            // The desktop opens a gravelock:// link with the link as the only argument.
            if (line.mode != CommandLine::Mode::Local)
                return fail(line.mode == CommandLine::Mode::Join ? givenTwiceProblem("--join")
                                                                 : serverAndJoinProblem);
            line.mode = CommandLine::Mode::Join;
            std::string problem;
            if (!parseLink(args[i], line, problem))
                return fail(problem);
        } else if (option.rfind("-", 0) == 0) {
            return fail(unknownOptionProblem(args[i]));
        } else {
            return fail(unexpectedArgumentProblem(args[i]));
        }
    }
    // --help and --version answer whatever else was asked, as long as it could be read.
    if (line.action != CommandLine::Action::Play)
        return line;
    if (portGiven && line.mode == CommandLine::Mode::Local)
        return fail(goesWithProblem("--port", "--server or --join"));
    if (line.internet && line.mode != CommandLine::Mode::Server)
        return fail(goesWithProblem("--internet", "--server"));
    if (!line.code.empty() && line.mode != CommandLine::Mode::Join)
        return fail(goesWithProblem("--code", "--join"));
    if (line.fromLink && portGiven)
        return fail(linkAloneProblem);
    if (line.askForLine && (portGiven || !line.code.empty()))
        return fail(bareJoinProblem);
    return line;
}

int exitStatusBeforePlay(const CommandLine& line) {
    return line.action == CommandLine::Action::Fail ? 2 : 0;
}
