#include "app/Words.hpp"

#include "app/JoinLine.hpp"
#include "app/NetworkPlay.hpp"
#include "router/Gateway.hpp"

#include <cerrno>
#include <cstring>

namespace {

std::string where(const Endpoint& endpoint) {
    return endpoint.address.withPort(endpoint.port);
}

} // namespace

std::string waitingLine(const std::vector<NetAddress>& addresses, unsigned short port,
                        const std::string& codeOption) {
    if (addresses.empty())
        return "Waiting for a player, but this machine has no network address other than "
               "loopback, so another machine cannot join it yet";
    std::string line = "Waiting for a player: they can join with";
    for (std::size_t i = 0; i < addresses.size(); ++i)
        line +=
            std::string(i == 0 ? " " : ", or ") + homeJoinCommand(addresses[i], port, codeOption);
    return line;
}

std::string linkLine(const std::vector<NetAddress>& addresses, unsigned short port,
                     const std::string& code) {
    std::string line;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        line += (i == 0 ? "Or open the link " : ", or ") + joinLink(addresses[i], port, code);
    return line;
}

std::string copyHint(bool copied) {
    return copied ? "Copied: paste it to the other player"
                  : "Ctrl+C copies this line for the other player";
}

std::string cannotHostLine(unsigned short port, int error) {
    const std::string start = "Cannot host on UDP port " + std::to_string(port) + ": ";
    const std::string other = "host on another port with --port N";
    if (error == EADDRINUSE)
        return start + "another copy of the game already hosts there, or another program " +
               "holds the port (see which with: ss -ulpn 'sport = :" + std::to_string(port) +
               "'); close it, or " + other;
    if (error == EACCES)
        return start + "ports below 1024 are kept for the system; " + other;
    return start + std::strerror(error) + "; " + other;
}

std::string joinedLine(const Endpoint& client) {
    return "A player joined from " + client.address.withPort(client.port);
}

std::string roundTripString(sf::Int32 ms) {
    return "Round trip " + std::to_string(ms) + " ms";
}

std::string peerLine(bool isClient, PeerNews news, const Endpoint& peer) {
    switch (news) {
    case PeerNews::None:
        return "";
    case PeerNews::Joined:
        return isClient ? "Reached the server at " + where(peer) : joinedLine(peer);
    case PeerNews::Back:
        return isClient ? "Reached the server at " + where(peer) + " again"
                        : "The player at " + where(peer) + " is back";
    case PeerNews::NewPeer:
        return isClient ? "The server at " + where(peer) + " is a new one: a new match starts"
                        : joinedLine(peer) + ": a new match starts";
    case PeerNews::NewMatch:
        return "The other player started a new match";
    }
    return "";
}

std::string leftLine(bool isClient) {
    return isClient ? "The other player has left"
                    : "The other player has left; waiting for a player";
}

std::string noAnswerLine(const Endpoint& server) {
    const std::string line = "No answer from " + where(server) +
                             " yet: is the server started there, and can UDP port " +
                             std::to_string(server.port) + " reach it?";
    const std::string fromElsewhere =
        ": from another house, join with the host's line that gives its outside address "
        "(Players on the internet can join with ...)";
    if (!server.address.isIpv4())
        return line;
    switch (classifyOutside(server.address.ipv4())) {
    case OutsideAddress::Private:
        return line + " " + server.address.toString() + " is an address inside somebody's home" +
               fromElsewhere;
    case OutsideAddress::Shared:
        return line + " " + server.address.toString() +
               " is an address inside an internet provider's network" + fromElsewhere;
    default:
        return line;
    }
}

std::string noDisplayMessage(const char* display) {
    const std::string start =
        "gravelock needs a graphical desktop, but no X display could be opened";
    // X reads an empty DISPLAY as an unset one.
    if (display == nullptr || *display == '\0')
        return start + ": DISPLAY is not set";
    return start + " at DISPLAY=" + display;
}

std::string portTakenLine(unsigned short port) {
    const std::string p = std::to_string(port);
    return "Port " + p + " is taken, either by another copy of the game already serving" +
           " or by another program, so the client cannot reach this copy; see which with: ss " +
           "-ulpn 'sport = :" + p + "'";
}
