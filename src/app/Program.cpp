#include "app/Program.hpp"

#include "app/CommandLine.hpp"
#include "app/Console.hpp"
#include "app/DisplayCheck.hpp"
#include "app/Game.hpp"
#include "app/JoinPrompt.hpp"
#include "app/Match.hpp"
#include "app/PlayMode.hpp"
#include "app/StopSignals.hpp"
#include "app/Words.hpp"
#include "router/PortMapping.hpp"
#include "router/RouterRequest.hpp"
#include "router/Words.hpp"
#include "seal/JoinCode.hpp"
#include "seal/SealedLink.hpp"
#include "session/Session.hpp"
#include "view/InputDevices.hpp"
#include "wire/NetClocks.hpp"
#include "wire/UdpConnection.hpp"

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

// Hosting over the internet: this run's join code, the salt it is stretched with, and the
// stretched code.
struct HostCode {
    std::string code;
    Salt salt;
    Key stretched;
};

std::optional<HostCode> makeHostCode() {
    std::array<unsigned char, 5> random;
    randomBytes(random.data(), random.size());
    HostCode host{makeJoinCode(random), {}, {}};
    randomBytes(host.salt.data(), host.salt.size());
    if (!stretchCode(host.code, host.salt, host.stretched))
        return std::nullopt;
    return host;
}

void sayCodeNews(CodeNews* news) {
    if (news)
        for (const std::string& line : news->take())
            std::cout << line << std::endl;
}

void playNetworkClient(Match& match, InputDevices& devices, PeerLink& inner, NetClocks& clocks,
                       CodeNews* codeNews) {
    WatchedLink link(inner);
    AnswerWatch watch;
    while (match.window.isOpen()) {
        link.reset();
        runFrame(match, devices, link, clocks);
        sayCodeNews(codeNews);
        if (match.session().left)
            watch.left();
        // A server that answers in the code's words is there: what it said is on the console.
        const sf::Int32 now = clocks.gameMilliseconds();
        if (watch.update(now, link.sent, link.heard) &&
            !(codeNews && codeNews->serverAnsweredWithin(now, noAnswerMs)))
            std::cout << noAnswerLine(match.serverEndpoint()) << std::endl;
    }
}

// The links that a mode's datagrams pass through on their way to and from the socket.
struct LinkStack {
    std::optional<SealedServerLink> host;
    std::optional<SealedClientLink> sealedJoin;
    std::optional<CodelessClientLink> codelessJoin;
    PeerLink* top = nullptr;
    CodeNews* news = nullptr; // what the link has to say on the console, where it speaks
};

void buildLinks(LinkStack& links, PlayMode::Link kind, SocketLink& socket, NetClocks& clocks,
                const std::optional<HostCode>& host, const std::string& code,
                const Endpoint& server) {
    links.top = &socket;
    switch (kind) {
    case PlayMode::Link::Plain:
        return;
    case PlayMode::Link::Host:
        links.host.emplace(socket, clocks, host->stretched, host->salt);
        links.top = &*links.host;
        links.news = &*links.host;
        return;
    case PlayMode::Link::Join:
        if (!code.empty()) {
            links.sealedJoin.emplace(socket, clocks, code, server);
            links.top = &*links.sealedJoin;
            links.news = &*links.sealedJoin;
        } else {
            links.codelessJoin.emplace(socket, clocks, server);
            links.top = &*links.codelessJoin;
            links.news = &*links.codelessJoin;
        }
        return;
    }
}

// The request whose forward the host holds, for an end from inside the frame loop.
RouterRequest* routerAtExit = nullptr;

void stopRouterAtExit() {
    if (routerAtExit)
        routerAtExit->stop(std::cout);
}

// The server's frames (and those of both copies on one desktop). A network server first says
// how to join it; hosting over the internet, the router is asked to open the port meanwhile,
// and its forward is removed before anything else ends, however the game ends.
void playHost(Match& match, InputDevices& devices, LinkStack& links, NetClocks& clocks,
              bool overInternet, const std::string& hostCode) {
    const std::string codeOption = codeOptionFor(hostCode);
    std::optional<RouterRequest> router;
    std::string homeCommand;
    if (match.rules.saysHowToJoin && match.udp.localPort() == match.port) {
        const std::vector<NetAddress> addresses = networkAddresses();
        std::cout << waitingLine(addresses, match.port, codeOption) << std::endl;
        if (!addresses.empty()) {
            std::cout << linkLine(addresses, match.port, hostCode) << std::endl;
            homeCommand = homeJoinCommand(addresses.front(), match.port, codeOption);
            match.overlay.showJoinLine(homeCommand);
        }
        if (overInternet) {
            router.emplace(match.port, codeOption);
            routerAtExit = &*router;
            closeAtExit(stopRouterAtExit);
        }
    }
    while (match.window.isOpen() && !stopSignal()) {
        runFrame(match, devices, *links.top, clocks);
        sayCodeNews(links.news);
        if (router) {
            // Taken before the news: the router's line is posted before its grant is kept.
            const std::optional<WayIn> mapping = router->mapping();
            router->printNews(std::cout);
            // Once the router forwards the port, the window shows the line for the internet,
            // and its link follows the console's line; the home's again if it is taken back.
            const std::string command =
                mapping ? internetJoinCommand(mapping->address, mapping->port, codeOption)
                        : homeCommand;
            if (command != match.overlay.joinCommand()) {
                match.overlay.showJoinLine(command);
                if (mapping)
                    std::cout << linkLine({mapping->address}, mapping->port, hostCode) << std::endl;
            }
        }
    }
    if (router) {
        closedAtExit();
        routerAtExit = nullptr;
        router->stop(std::cout);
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

    const PlayMode mode = playModeFor(line);
    NetworkPlay network;
    network.port = line.port;
    std::string code = line.code;
    if (mode.resolvesHost) {
        std::string problem;
        const std::optional<NetAddress> server = resolveHost(line.host, problem);
        if (!server) {
            std::cerr << problemLine(problem) << std::endl;
            return 2;
        }
        network.serverAddress = *server;
    }
    // Said before the role question, so that nobody answers it for nothing.
    if (!displayOpens(std::cerr))
        return 1;
    char who = mode.role == PlayMode::Role::Client ? 'c' : 's';
    if (mode.role == PlayMode::Role::Asked)
        who = askRole(std::cin, std::cout);
    if (mode.asksForLine) {
        const std::optional<JoinTarget> target = askForJoinLine();
        if (!target)
            return 0; // the player closed the window
        network.serverAddress = target->address;
        network.port = target->port;
        code = target->code;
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
    std::optional<HostCode> host;
    if (mode.overInternet) {
        host = makeHostCode();
        if (!host) {
            std::cerr << codeNotMadeLine << std::endl;
            return 1;
        }
        catchStopSignals();
    }
    Match match(who, network, mode.rules);
    SocketLink socket(match.udp, listenFilter(match.isClient(), match.rules, match.network));
    MatchClocks clocks(match.gameClock, match.timeSyncClock, match.sendClock);
    LinkStack links;
    buildLinks(links, mode.link, socket, clocks, host, code, match.serverEndpoint());
    InputDevices devices;
    if (mode.role == PlayMode::Role::Client)
        playNetworkClient(match, devices, *links.top, clocks, links.news);
    else
        playHost(match, devices, links, clocks, mode.overInternet, host ? host->code : "");
    if (mode.overInternet)
        releaseStopSignals();
    waitForExit(std::cin, std::cout, mode.afterRolePrompt);
    return 0;
}
