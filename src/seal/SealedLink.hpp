#pragma once

#include "seal/Seal.hpp"
#include "wire/NetClocks.hpp"
#include "wire/PeerLink.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The links of a server hosting over the internet and of its clients: between the socket and
// the network steps, they seal every datagram that goes out and let through only datagrams
// that prove the code (seal/Seal.hpp), with their code section taken off, so that the steps
// read them as any other. Whatever does not prove it is dropped here: it takes no slot, moves
// no soldier and takes no health.

// Say what came of the code, for the console; empty while nothing did.
class CodeNews {
public:
    std::vector<std::string> take() { return std::move(lines); }

protected:
    std::vector<std::string> lines;
};

class SealedServerLink : public PeerLink, public CodeNews {
public:
    // `stretched`: the code stretched with this run's `salt`.
    SealedServerLink(PeerLink& inner, NetClocks& clocks, const Key& stretched, const Salt& salt)
        : inner(inner), clocks(clocks), stretched(stretched), salt(salt) {}

    void sendToPeer(sf::Packet& packet, const Endpoint& to) override;
    bool receiveFromPeer(sf::Packet& packet, Endpoint& from) override;

    // A datagram that proves nothing gets the salt back, so that a client can tell a wrong
    // code from a server that is not there: at most this often per address, and never in
    // more bytes than it came in.
    static constexpr int answersPerSecond = 2;
    static constexpr std::size_t remembered = 64; // client runs and addresses kept

private:
    struct ClientRun {
        LinkKeys keys;
        sf::Uint64 lastIn = 0; // the newest number read
        sf::Uint64 out = 0;    // the last number sent
        sf::Int32 lastHeard = 0;
    };

    // A datagram that proves nothing, from `from`: answered with the salt, within the limits.
    void answer(const Endpoint& from, std::size_t received);
    void forgetOldest();

    PeerLink& inner;
    NetClocks& clocks;
    Key stretched;
    Salt salt;
    std::map<Nonce, ClientRun> runs;                              // clients that proved the code
    std::map<std::pair<sf::Uint32, unsigned short>, Nonce> runOf; // by address and port
    std::map<sf::Uint32, std::vector<sf::Int32>> answered;        // by address: when
    std::set<sf::Uint32> toldWrongCode;
};

class SealedClientLink : public PeerLink, public CodeNews {
public:
    // `code`: as parseJoinCode gives it; `server`: where the client sends, for what it says.
    SealedClientLink(PeerLink& inner, NetClocks& clocks, std::string code, const Nonce& nonce,
                     const Endpoint& server)
        : inner(inner), clocks(clocks), code(std::move(code)), nonce(nonce), server(server) {}

    void sendToPeer(sf::Packet& packet, const Endpoint& to) override;
    bool receiveFromPeer(sf::Packet& packet, Endpoint& from) override;

    bool sealing() const { return keys.has_value(); }

    // A server's salt is taken at most this often (stretching the code takes a while), and
    // the server's answers that it could not read us count as a wrong code only this long
    // after we sealed with its salt: our unsealed datagrams may still be on the way.
    static constexpr sf::Int32 saltEveryMs = 2000;
    static constexpr sf::Int32 answersAfterMs = 1000;
    static constexpr int answersForWrongCode = 2;

private:
    void takeSalt(const Salt& salt, sf::Int32 now);

    PeerLink& inner;
    NetClocks& clocks;
    std::string code;
    Nonce nonce;
    Endpoint server;
    std::optional<Salt> salt;
    std::optional<sf::Int32> saltTakenAt;
    std::optional<LinkKeys> keys;
    sf::Uint64 out = 0, lastIn = 0;
    int refusals = 0;
    bool toldWrongCode = false;
};
