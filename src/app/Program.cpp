#include "app/Program.hpp"

#include "app/CommandLine.hpp"
#include "app/Console.hpp"
#include "app/DisplayCheck.hpp"
#include "app/Game.hpp"
#include "app/Hosting.hpp"
#include "app/JoinPrompt.hpp"
#include "app/Match.hpp"
#include "app/PlayMode.hpp"
#include "app/StopSignals.hpp"
#include "app/Words.hpp"
#include "seal/JoinCode.hpp"
#include "view/InputDevices.hpp"
#include "wire/NetClocks.hpp"
#include "wire/NetworkSocket.hpp"

#include <iostream>
#include <optional>

#include <unistd.h>

static_assert(SealedClientLink::silentServerMs == silenceMs,
              "a client takes a new salt once the server counts as gone");
static_assert(SealedServerLink::silentPathMs == silenceMs,
              "a player's run moves to where it speaks from once its address counts as gone");

namespace {

// The server's address for --join, resolved before anything opens; nothing when it cannot be.
std::optional<NetAddress> resolveHost(const std::string& host, std::string& problem) {
    bool ipv6 = false;
    const int probe = openNetworkSocket(ipv6);
    if (probe >= 0)
        ::close(probe);
    const std::optional<NetAddress> address = lookUpHost(host, !ipv6);
    if (!address) {
        problem = cannotFindHostProblem(host);
        return std::nullopt;
    }
    problem = addressProblem(*address, host);
    if (!problem.empty())
        return std::nullopt;
    return address;
}

std::optional<HostCode> makeHostCode() {
    std::array<unsigned char, 5> random;
    randomBytes(random.data(), random.size());
    HostCode host{makeJoinCode(random), {}, {}};
    randomBytes(host.salt.data(), host.salt.size());
    if (!stretchCode(host.code, host.salt, host.stretched))
        return std::nullopt;
    return host;
}

// What a command line that plays nothing answers, and its exit status.
int answerWithoutPlay(const CommandLine& line) {
    switch (line.action) {
    case CommandLine::Action::Help:
        std::cout << usageText();
        break;
    case CommandLine::Action::Version:
        std::cout << versionLine() << std::endl;
        break;
    case CommandLine::Action::Fail:
        std::cerr << problemLine(line.problem) << std::endl;
        break;
    case CommandLine::Action::Play:
        break;
    }
    return exitStatusBeforePlay(line);
}

// Who this copy is, where its server is, and the code it joins or hosts with: all found out
// before the window opens.
struct Start {
    Role role = Role::Server;
    Endpoint server;
    std::string code;
    std::optional<HostCode> host;
};

// Finds out what the match needs, from the system, the console and the join window; the run's
// exit status where it ends here.
std::optional<int> prepare(const CommandLine& line, const PlayMode& mode, Start& start) {
    start.server = {sf::IpAddress::LocalHost, line.port};
    start.code = line.code;
    if (mode.resolvesHost) {
        std::string problem;
        const std::optional<NetAddress> address = resolveHost(line.host, problem);
        if (!address) {
            std::cerr << problemLine(problem) << std::endl;
            return 2;
        }
        start.server.address = *address;
    }
    // Said before the role question, so that nobody answers it for nothing.
    if (!displayOpens(std::cerr))
        return 1;
    start.role = mode.who == PlayMode::Who::Client ? Role::Client : Role::Server;
    if (mode.who == PlayMode::Who::Asked)
        start.role = askRole(std::cin, std::cout) == 'c' ? Role::Client : Role::Server;
    if (mode.asksForLine) {
        const std::optional<JoinTarget> target = askForJoinLine();
        if (!target)
            return 0; // the player closed the window
        start.server = {target->address, target->port};
        start.code = target->code;
    }
    // A host that cannot have its port says so alone: no code, no window, no router.
    const int bindError = mode.checksPortFirst ? portBindError(line.port) : 0;
    if (bindError != 0) {
        std::cout << cannotHostLine(line.port, bindError) << std::endl;
        waitForExit(std::cin, std::cout, mode.afterRolePrompt);
        return 1;
    }
    // Hosting over the internet, only a player with the code may take part: a fresh code each
    // run, stretched before the window opens (a fraction of a second).
    if (mode.overInternet) {
        start.host = makeHostCode();
        if (!start.host) {
            std::cerr << codeNotMadeLine << std::endl;
            return 1;
        }
    }
    return std::nullopt;
}

// The match, frame by frame, until its window closes or a stop signal comes. A network server
// says how to join it meanwhile (and, over the internet, asks the router); its hosting ends
// with the frames, the router's forward with it.
void play(Match& match, const PlayMode& mode, const Start& start) {
    InputDevices devices;
    std::optional<Hosting> hosting;
    if (start.role == Role::Server && mode.play == Play::Network)
        hosting.emplace(match, mode.overInternet, start.host ? start.host->code : "");
    while (match.view.window.isOpen() && !stopSignal()) {
        runFrame(match, devices);
        if (hosting)
            hosting->frame(match);
    }
}

} // namespace

int runGame(const std::vector<std::string>& args) {
    const CommandLine line = parseCommandLine(args);
    if (line.action != CommandLine::Action::Play)
        return answerWithoutPlay(line);
    const PlayMode mode = playModeFor(line);
    Start start;
    if (const std::optional<int> ended = prepare(line, mode, start))
        return *ended;
    if (mode.overInternet)
        catchStopSignals();
    // The match lives until the run returns: its socket stays bound while the console waits.
    Match match(start.role, {mode.play, start.server, mode.link, start.host, start.code});
    play(match, mode, start);
    if (mode.overInternet)
        releaseStopSignals();
    waitForExit(std::cin, std::cout, mode.afterRolePrompt);
    return 0;
}
