#include "seal/Words.hpp"

namespace {

std::string where(const Endpoint& endpoint) {
    return endpoint.address.withPort(endpoint.port);
}

} // namespace

std::string wrongCodeLine(const Endpoint& server) {
    return "The server at " + where(server) + " did not accept the code";
}

std::string restartedLine(const Endpoint& server) {
    return "The server at " + where(server) +
           " started again with a new code: ask the host for the new join line";
}

std::string codeNeededLine(const Endpoint& server) {
    return "The server at " + where(server) +
           " needs the join code: add --code CODE from the host's join line";
}

std::string triedWrongCodeLine(const Endpoint& player) {
    return "A player at " + where(player) + " tried a wrong code";
}

std::string triedWithoutCodeLine(const Endpoint& player) {
    return "A player at " + where(player) + " tried to join without the code";
}
