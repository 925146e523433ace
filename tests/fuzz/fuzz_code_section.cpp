// What the sealed links of a server hosting over the internet and of its client make of any
// datagram: without the code's key nothing gets through to the network steps, the server
// answers only with its salt (or its word that a code is needed) and never in more bytes than
// it got, its tables stay within their bounds, and nothing crashes. The links' state carries
// over from input to input, as in a match; each input comes from another address, as in a
// spray.
#include "seal/SealedLink.hpp"
#include "support/FakeNet.hpp"

#include <cstdlib>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

struct Links {
    Links() {
        Salt salt{};
        Key stretched;
        require(stretchCode("K7QMX3PA", salt, stretched));
        server.emplace(serverSocket, clocks, stretched, salt);
        client.emplace(clientSocket, clocks, "K7QMX3PA", Endpoint{serverAt, 4444},
                       std::launch::deferred);
    }
    const sf::IpAddress serverAt{11, 26, 1, 1};
    FakeLink serverSocket, clientSocket;
    FakeClocks clocks;
    std::optional<SealedServerLink> server;
    std::optional<SealedClientLink> client;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    static Links links;
    const Bytes datagram(data, data + size);
    links.clocks.game += 16;
    sf::Packet packet;
    Endpoint from;

    links.serverSocket.sent.clear();
    static sf::Uint32 sender = 0x0B1A0000;
    links.serverSocket.incoming.push_back({datagram, 40001, sf::IpAddress(++sender)});
    require(!links.server->receiveFromPeer(packet, from));
    for (const FakeLink::Datagram& answer : links.serverSocket.sent) {
        require(answer.bytes.size() <= size);
        const CodeSection::Kind kind = readCodeSection(answer.bytes).kind;
        require(kind == CodeSection::Kind::Challenge || kind == CodeSection::Kind::CodeNeeded);
    }
    require(links.serverSocket.sent.size() <= 1);
    require(links.server->runsKept() == 0);
    links.server->take();

    // To the client, as the server's; a challenge is taken (at most once: the clock stands).
    links.clientSocket.incoming.push_back({datagram, 4444, links.serverAt});
    require(!links.client->receiveFromPeer(packet, from));
    links.client->take();
    return 0;
}
