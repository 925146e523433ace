/*
 * Builds and reads the code sections that authenticate datagrams, and derives the keys, tickets
 * and nonces they rest on. The code is stretched once for each salt, linkKeys makes a run's two
 * keys from the result and the run's nonce, and appendSealed tags each datagram with one of them.
 * On arrival readCodeSection only recognises the layout; tagHolds must then confirm the tag before
 * the contents count. Sealing hides nothing: the game's bytes travel readable in front of the
 * section.
 */
#include "seal/Seal.hpp"

#include "wire/Protocol.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace {

enum Kind : unsigned char { Hello = 0, Challenge = 1, Sealed = 2, CodeNeeded = 3 };

void appendHeader(Bytes& out, Kind kind) {
    out.push_back(static_cast<unsigned char>((Code >> 8) & 0xFF));
    out.push_back(static_cast<unsigned char>(Code & 0xFF));
    out.push_back(kind);
}

// The size is tested first, so a short datagram is never indexed past its end.
bool headerAt(const Bytes& in, std::size_t at, Kind kind) {
    return in.size() >= at + 3 && in[at] == ((Code >> 8) & 0xFF) && in[at + 1] == (Code & 0xFF) &&
           in[at + 2] == kind;
}

} // namespace

bool sealingReady() {
    // sodium_init gives 0 at the first start and 1 when already started, so both count as ready.
    // The static makes later calls reuse the first result.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

void randomBytes(unsigned char* out, std::size_t size) {
    sealingReady();
    randombytes_buf(out, size);
}

// The bytes of `code` are hashed as they stand, so both ends must pass the canonical form:
// "K7QM-3XPA" and "K7QM3XPA" give different keys. The limits and algorithm must match at both ends
// too. On false, for example when the memory cannot be had, `stretched` must not be used.
bool stretchCode(const std::string& code, const Salt& salt, Key& stretched) {
    static_assert(saltBytes == crypto_pwhash_SALTBYTES, "the salt is libsodium's");
    return sealingReady() &&
           crypto_pwhash(stretched.data(), stretched.size(), code.data(), code.size(), salt.data(),
                         crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                         crypto_pwhash_ALG_ARGON2ID13) == 0;
}

LinkKeys linkKeys(const Key& stretched, const Nonce& client) {
    sealingReady();
    LinkKeys keys;
    // The direction's label goes into the hash, so the two keys differ and a datagram sent back to
    // its sender does not pass there. Both ends must hash the same labels, then the nonce, in this
    // order.
    for (Key* key : {&keys.toServer, &keys.toClient}) {
        const char* direction =
            key == &keys.toServer ? "gravelock to server" : "gravelock to client";
        crypto_generichash_state state;
        crypto_generichash_init(&state, stretched.data(), stretched.size(), key->size());
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(direction),
                                  std::strlen(direction));
        crypto_generichash_update(&state, client.data(), client.size());
        crypto_generichash_final(&state, key->data(), key->size());
    }
    return keys;
}

void appendHello(Bytes& datagram, const Nonce& client) {
    appendHeader(datagram, Hello);
    datagram.insert(datagram.end(), client.begin(), client.end());
}

// Must come last, as the tag covers every byte already in the datagram, including the header,
// nonce and number just added. The caller has to raise `number` for each datagram of a run,
// because receivers drop repeated ones.
void appendSealed(Bytes& datagram, const Nonce& client, sf::Uint64 number, const Key& key) {
    static_assert(tagBytes == crypto_auth_hmacsha512256_BYTES, "the tag is libsodium's");
    appendHeader(datagram, Sealed);
    datagram.insert(datagram.end(), client.begin(), client.end());
    for (int shift = 56; shift >= 0; shift -= 8)
        datagram.push_back(static_cast<unsigned char>((number >> shift) & 0xFF));
    unsigned char tag[tagBytes];
    crypto_auth_hmacsha512256(tag, datagram.data(), datagram.size(), key.data());
    datagram.insert(datagram.end(), tag, tag + tagBytes);
}

// The window goes in with its highest byte first, so 258 becomes 0, 0, 1, 2; the first half of its
// 8-byte SipHash follows. The same secret and window give the same ticket, which lets ticketHolds
// check one by making it again.
Ticket makeTicket(const Key& secret, sf::Uint32 window) {
    static_assert(keyBytes >= crypto_shorthash_KEYBYTES, "the secret keys SipHash");
    sealingReady();
    Ticket ticket;
    for (std::size_t i = 0; i < 4; ++i)
        ticket[i] = static_cast<unsigned char>((window >> (24 - 8 * i)) & 0xFF);
    unsigned char check[crypto_shorthash_BYTES];
    crypto_shorthash(check, ticket.data(), 4, secret.data());
    std::copy_n(check, 4, ticket.begin() + 4);
    return ticket;
}

// Says only that the ticket was made with this secret, not that it is recent; the caller compares
// the window with its clock.
bool ticketHolds(const Key& secret, const Ticket& ticket) {
    return makeTicket(secret, ticketWindow(ticket)) == ticket;
}

sf::Uint32 ticketWindow(const Ticket& ticket) {
    sf::Uint32 window = 0;
    for (std::size_t i = 0; i < 4; ++i)
        window = (window << 8) | ticket[i];
    return window;
}

namespace {

constexpr std::size_t saltCheckBytes = 4;

// No key goes in, so the server can check which salt a run used even when the tag fails because
// the code was wrong.
void saltCheck(const Ticket& ticket, const Salt& salt, unsigned char* out) {
    sealingReady();
    unsigned char hash[crypto_generichash_BYTES_MIN];
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof hash);
    crypto_generichash_update(&state, ticket.data(), ticket.size());
    crypto_generichash_update(&state, salt.data(), salt.size());
    crypto_generichash_final(&state, hash, sizeof hash);
    std::copy_n(hash, saltCheckBytes, out);
}

} // namespace

// The 16 bytes are the ticket (8), the salt's check (4) and random bytes (4). The random part
// tells apart runs that share a ticket and salt, and so gives them different keys.
Nonce runNonce(const Ticket& ticket, const Salt& salt) {
    static_assert(nonceBytes > ticketBytes + saltCheckBytes,
                  "a nonce holds a ticket, a salt's check and random bytes");
    Nonce nonce;
    std::copy(ticket.begin(), ticket.end(), nonce.begin());
    saltCheck(ticket, salt, nonce.data() + ticketBytes);
    randomBytes(nonce.data() + ticketBytes + saltCheckBytes,
                nonceBytes - ticketBytes - saltCheckBytes);
    return nonce;
}

bool sealedUnderSalt(const Nonce& nonce, const Salt& salt) {
    unsigned char check[saltCheckBytes];
    saltCheck(ticketOf(nonce), salt, check);
    return std::equal(check, check + saltCheckBytes, nonce.begin() + ticketBytes);
}

Ticket ticketOf(const Nonce& nonce) {
    Ticket ticket;
    std::copy_n(nonce.begin(), ticketBytes, ticket.begin());
    return ticket;
}

Bytes challengeDatagram(const Salt& salt, const Ticket& ticket, const Nonce& echo) {
    Bytes out;
    appendHeader(out, Challenge);
    out.insert(out.end(), salt.begin(), salt.end());
    out.insert(out.end(), ticket.begin(), ticket.end());
    out.insert(out.end(), echo.begin(), echo.end());
    return out;
}

Bytes pathDatagram(const PathSection& path) {
    Bytes out{static_cast<unsigned char>((Path >> 8) & 0xFF),
              static_cast<unsigned char>(Path & 0xFF), static_cast<unsigned char>(path.kind)};
    out.insert(out.end(), path.token.begin(), path.token.end());
    return out;
}

std::optional<PathSection> readPathSection(const Bytes& datagram, std::size_t end) {
    // `end` must be exactly 11, so a longer game part is never taken for a path section. Kinds
    // above 2 are refused before the cast, which keeps path.kind a named value.
    if (end != pathBytes || datagram.size() < end || datagram[0] != ((Path >> 8) & 0xFF) ||
        datagram[1] != (Path & 0xFF) || datagram[2] > 2)
        return std::nullopt;
    PathSection path;
    path.kind = static_cast<PathSection::Kind>(datagram[2]);
    std::copy_n(datagram.begin() + 3, tokenBytes, path.token.begin());
    return path;
}

Bytes codeNeededDatagram() {
    Bytes out;
    appendHeader(out, CodeNeeded);
    return out;
}

// The order matters. A challenge fills its whole datagram and is tried before the kinds found at
// the end, since its tail could read as a hello. Sealed comes before Hello for the same reason:
// the last 19 bytes of a sealed datagram lie within its tag. What fits nothing stays None.
CodeSection readCodeSection(const Bytes& in) {
    CodeSection section;
    if (in.size() == challengeBytes && headerAt(in, 0, Challenge)) {
        section.kind = CodeSection::Kind::Challenge;
        std::copy_n(in.begin() + 3, saltBytes, section.salt.begin());
        std::copy_n(in.begin() + 3 + saltBytes, ticketBytes, section.ticket.begin());
        std::copy_n(in.begin() + 3 + saltBytes + ticketBytes, nonceBytes, section.echo.begin());
        return section;
    }
    if (in.size() == codeNeededBytes && headerAt(in, 0, CodeNeeded)) {
        section.kind = CodeSection::Kind::CodeNeeded;
        return section;
    }
    if (in.size() >= sealedBytes && headerAt(in, in.size() - sealedBytes, Sealed)) {
        section.kind = CodeSection::Kind::Sealed;
        section.start = in.size() - sealedBytes;
        std::copy_n(in.begin() + static_cast<long>(section.start) + 3, nonceBytes,
                    section.client.begin());
        for (std::size_t i = 0; i < 8; ++i)
            section.number = (section.number << 8) | in[section.start + 3 + nonceBytes + i];
        return section;
    }
    if (in.size() >= helloBytes && headerAt(in, in.size() - helloBytes, Hello)) {
        section.kind = CodeSection::Kind::Hello;
        section.start = in.size() - helloBytes;
        std::copy_n(in.begin() + static_cast<long>(section.start) + 3, nonceBytes,
                    section.client.begin());
    }
    return section;
}

bool tagHolds(const Bytes& datagram, const CodeSection& section, const Key& key) {
    if (section.kind != CodeSection::Kind::Sealed || datagram.size() < section.start + sealedBytes)
        return false;
    // The tag covers all that precedes it: with 100 game bytes, 100 + 59 - 32 = 127. Numbers are
    // not checked here, so a repeated datagram still passes and the links must drop it.
    const std::size_t covered = section.start + sealedBytes - tagBytes;
    return crypto_auth_hmacsha512256_verify(datagram.data() + covered, datagram.data(), covered,
                                            key.data()) == 0;
}
