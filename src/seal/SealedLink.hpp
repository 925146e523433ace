#pragma once

#include "seal/Seal.hpp"
#include "wire/NetClocks.hpp"
#include "wire/PeerLink.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The links of a server hosting over the internet and of its clients: between the socket and
// the network steps, they seal every datagram that goes out and let through only datagrams
// that prove the code (seal/Seal.hpp), with their code section taken off, so that the steps
// read them as any other. Whatever does not prove it is dropped here: it takes no slot, moves
// no soldier and takes no health, and what it costs is bounded (a few microseconds, a table
// of fixed size).

// Say what came of the code, for the console; empty while nothing did.
class CodeNews {
public:
    // What came of the code since the last take (LinkNews), this link's alone.
    std::vector<LinkNews> take() { return news.take(); }

    // Whether the server answered us in its own words (a salt, or that it needs a code) within
    // `ms` before `now`: then it is there, whatever else the client hears.
    bool serverAnsweredWithin(sf::Int32 now, sf::Int32 ms) const;

protected:
    // For PeerLink::takeNews: what the links under it said, then this one's news.
    void passOn(PeerLink& inner, std::vector<LinkNews>& into) {
        inner.takeNews(into);
        for (const LinkNews& item : news.take())
            into.push_back(item);
    }

    LinkNewsQueue news;
    std::optional<sf::Int32> serverAnsweredAt;
};
// How often each address is let through, within a bounded table that forgets an address once
// its period has passed: `perPeriod` times each `periodMs`, for at most `capacity` addresses
// at once. A new address finds the table full only under a flood; then it takes the place of
// the oldest entry (`evict`) or is turned away. Every call costs the same however many
// addresses came before.
class AddressLimit {
public:
    AddressLimit(std::size_t addresses, sf::Int32 period, int times, bool evictOldest)
        : capacity(addresses), periodMs(period), perPeriod(times), evict(evictOldest) {
        entries.reserve(capacity);
    }

    // Whether `house` (NetAddress::house) may have one more now; counts it when it may.
    bool take(std::uint64_t house, sf::Int32 now);
    // ... the same without counting it.
    bool allows(std::uint64_t house, sf::Int32 now);
    std::size_t size() const { return entries.size(); }

private:
    struct Entry {
        sf::Int32 since = 0; // the start of its period
        int count = 0;
    };
    void age(sf::Int32 now);

    std::size_t capacity;
    sf::Int32 periodMs;
    int perPeriod;
    bool evict;
    std::unordered_map<std::uint64_t, Entry> entries;
    std::deque<std::pair<std::uint64_t, sf::Int32>> order; // (house, since), oldest first
};

// How many asks each house made in the current second, kept in a table of fixed size however
// many houses ask (a count-min sketch under a key of this run, so that nobody can aim their
// addresses at one count): never fewer than the house made, seldom more.
class AskCounts {
public:
    explicit AskCounts(std::uint64_t runKey) : key(runKey) {}

    // Counts one ask of `house` at `now`; how many it made in this second, this one included.
    int ask(std::uint64_t house, sf::Int32 now);

private:
    static constexpr std::size_t rows = 4, width = 16384;
    std::uint64_t key;
    std::optional<sf::Int32> second; // the start of the second counted
    std::array<std::array<std::uint8_t, width>, rows> counts{};
};

// Which datagrams that prove nothing are answered, shared fairly among houses: an address and
// port is offered an answer at its asksFirst-th ask in a second and every asksBetween asks
// after that (a copy that joins asks every 30 ms; an address of a spray from many seldom asks
// twice in a second, and one that asks faster gets no more offers), at most perEndpoint a
// second, its house at most perHouse, and each answer from a bucket that fills with inAll a
// second evenly, so that the budget is never spent in the first moments of a second by
// whoever came first.
class AnswerBudget {
public:
    AnswerBudget(std::uint64_t key, int perSecondInAll, int perEndpoint, int perHouse,
                 std::size_t answeredHouses)
        : asks(key), endpoints(answeredHouses, 1000, perEndpoint, true),
          houses(answeredHouses, 1000, perHouse, true), inAll(perSecondInAll),
          credit(bucketSize * 1000) {}

    // Whether an ask from `from` now is answered; counts it either way.
    bool take(const Endpoint& from, sf::Int32 now);

    static constexpr int asksFirst = 4, asksBetween = 8;
    static constexpr int bucketSize = 2; // answers that may go out at once

private:
    AskCounts asks;
    AddressLimit endpoints, houses;
    int inAll;
    sf::Int32 credit; // in thousandths of an answer
    std::optional<sf::Int32> filledAt;
};

// Which tries to join the host hears of: each address and port once while it keeps trying
// (until it has been silent forgetMs), a new port of an address at most once every everyMs,
// for at most `capacity` addresses at once (more only once some have aged out).
class TryNotices {
public:
    TryNotices(std::size_t addresses, sf::Int32 newPortEvery, sf::Int32 forgetAfter)
        : capacity(addresses), everyMs(newPortEvery), forgetMs(forgetAfter) {
        entries.reserve(capacity);
    }

    // Whether a try from `house` (NetAddress::house) and `port` now is to be said.
    bool say(std::uint64_t house, unsigned short port, sf::Int32 now);
    std::size_t size() const { return entries.size(); }

private:
    struct Entry {
        unsigned short port = 0;
        sf::Int32 saidAt = 0, heardAt = 0;
    };
    void age(sf::Int32 now);

    std::size_t capacity;
    sf::Int32 everyMs, forgetMs;
    std::unordered_map<std::uint64_t, Entry> entries;
    std::deque<std::pair<std::uint64_t, sf::Int32>> order; // (house, heard at), one per entry
};

// How many of the lines that TryNotices lets through the console takes: at most `lines` each
// periodMs; the rest are counted and said in one line once the period is over.
class NoticeLimit {
public:
    NoticeLimit(int most, sf::Int32 period) : lines(most), periodMs(period) {}

    // Whether a line now is said; counted for the summary when not.
    bool admit(sf::Int32 now);
    // How many were held back in a period that is over at `now`, once; nothing otherwise.
    std::optional<int> summary(sf::Int32 now);

private:
    void roll(sf::Int32 now);

    int lines;
    sf::Int32 periodMs;
    std::optional<sf::Int32> since; // the start of the period
    int said = 0, held = 0;
    std::optional<int> due; // held back in the period that just ended
};

class SealedServerLink : public PeerLink, public CodeNews {
public:
    // `stretchedCode`: the code stretched with this run's salt, `runSalt`.
    SealedServerLink(PeerLink& link, NetClocks& clock, const Key& stretchedCode,
                     const Salt& runSalt);

    // `to`: the address the steps know the client by, where its run was first proven; the
    // datagram goes where the run is proven now.
    void sendToPeer(sf::Packet& packet, const Endpoint& to) override;
    bool receiveFromPeer(sf::Packet& packet, Endpoint& from) override;
    void favour(const Endpoint& peer) override;
    void takeNews(std::vector<LinkNews>& into) override { passOn(inner, into); }

    // A datagram that proves nothing gets the salt back (or, a game datagram without any code,
    // a word that a code is needed), so that a client can tell a wrong code from a server
    // that is not there: only to an address and port that keeps asking, at most this often
    // per address and port, per house and in all, and never in more bytes than it came in.
    static constexpr int answersPerSecond = 2;
    static constexpr int answersPerSecondPerHouse = 4;
    static constexpr int answersPerSecondInAll = 32;
    static constexpr int asksBeforeAnswer = AnswerBudget::asksFirst; // in one second
    static constexpr std::size_t answeredAddresses = 1024;
    // The host hears of each player who tries without the code or with a wrong one: a new
    // try from an address at most this often, from at most so many addresses at once; a try
    // silent for noticeForgetMs is over. At most noticeLines of them each noticeForgetMs, and
    // then one line that counts the rest.
    static constexpr sf::Int32 noticeEveryMs = 3000;
    static constexpr sf::Int32 noticeForgetMs = 10000;
    static constexpr std::size_t noticedAddresses = 256;
    static constexpr int noticeLines = 4;
    // A ticket is good in the window of the server's clock it was handed out in and the next;
    // a client run silent this long is forgotten, so by then its ticket is long stale.
    static constexpr sf::Int32 ticketWindowMs = 5000;
    static constexpr sf::Int32 forgetRunMs = 6 * ticketWindowMs;
    static constexpr std::size_t remembered = 64; // client runs at most
    // A run reaches the steps once an address of it has answered a path challenge sealed
    // under its keys (its first datagram may be a copy from elsewhere). Its proven address
    // and port stay while its datagrams come from there (a late copy too: someone on the
    // path may copy them ahead from elsewhere). Another address takes their place once it
    // answered a path challenge and the proven one has brought nothing for pathQuietMs, or
    // once the proven one has been silent for silentPathMs (as long as the steps'
    // silenceMs).
    static constexpr sf::Int32 pathQuietMs = 250;
    static constexpr sf::Int32 silentPathMs = 1500;
    static constexpr sf::Int32 challengeEveryMs = 250; // to each address tried
    static constexpr std::size_t pathsTried = 4;       // addresses a run is challenged at
    static constexpr sf::Uint64 lateCopies = 64;       // numbers back that still show the path

    std::size_t runsKept() const { return runs.size(); }

private:
    using Address = std::pair<NetAddress, unsigned short>;
    struct PathTried {
        Address at{};
        Token token{};
        std::optional<sf::Int32> challengedAt;
        bool answered = false;
    };
    struct ClientRun {
        LinkKeys keys;
        std::optional<Address> name; // where it was first proven: the steps know it by that
        Address at{};                // where it is proven: what the server sends goes there
        sf::Uint64 lastIn = 0;       // the newest number read
        sf::Uint64 out = 0;          // the last number sent
        sf::Int32 lastHeard = 0;
        sf::Int32 startedAt = 0;      // when it was taken
        sf::Int32 heardAtProven = 0;  // the latest datagram of it from `at`
        bool proven = false;          // `at` answered a path challenge (or took over later)
        std::vector<PathTried> tried; // addresses it spoke from that are not proven
    };

    // A datagram that proves nothing, from `from`: answered with `answer`, within the limits.
    void answer(const Endpoint& from, std::size_t received, const Bytes& answer, sf::Int32 now);
    void notice(const Endpoint& from, LinkNews::Kind what, sf::Int32 now);
    bool ticketFresh(const Ticket& ticket, sf::Int32 now) const;
    Bytes challengeAt(sf::Int32 now, const Nonce& echo) const;
    static sf::Uint32 windowAt(sf::Int32 now);
    // A sealed datagram of a run not known here under a ticket that is not fresh.
    void staleRun(const Endpoint& from, const Bytes& datagram, const CodeSection& section,
                  sf::Int32 now);
    // A new datagram of `client` from `at`: where it is heard, challenged, or moved to.
    void followPath(ClientRun& client, const Nonce& nonce, const Address& at, sf::Int32 now);
    PathTried* triedAt(ClientRun& client, const Address& at);
    void challenge(ClientRun& client, const Nonce& nonce, const Address& at, sf::Int32 now);
    // An answer to the path challenge sent to `at`, from there.
    void answered(ClientRun& client, const Address& at, const Token& token, sf::Int32 now);
    void moveTo(ClientRun& client, const Address& at, sf::Int32 now);
    void sendSealed(ClientRun& client, const Nonce& nonce, const Bytes& datagram,
                    const Address& to);
    bool provenAt(const Address& at) const;
    // Room for a new run: silent runs forgotten, else the oldest whose ticket is stale (so
    // that nothing of it is ever taken again); false when every run is fresh.
    bool makeRoom(sf::Int32 now);
    void forget(std::map<Nonce, ClientRun>::iterator run);

    PeerLink& inner;
    NetClocks& clocks;
    Key stretched;
    Salt salt;
    Key ticketSecret;
    std::map<Nonce, ClientRun> runs; // clients that proved the code
    std::map<Address, Nonce> runOf;  // each name, and the run that answers to it
    AnswerBudget answers;
    TryNotices noticed{noticedAddresses, noticeEveryMs, noticeForgetMs};
    NoticeLimit noticeLimit{noticeLines, noticeForgetMs};
};

class SealedClientLink : public PeerLink, public CodeNews {
public:
    // `typed`: the code as parseJoinCode gives it; `serverAt`: where the client sends, for what
    // it says. `stretchPolicy`: std::launch::async stretches the code on a thread beside the
    // frame loop; std::launch::deferred in the frame that finds it asked for (tests, on exact
    // clocks). `stretcher`: stretchCode, or in tests a stand-in that costs nothing.
    using Stretch = bool (*)(const std::string& code, const Salt& salt, Key& stretched);
    SealedClientLink(PeerLink& link, NetClocks& clock, std::string typed, const Endpoint& serverAt,
                     std::launch stretchPolicy = std::launch::async,
                     Stretch stretcher = stretchCode);

    void sendToPeer(sf::Packet& packet, const Endpoint& to) override;
    bool receiveFromPeer(sf::Packet& packet, Endpoint& from) override;
    void takeNews(std::vector<LinkNews>& into) override { passOn(inner, into); }
    std::optional<sf::Int32> answeredAt() const override { return serverAnsweredAt; }

    // Whether datagrams go out sealed (a run under a salt), and whether the server has proved
    // the code to this run.
    bool sealing() const { return run.has_value(); }
    bool proven() const { return run && run->proven; }
    bool stretchingNow() const { return pending.valid(); }

    // A new salt is stretched at most this often, and the server's answers that it could not
    // read us count as a wrong code only this long after we sealed: our unsealed datagrams may
    // still be on the way. A run waiting for the server keeps its ticket (answers under its
    // salt only count as refusals; a stale ticket gets a fresh one sealed). While the server
    // proves the code, answers are not taken at all; after silentServerMs without a proof,
    // they are (a server started again looks like that). Only answers that echo our hello's
    // nonce or our run's are read.
    static constexpr sf::Int32 silentServerMs = 1500; // as long as the steps' silenceMs
    static constexpr sf::Int32 saltEveryMs = 2000;
    static constexpr sf::Int32 answersAfterMs = 1000;
    static constexpr int answersForWrongCode = 2;

private:
    struct Run {
        Salt salt;
        Ticket ticket;
        Nonce nonce;
        LinkKeys keys;
        sf::Uint64 out = 0, lastIn = 0;
        sf::Int32 startedAt = 0;
        bool proven = false;
        int refusals = 0;
    };
    struct Stretched {
        Salt salt;
        Key key;
    };

    void takeChallenge(const CodeSection& challenge, sf::Int32 now);
    void takePath(const PathSection& path, const Endpoint& from, sf::Int32 now);
    void startRun(const Salt& salt, const Ticket& ticket, sf::Int32 now);
    void collectStretch(sf::Int32 now);
    void refused();

    PeerLink& inner;
    NetClocks& clocks;
    std::string code;
    Endpoint server;
    std::launch stretching;
    Stretch stretch;
    Nonce helloNonce;
    std::optional<Run> run;
    std::optional<Stretched> stretched; // the latest salt stretched
    std::future<std::optional<Key>> pending;
    Salt pendingSalt{};
    Ticket pendingTicket{};
    std::optional<sf::Int32> stretchStartedAt;
    std::optional<sf::Int32> lastProofAt;
    // The server's answers read since the queue was last emptied, the latest few.
    static constexpr std::size_t answersKept = 8;
    std::vector<CodeSection> answers;
    std::optional<Salt> provenSalt;    // the latest server run that proved the code
    std::optional<Salt> toldRefusalOf; // the salt whose refusal was said
};

// The link of a client that joins without a code: it passes everything on, and says so once
// when the server answers that it needs the code (while nothing of the server's match came).
class CodelessClientLink : public PeerLink, public CodeNews {
public:
    CodelessClientLink(PeerLink& link, NetClocks& clock, const Endpoint& serverAt)
        : inner(link), clocks(clock), server(serverAt) {}

    void sendToPeer(sf::Packet& packet, const Endpoint& to) override {
        inner.sendToPeer(packet, to);
    }
    bool receiveFromPeer(sf::Packet& packet, Endpoint& from) override;
    void takeNews(std::vector<LinkNews>& into) override { passOn(inner, into); }
    std::optional<sf::Int32> answeredAt() const override { return serverAnsweredAt; }

private:
    PeerLink& inner;
    NetClocks& clocks;
    Endpoint server;
    bool heardMatch = false;
    bool told = false;
};
