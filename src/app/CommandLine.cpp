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
    const std::optional<unsigned short> read = parsePort(port);
    if (!read) {
        problem = notAPortProblem(port);
        return false;
    }
    line.port = *read;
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
    const HostAndPort split = splitHostAndPort(value);
    const bool ipv6 = split.host.find(':') != std::string::npos;
    if (split.bracketed) {
        if (!split.closed || !ipv6 || !NetAddress::parse(split.host)) {
            problem = notIpv6;
            return false;
        }
    } else if (ipv6 && !NetAddress::parse(split.host)) {
        problem = value.find('%') != std::string::npos ? namesInterfaceProblem(value) : notIpv6;
        return false;
    } else if (split.port && split.host.empty()) {
        problem = hostBeforePortProblem(value);
        return false;
    }
    line.host = split.host;
    return !split.port || joinPort(*split.port, line, portGiven, problem);
}

} // namespace

std::string addressProblem(const NetAddress& address, const std::string& host) {
    if (address.isUnspecified() || address.isMulticast())
        return notOneMachineProblem(host);
    return "";
}

namespace {

// What the options read so far make of the command line.
struct Reading {
    CommandLine line;
    bool portGiven = false;
};

// --server or --join, once, and not both.
std::string takeMode(CommandLine::Mode mode, const std::string& option, CommandLine& line) {
    if (line.mode != CommandLine::Mode::Local)
        return line.mode == mode ? givenTwiceProblem(option) : serverAndJoinProblem;
    line.mode = mode;
    return "";
}

// One option, with its value where it takes one, taken into the reading: the problem, or "".
// arg is the option as it was given (with "=VALUE" where it came so).
std::string takeOption(const std::string& option, const std::string& value, bool bareJoin,
                       const std::string& arg, Reading& reading) {
    CommandLine& line = reading.line;
    std::string problem;
    if (option == "--help" || option == "-h") {
        line.action = CommandLine::Action::Help;
    } else if (option == "--version") {
        line.action = CommandLine::Action::Version;
    } else if (option == "--server") {
        problem = takeMode(CommandLine::Mode::Server, option, line);
    } else if (option == "--join") {
        problem = takeMode(CommandLine::Mode::Join, option, line);
        if (!problem.empty())
            return problem;
        if (bareJoin)
            line.askForLine = true;
        else
            parseJoin(value, line, reading.portGiven, problem);
    } else if (option == "--port") {
        joinPort(value, line, reading.portGiven, problem);
    } else if (option == "--code") {
        if (line.fromLink)
            return linkAloneProblem;
        if (!line.code.empty())
            return givenTwiceProblem("--code");
        const std::optional<std::string> code = parseJoinCode(value);
        if (!code)
            return joinCodeProblem(value);
        line.code = *code;
    } else if (option == "--internet") {
        if (line.internet)
            return givenTwiceProblem("--internet");
        line.internet = true;
    } else if (isJoinLink(option)) {
        // The desktop opens a gravelock:// link with the link as the only argument.
        problem = takeMode(CommandLine::Mode::Join, "--join", line);
        if (problem.empty())
            parseLink(arg, line, problem);
    } else if (option.rfind("-", 0) == 0) {
        problem = unknownOptionProblem(arg);
    } else {
        problem = unexpectedArgumentProblem(arg);
    }
    return problem;
}

// Options that were each read well but do not go together: the problem, or "".
std::string mismatch(const Reading& reading) {
    const CommandLine& line = reading.line;
    if (reading.portGiven && line.mode == CommandLine::Mode::Local)
        return goesWithProblem("--port", "--server or --join");
    if (line.internet && line.mode != CommandLine::Mode::Server)
        return goesWithProblem("--internet", "--server");
    if (!line.code.empty() && line.mode != CommandLine::Mode::Join)
        return goesWithProblem("--code", "--join");
    if (line.fromLink && reading.portGiven)
        return linkAloneProblem;
    if (line.askForLine && (reading.portGiven || !line.code.empty()))
        return bareJoinProblem;
    return "";
}

} // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    Reading reading;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string option = arg;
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
        std::string problem = takeOption(option, value, bareJoin, arg, reading);
        if (!problem.empty())
            return fail(std::move(problem));
    }
    // --help and --version answer whatever else was asked, as long as it could be read.
    if (reading.line.action != CommandLine::Action::Play)
        return reading.line;
    std::string problem = mismatch(reading);
    return problem.empty() ? reading.line : fail(std::move(problem));
}

int exitStatusBeforePlay(const CommandLine& line) {
    return line.action == CommandLine::Action::Fail ? 2 : 0;
}
