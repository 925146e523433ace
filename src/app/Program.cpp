#include "app/Program.hpp"

#include "app/CommandLine.hpp"
#include "app/Console.hpp"
#include "app/DisplayCheck.hpp"
#include "app/Game.hpp"
#include "app/InputDevices.hpp"
#include "app/Match.hpp"
#include "app/RouterRequest.hpp"
#include "app/StopSignals.hpp"
#include "net/NetClocks.hpp"

#include <iostream>
#include <optional>

namespace {

// The server's address for --join, resolved before anything opens; nothing when it cannot be.
std::optional<sf::IpAddress> resolveHost(const std::string& host, std::string& problem) {
    const sf::IpAddress address(host);
    if (address == sf::IpAddress::None) {
        problem = "cannot find the host '" + host + "'";
        return std::nullopt;
    }
    problem = addressProblem(address, host);
    if (!problem.empty())
        return std::nullopt;
    return address;
}

void playNetworkClient(Match& match, InputDevices& devices, SocketLink& socketLink,
                       NetClocks& clocks) {
    WatchedLink link(socketLink);
    AnswerWatch watch;
    while (match.window.isOpen()) {
        link.reset();
        runFrame(match, devices, link, clocks);
        if (watch.update(clocks.gameMilliseconds(), link.sent, link.heard))
            std::cout << noAnswerLine(match.serverEndpoint()) << std::endl;
    }
}

} // namespace

int runGame(const std::vector<std::string>& args) {
    const CommandLine line = parseCommandLine(args);
    switch (line.action) {
    case CommandLine::Action::Help:
        std::cout << usageText();
        return 0;
    case CommandLine::Action::Version:
        std::cout << versionLine() << std::endl;
        return 0;
    case CommandLine::Action::Fail:
        std::cerr << problemLine(line.problem) << std::endl;
        return exitStatusBeforePlay(line);
    case CommandLine::Action::Play:
        break;
    }

    NetworkPlay network;
    char who = 's';
    if (line.mode == CommandLine::Mode::Local) {
        who = askRole(std::cin, std::cout);
    } else {
        network.enabled = true;
        network.port = line.port;
        if (line.mode == CommandLine::Mode::Join) {
            std::string problem;
            const std::optional<sf::IpAddress> server = resolveHost(line.host, problem);
            if (!server) {
                std::cerr << problemLine(problem) << std::endl;
                return 2;
            }
            network.serverAddress = *server;
            who = 'c';
        }
    }

    if (!displayOpens(std::cerr))
        return 1;
    if (line.internet)
        catchStopSignals();
    Match match(who, network);
    SocketLink link(match.udp, listenFilter(match.isClient(), match.rules, match.network));
    MatchClocks clocks(match.gameClock, match.timeSyncClock, match.sendClock);
    InputDevices devices;
    if (match.rules.saysHowToJoin && match.isClient()) {
        playNetworkClient(match, devices, link, clocks);
    } else {
        std::optional<RouterRequest> router;
        if (match.rules.saysHowToJoin && match.udp.socket.getLocalPort() == match.port) {
            std::cout << waitingLine(networkAddresses(), match.port) << std::endl;
            if (line.internet)
                router.emplace(match.port);
        }
        while (match.window.isOpen() && !stopSignal()) {
            runFrame(match, devices, link, clocks);
            if (router)
                router->printNews(std::cout);
        }
        router.reset(); // the router's mapping removed before anything else ends
    }
    if (line.internet)
        releaseStopSignals();
    waitForExit(std::cin, std::cout, !network.enabled);
    return 0;
}
