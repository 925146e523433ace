#include "app/Hosting.hpp"

#include "app/Match.hpp"
#include "app/NetworkPlay.hpp"
#include "app/StopSignals.hpp"
#include "app/Words.hpp"
#include "router/Words.hpp"

#include <iostream>

namespace {

// The request whose forward the host holds, for an end from inside the frame loop.
RouterRequest* routerAtExit = nullptr;

void stopRouterAtExit() {
    if (routerAtExit)
        routerAtExit->stop(std::cout);
}

} // namespace

Hosting::Hosting(Match& match, bool overInternet, const std::string& hostCode)
    : code(hostCode), codeOption(codeOptionFor(hostCode)), port(match.setup.server.port) {
    // A server that could not have its port said so at setup: nobody can join it.
    if (match.links.localPort() != port)
        return;
    const std::vector<NetAddress> addresses = networkAddresses();
    std::cout << waitingLine(addresses, port, codeOption) << std::endl;
    if (!addresses.empty()) {
        std::cout << linkLine(addresses, port, code) << std::endl;
        homeCommand = homeJoinCommand(addresses.front(), port, codeOption);
        match.network->showJoinLine(homeCommand);
    }
    if (overInternet) {
        router.emplace(port, codeOption);
        routerAtExit = &*router;
        closeAtExit(stopRouterAtExit);
    }
}

Hosting::~Hosting() {
    stop();
}

void Hosting::frame(Match& match) {
    if (!router)
        return;
    // Taken before the news: the router's line is posted before its grant is kept.
    const std::optional<WayIn> mapping = router->mapping();
    router->printNews(std::cout);
    // Once the router forwards the port, the window shows the line for the internet, and its
    // link follows the console's line; the home's again if it is taken back.
    const std::string command =
        mapping ? internetJoinCommand(mapping->address, mapping->port, codeOption) : homeCommand;
    if (command != match.network->joinCommand()) {
        match.network->showJoinLine(command);
        if (mapping)
            std::cout << linkLine({mapping->address}, mapping->port, code) << std::endl;
    }
}

void Hosting::stop() {
    if (!router)
        return;
    closedAtExit();
    routerAtExit = nullptr;
    router->stop(std::cout);
    router.reset();
}
