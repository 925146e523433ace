#pragma once

#include <SFML/Config.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The join code at work on the wire, with libsodium's primitives only. The server picks a
// fresh salt at each start; both ends stretch the code with it (crypto_pwhash, Argon2id), so
// that whoever captured datagrams pays that much for each code guessed. Each client picks a
// nonce at each start; from the stretched code and that nonce come one key for each direction
// (a keyed BLAKE2b), so that keys belong to one run of the server and one of the client. Every
// datagram then ends with a code section whose tag (HMAC-SHA-512-256) covers every byte before
// it, with a number that grows from datagram to datagram, so that nothing forged or sent again
// is read. A client's nonce begins with a ticket that the server handed out with its salt a
// moment before: the server takes a client run it does not know only while that ticket is
// fresh, so that datagrams captured from a run it has forgotten never count again. The layouts
// are in wire/Protocol.hpp.
constexpr std::size_t saltBytes = 16;
constexpr std::size_t nonceBytes = 16;
constexpr std::size_t keyBytes = 32;
constexpr std::size_t tagBytes = 32;
constexpr std::size_t ticketBytes = 8;
constexpr std::size_t tokenBytes = 8;

using Bytes = std::vector<unsigned char>;
using Salt = std::array<unsigned char, saltBytes>;
using Nonce = std::array<unsigned char, nonceBytes>;
using Key = std::array<unsigned char, keyBytes>;
// The window of the server's clock it was handed out in (4 bytes), then a check of that window
// keyed with a secret of the server's run (4 bytes), which tells its own tickets from others'.
using Ticket = std::array<unsigned char, ticketBytes>;
using Token = std::array<unsigned char, tokenBytes>;

struct LinkKeys {
    Key toServer, toClient;
};

// Starts libsodium once; false when it cannot run (then nothing can be sealed).
bool sealingReady();
// Fills `out` with random bytes from the system.
void randomBytes(unsigned char* out, std::size_t size);

// The code stretched with the server's salt: what a guess costs (bench/code_guess).
bool stretchCode(const std::string& code, const Salt& salt, Key& stretched);
// The keys of one client's run.
LinkKeys linkKeys(const Key& stretched, const Nonce& client);

// Tickets: made by the server for a window of its clock with its run's secret.
Ticket makeTicket(const Key& secret, sf::Uint32 window);
bool ticketHolds(const Key& secret, const Ticket& ticket);
sf::Uint32 ticketWindow(const Ticket& ticket);
// A client run's nonce: the server's ticket, a check of the salt the run is sealed under (so
// that the server tells a wrong code from a salt that a forger gave), then random bytes; and
// the ticket back from it.
Nonce runNonce(const Ticket& ticket, const Salt& salt);
Ticket ticketOf(const Nonce& nonce);
bool sealedUnderSalt(const Nonce& nonce, const Salt& salt);

// The code sections, appended after every other section of a datagram.
void appendHello(Bytes& datagram, const Nonce& client);
void appendSealed(Bytes& datagram, const Nonce& client, sf::Uint64 number, const Key& key);
// `echo`: the nonce of the hello or the run that the challenge answers.
Bytes challengeDatagram(const Salt& salt, const Ticket& ticket, const Nonce& echo);
// The server's word to a copy that joins without a code: it needs one.
Bytes codeNeededDatagram();

// What the code section at the end of a datagram says, read from the end; the other sections
// are left to the game's readers.
struct CodeSection {
    enum class Kind { None, Hello, Challenge, Sealed, CodeNeeded } kind = Kind::None;
    Nonce client{};
    Salt salt{};
    Ticket ticket{}; // Challenge
    Nonce echo{};    // Challenge
    sf::Uint64 number = 0;
    std::size_t start = 0; // where the section begins: the datagram before it is the game's
};
CodeSection readCodeSection(const Bytes& datagram);
// Whether a sealed datagram's tag is right for `key`.
bool tagHolds(const Bytes& datagram, const CodeSection& section, const Key& key);

constexpr std::size_t helloBytes = 2 + 1 + nonceBytes;
constexpr std::size_t challengeBytes = 2 + 1 + saltBytes + ticketBytes + nonceBytes;
constexpr std::size_t codeNeededBytes = 2 + 1;
constexpr std::size_t sealedBytes = 2 + 1 + nonceBytes + 8 + tagBytes;

// The path section of a sealed link's own datagram (wire/Protocol.hpp): the game part of a
// datagram that holds nothing else.
struct PathSection {
    enum class Kind : unsigned char { Challenge = 0, Answer = 1, FreshTicket = 2 } kind{};
    Token token{};
};
constexpr std::size_t pathBytes = 2 + 1 + tokenBytes;
Bytes pathDatagram(const PathSection& path);
// The path section when the game part (the datagram's first `end` bytes) is one.
std::optional<PathSection> readPathSection(const Bytes& datagram, std::size_t end);
static_assert(tokenBytes == ticketBytes, "a path section carries a ticket as its token");
