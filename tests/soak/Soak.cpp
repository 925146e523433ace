// The soak plays a match the way the frame loop does, without a window or a socket: each
// copy's soldier walks to points and turns to a cursor on a script, fires with the real
// shooting rules, and takes hits on a script (each copy lowers its count of the other's health
// by 50 in the frames its bullets would hit), then the death step runs. The two copies run
// their real network steps (session/Peer.hpp) on their own virtual clocks, frames of about 16.7 ms
// apart, over a SimulatedNetwork with the condition's loss, duplicates, delay and jitter.
// A stray program on the same machine sends the server well-formed and garbled datagrams from
// another port. In the last second of every minute the network is clean.
//
// Checked after every frame, each copy:
//   finite      every position, rotation and direction of the soldiers, marker and bullets;
//   client      once the server has its client, it keeps it while that client talks;
//   requests    every request the server reads is answered at the front of the next datagram
//               it sends, stamped like that datagram, and no datagram carries an unasked reply;
//   clock       at every reply the client applies, its estimate of the server's clock against
//               the server's true clock at that moment (see ClockBounds);
//   bounded     sample tracks, bullet lists and the sockets' queues stay short;
// and at the end of every clean second, each copy's count of the other's health equals the
// other copy's own.
//
// With --network-play both copies also send and read network play's section, and each frame:
//   match       the match number never goes down (and both agree after a clean second);
//   link clock  the estimate of the other copy's clock is off by at most half the round trip
//               of the exchange it rests on (and the whole milliseconds of the readings);
//   smooth      the other soldier, placed every frame, moves no more between two frames than
//               the placement's limit, unless it comes back after a silence longer than the
//               placement extrapolates.
//
// With --sealed both copies play as with --server --internet and --code, behind the join
// code's sealed links, and every second or so a sprayer sends the server a burst of datagrams
// that prove nothing, each from the next of a hundred thousand addresses (hellos, sealed
// datagrams of runs it never knew, game datagrams without a code), and the client a burst as
// if from the server (answers with other salts and the real one, the word that a code is
// needed, sealed datagrams of other runs). Checked on top of the above: the server answers
// the sprayer at most twice its limit in any second (its seconds and ours need not line up),
// keeps no more runs than its bound, and the client never says anything of the code.
#include "Soak.hpp"

#include "SimulatedNetwork.hpp"
#include "VirtualClocks.hpp"
#include "entities/Shooting.hpp"
#include "seal/SealedLink.hpp"
#include "seal/Words.hpp"
#include "session/OtherCopy.hpp"
#include "session/Peer.hpp"
#include "wire/ClockSync.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

namespace {

constexpr std::int64_t frameUs = 16667;
constexpr std::int64_t frameVariationUs = 500; // each frame lasts frameUs ± this
constexpr std::int64_t minuteUs = 60000000;
constexpr std::int64_t cleanUs = 1000000;
constexpr int scriptedHits = 12; // per copy and run: ten kill, the rest find it dead
constexpr std::size_t trackLimit = 2, bulletLimit = 8, inboxLimit = 64, flightLimit = 4096;
// Readings in whole milliseconds: each of the four stamps of a clock exchange may be up to a
// millisecond short, and the round trip is halved in whole milliseconds.
constexpr sf::Int32 wholeMsSlack = 3;

const Endpoint serverAt{sf::IpAddress::LocalHost, 4444};
const Endpoint clientAt{sf::IpAddress::LocalHost, 50123};
const Endpoint strayAt{sf::IpAddress::LocalHost, 40999};
// The sprayer's addresses, 10.0.0.0/8: what goes there ends unread.
constexpr sf::Uint32 sprayBase = 0x0A000000;
constexpr sf::Uint32 sprayAddresses = 100000;
const std::string soakCode = "K7QMX3PA";

// The last second of every minute.
bool cleanSecond(std::int64_t t) {
    return t >= minuteUs - cleanUs && t % minuteUs >= minuteUs - cleanUs;
}

std::string clockText(std::int64_t us) {
    char text[32];
    const std::int64_t ms = us / 1000;
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld",
                  static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}

// Big-endian integers read by offset, apart from the game's readers.
struct Bytes {
    const unsigned char* data;
    std::size_t size;
    bool has(std::size_t at, std::size_t length) const { return at <= size && length <= size - at; }
    sf::Int16 i16(std::size_t at) const {
        return static_cast<sf::Int16>((data[at] << 8) | data[at + 1]);
    }
    sf::Int32 i32(std::size_t at) const {
        return static_cast<sf::Int32>((sf::Uint32(data[at]) << 24) |
                                      (sf::Uint32(data[at + 1]) << 16) |
                                      (sf::Uint32(data[at + 2]) << 8) | sf::Uint32(data[at + 3]));
    }
};

Bytes bytesOf(const sf::Packet& packet) {
    return {static_cast<const unsigned char*>(packet.getData()), packet.getDataSize()};
}

// The request at the end of a client's datagram: soldier, bullets, then code 3 and its time.
std::optional<sf::Int32> requestIn(const Bytes& in) {
    if (!in.has(0, 18) || in.i16(0) != 1)
        return std::nullopt;
    std::size_t at = 18;
    if (!in.has(at, 6) || in.i16(at) != 2)
        return std::nullopt;
    const std::int64_t records = std::int64_t(in.i32(at + 2)) * 12;
    if (records < 0 || !in.has(at + 6, static_cast<std::size_t>(records)))
        return std::nullopt;
    at += 6 + static_cast<std::size_t>(records);
    if (!in.has(at, 6) || in.i16(at) != 3)
        return std::nullopt;
    return in.i32(at + 2);
}

bool finite(sf::Vector2f v) {
    return std::isfinite(v.x) && std::isfinite(v.y);
}

// Where a scripted soldier walks and what its player does with the mouse.
class Script {
public:
    explicit Script(std::uint64_t seed) : rng(seed) {}

    FrameInput next(std::int64_t now, sf::Vector2f at) {
        if (now >= nextChange) {
            std::uniform_real_distribution<float> field(40, 460), window(0, 500);
            std::uniform_real_distribution<double> chance(0, 1);
            target = {field(rng), field(rng)};
            const double where = chance(rng);
            cursor = where < 0.9    ? sf::Vector2f(window(rng), window(rng))
                     : where < 0.95 ? sf::Vector2f(-20, window(rng)) // beside the window
                                    : sf::Vector2f(window(rng), 520);
            button = chance(rng) < 0.3;
            nextChange = now + std::uniform_int_distribution<std::int64_t>(300000, 3000000)(rng);
        }
        FrameInput input;
        input.mouse = cursor;
        input.leftButton = button;
        input.left = at.x > target.x + 5;
        input.right = at.x < target.x - 5;
        input.up = at.y > target.y + 5;
        input.down = at.y < target.y - 5;
        input.fieldSize = {500, 500};
        return input;
    }

    std::mt19937_64 rng;

private:
    sf::Vector2f target{250, 250}, cursor{250, 250};
    bool button = false;
    std::int64_t nextChange = 0;
};

// How far the client's estimate may be from the server's true clock at the reply that set it.
//
// The estimate is the reply's server stamp plus the request's whole age plus half of it again
// (offset + now + halfAge), so it leads the true clock by the time from the request's stamp to
// the reply's plus half the round trip: about two one-way delays on a symmetric link, not
// zero. That time is made of: the request's way over the link U, its wait in the server's
// socket for a frame to read it Wu (longer behind a burst: a frame reads one), the wait for
// the server's next send (0 to S + F, a send interval and a frame); then the reply's way V and
// its wait in the client's socket Wd. So, in ms:
//   error = 1.5 (U + Wu + send wait) + 0.5 (V + Wd)
// with U and V each within delay +- jitter (0 when sent in a clean second once what was sent
// before it has arrived and been read; anything from 0 to the most before that), and Wu, Wd
// as measured on the simulated sockets; 4 ms more either way for the clocks' whole
// milliseconds. The written bound, |error| <= J + S + 2 F, is what an estimate centred on the
// true clock would keep; the game's estimate keeps it only where the delay is about nothing
// (clean). --strict-clock checks that one instead.
struct ClockBounds {
    // One exchange: when the request and the reply were sent, and how long each waited to be
    // read, in microseconds.
    struct Exchange {
        std::int64_t up, down, upWait, downWait;
    };

    ClockBounds(const Condition& c, bool strictly) : condition(c), strict(strictly) {
        written = static_cast<sf::Int32>(std::ceil(c.jitterMs + S + 2 * F));
    }
    // The shortest and longest way, in ms, of a datagram sent at virtual time t.
    std::pair<double, double> tripAt(std::int64_t t) const {
        const double most = condition.delayMs + condition.jitterMs;
        if (!cleanSecond(t))
            return {condition.delayMs - condition.jitterMs, most};
        return {0, t % minuteUs >= minuteUs - cleanUs + settleUs ? 0 : most};
    }
    // Likewise for a datagram stamped in whole milliseconds: sent at t or up to 1 ms after.
    std::pair<double, double> trip(std::int64_t t) const {
        const auto [earlyMin, earlyMax] = tripAt(t);
        const auto [lateMin, lateMax] = tripAt(t + 999);
        return {std::min(earlyMin, lateMin), std::max(earlyMax, lateMax)};
    }
    std::pair<sf::Int32, sf::Int32> range(const Exchange& e) const {
        const auto [upMin, upMax] = trip(e.up);
        const auto [downMin, downMax] = trip(e.down);
        const double upWait = static_cast<double>(e.upWait) / 1000.0,
                     downWait = static_cast<double>(e.downWait) / 1000.0;
        return {static_cast<sf::Int32>(
                    std::floor(1.5 * (upMin + upWait) + 0.5 * (downMin + downWait))) -
                    wholeMs,
                static_cast<sf::Int32>(
                    std::ceil(1.5 * (upMax + upWait + S + F) + 0.5 * (downMax + downWait))) +
                    wholeMs};
    }
    bool holds(sf::Int32 error, const Exchange& e) const {
        const auto [lower, upper] = range(e);
        return strict ? std::abs(error) <= written : error >= lower && error <= upper;
    }
    std::string text(const Exchange& e) const {
        const auto [lower, upper] = range(e);
        return strict
                   ? "within " + std::to_string(written) + " ms"
                   : "between " + std::to_string(lower) + " and " + std::to_string(upper) + " ms";
    }

    static constexpr std::int64_t settleUs = 500000; // the impaired link's stragglers arrive
    // Four readings in whole milliseconds (the stamps, now, the true clock), one of them
    // counted one and a half times, and the halved age's truncation: under 4 ms.
    static constexpr sf::Int32 wholeMs = 4;
    static constexpr double F = (frameUs + frameVariationUs) / 1000.0;
    static constexpr double S = sendIntervalMs;
    const Condition& condition;
    bool strict;
    sf::Int32 written;
};

// One copy of the game: what its frame loop keeps, minus the window.
struct Copy {
    // When a copy starts (up to 2 s after the soak) and the seed of its script, drawn in this
    // order so that a seed replays the same run whatever the compiler.
    struct Start {
        explicit Start(std::mt19937_64& rng)
            : at(std::uniform_int_distribution<std::int64_t>(0, 2000000)(rng)), seed(rng()) {}
        std::int64_t at;
        std::uint64_t seed;
    };

    Copy(bool server, SimulatedNetwork& network, const std::int64_t& now, Start start)
        : isServer(server), clocks(now, start.at),
          link(network, isServer ? serverAt : clientAt,
               isServer ? PeerFilter{sf::IpAddress::Any, 0}
                        : PeerFilter{serverAt.address, serverAt.port}),
          script(start.seed), nextFrame(start.at) {
        player1.sprite.setPosition(250, 250);
        player1.placed = true;
    }

    // Behind the join code's links (--sealed): the server's stretched with a salt of its
    // own, the client's stretching in the frame that takes the salt.
    void seal(const Salt& salt, const Key& stretched) {
        if (isServer)
            sealedServer.emplace(link, clocks, stretched, salt);
        else
            sealedClient.emplace(link, clocks, soakCode, serverAt, std::launch::deferred);
    }
    PeerLink& outer() {
        if (sealedServer)
            return *sealedServer;
        if (sealedClient)
            return *sealedClient;
        return link;
    }
    Field field() { return {player1, player2, bullet2, bullet2Visible, bullets}; }
    const char* name() const { return isServer ? "server" : "client"; }

    bool isServer;
    Player player1, player2;
    Bullet bullet1, bullet2;
    bool bullet2Visible = false;
    std::vector<Bullet> bullets;
    int framesSinceShot = 0;
    VirtualClocks clocks;
    SimulatedLink link;
    std::optional<SealedServerLink> sealedServer;
    std::optional<SealedClientLink> sealedClient;
    std::optional<Peer> peer; // made once the soak's watch stands between it and the link
    Script script;
    std::vector<std::int64_t> hits; // virtual times of the scripted hits, in order
    std::size_t nextHit = 0;
    int hitsTaken = 0;
    std::int64_t nextFrame;
    std::int64_t frame = 0;
    // Network play, as last checked: the match number, and where the other soldier was drawn.
    sf::Int32 match = 0;
    std::optional<sf::Vector2f> otherDrawn;
    std::int64_t lastFrameAt = 0;
    std::int64_t lastHeardAt = 0, heardBefore = 0; // virtual times the peer was last heard

    Session& session() { return peer->session; }
};

// The server's link, watched: which requests it reads, and what it answers.
class ServerWatch : public PeerLink {
public:
    // `inner`: the socket, or the sealed link over it; `socket`: the socket itself.
    ServerWatch(PeerLink& under, SimulatedLink& own, SoakReport& into,
                const std::int64_t& virtualNow)
        : inner(under), socket(own), report(into), now(virtualNow) {}

    void sendToPeer(sf::Packet& packet, const Endpoint& to) override {
        const Bytes out = bytesOf(packet);
        const bool reply = out.has(0, 10) && out.i16(0) == 3;
        const bool stampedLikeIt = out.has(10, 6) && out.i32(6) == out.i32(12);
        if (to != clientAt) {
            fail("the server sent to port " + std::to_string(to.port) + ", not its client's");
        } else if (reply && lateRequest && out.i32(2) == *lateRequest && stampedLikeIt) {
            // A late copy of a request, read as the desktop rules read any request, in place of
            // whatever it displaced: the clock check leaves its reply alone.
            lateAnswered.insert({*lateRequest, out.i32(6)});
        } else if (expected && !(reply && out.i32(2) == *expected && stampedLikeIt)) {
            // Around a stall a datagram off the client's track, with its request, is not read.
            if (!aroundStall)
                fail("the request stamped " + std::to_string(*expected) +
                     " was not answered at the front of the next datagram sent");
        } else if (!expected && reply) {
            fail("the server answered a request it had not read (client time " +
                 std::to_string(out.i32(2)) + ")");
        } else if (expected) {
            ++report.requestsAnswered;
            // How long the request answered here waited to be read, for the clock check.
            if (answeredWaits.size() > 64)
                answeredWaits.erase(answeredWaits.begin());
            answeredWaits[{*expected, out.i32(6)}] = expectedWait;
        }
        expected.reset();
        lateRequest.reset();
        inner.sendToPeer(packet, to);
    }

    bool receiveFromPeer(sf::Packet& packet, Endpoint& from) override {
        if (!inner.receiveFromPeer(packet, from))
            return false;
        if (from == clientAt) {
            heardClient = true;
            const auto request = requestIn(bytesOf(packet));
            if (request && socket.lastLate) {
                lateRequest = request; // answered or not, as its stamp says
            } else if (request) {
                expected = request;
                expectedWait = now - socket.lastArrival;
                ++report.requestsDelivered;
            }
        }
        return true;
    }

    std::optional<sf::Int32> expected; // client time of a request read and not yet answered
    std::int64_t expectedWait = 0;     // how long it waited in the socket, microseconds
    // By (client time, server time) of the replies sent: how long their request waited.
    std::map<std::pair<sf::Int32, sf::Int32>, std::int64_t> answeredWaits;
    std::optional<sf::Int32> lateRequest; // client time of a late copy of a request, read
    std::set<std::pair<sf::Int32, sf::Int32>> lateAnswered; // replies to late copies
    bool heardClient = false;                               // in this frame
    bool aroundStall = false; // set by the soak while a stall and its aftermath last
    std::string failure;

private:
    void fail(const std::string& what) {
        if (failure.empty())
            failure = what;
    }
    PeerLink& inner;
    SimulatedLink& socket;
    SoakReport& report;
    const std::int64_t& now;
};

// The client's link, watched for the replies it reads.
class ClientWatch : public PeerLink {
public:
    ClientWatch(PeerLink& under, SimulatedLink& own, const std::int64_t& virtualNow)
        : inner(under), socket(own), now(virtualNow) {}
    void sendToPeer(sf::Packet& packet, const Endpoint& to) override {
        inner.sendToPeer(packet, to);
    }
    bool receiveFromPeer(sf::Packet& packet, Endpoint& from) override {
        if (!inner.receiveFromPeer(packet, from))
            return false;
        heardServer = true;
        const Bytes in = bytesOf(packet);
        // A late copy of a reply, when the stamp rule lets it through, is read as the desktop
        // rules read any reply; the clock check holds only the timely ones to its bounds.
        if (in.has(0, 10) && in.i16(0) == 3 && !socket.lastLate) {
            readReply = true;
            requestTime = in.i32(2);
            replyTime = in.i32(6);
            replyWait = now - socket.lastArrival;
        }
        return true;
    }
    bool readReply = false;                   // in this frame
    bool heardServer = false;                 // in this frame
    sf::Int32 requestTime = 0, replyTime = 0; // the latest reply's stamps
    std::int64_t replyWait = 0;               // and how long it waited in the socket
private:
    PeerLink& inner;
    SimulatedLink& socket;
    const std::int64_t& now;
};

class Soak {
public:
    explicit Soak(const SoakOptions& given)
        : options(given), rng(options.seed), network(options.condition, rng, now, cleanSecond),
          server(true, network, now, Copy::Start(rng)),
          client(false, network, now, Copy::Start(rng)),
          serverWatch(sealed(server).outer(), server.link, report, now),
          clientWatch(sealed(client).outer(), client.link, now),
          clock(options.condition, options.strictClock) {
        end = static_cast<std::int64_t>(options.hours * 3600e6);
        if (options.sealed)
            network.sink = [this](const Endpoint& from, const Endpoint& to) {
                return sprayedAt(from, to);
            };
        const Play play = options.networkPlay ? Play::Network : Play::Desktop;
        server.peer.emplace(Role::Server, play, serverWatch, server.clocks);
        client.peer.emplace(Role::Client, play, clientWatch, client.clocks, serverAt);
        scheduleHits(server);
        scheduleHits(client);
        report.clockWrittenBound = clock.written;
        std::tie(report.clockLower, report.clockUpper) = clock.range({0, 0, 0, 0});
    }

    SoakReport run() {
        std::int64_t nextCheck = minuteUs;
        std::int64_t nextStray = -1;
        std::int64_t nextStall = minuteUs / 2; // then once a minute
        std::int64_t nextLate = 15000000;
        std::int64_t nextSpray = options.sealed ? 3000000 : end;
        while (report.passed) {
            const std::int64_t nextStep =
                std::min({server.nextFrame, client.nextFrame, nextCheck,
                          nextStray >= 0 ? nextStray : end, nextStall, nextLate, nextSpray});
            if (nextStep >= end)
                break;
            now = nextStep;
            if (now == nextCheck) {
                checkHealthCounts();
                nextCheck += minuteUs;
                continue;
            }
            network.deliverDue();
            if (now == nextStall) {
                startStall();
                nextStall = (now / minuteUs + 1) * minuteUs +
                            std::uniform_int_distribution<std::int64_t>(2000000, 20000000)(rng);
                continue;
            }
            if (now == nextLate) {
                sendLateAndForged();
                nextLate =
                    now + std::uniform_int_distribution<std::int64_t>(10000000, 20000000)(rng);
                continue;
            }
            if (now == nextSpray) {
                spray();
                nextSpray = now + std::uniform_int_distribution<std::int64_t>(500000, 1500000)(rng);
                continue;
            }
            if (now == nextStray) {
                sendStray();
                nextStray = now + std::uniform_int_distribution<std::int64_t>(200000, 1200000)(rng);
                continue;
            }
            Copy& copy = server.nextFrame <= client.nextFrame ? server : client;
            runFrame(copy);
            if (nextStray < 0 && server.session().other.hasPeer())
                nextStray = now + 5000000; // once the server has its client
        }
        report.virtualHours = static_cast<double>(std::min(now, end)) / 3600e6;
        report.serverFrames = server.frame;
        report.clientFrames = client.frame;
        report.datagramsSent = network.sent;
        report.lost = network.lost;
        report.duplicated = network.duplicated;
        report.lateDatagrams = network.late;
        report.serverHits = server.hitsTaken;
        report.clientHits = client.hitsTaken;
        return report;
    }

private:
    Copy& sealed(Copy& copy) {
        if (options.sealed) {
            if (!stretchedCode) {
                randomBytes(salt.data(), salt.size());
                Key key{};
                stretchCode(soakCode, salt, key); // a wrong key shows: the copies never meet
                stretchedCode = key;
            }
            copy.seal(salt, *stretchedCode);
        }
        return copy;
    }

    // A burst at each copy of what proves nothing (--sealed).
    void spray() {
        if (stall)
            return; // a stalled copy's socket is full enough
        sf::Packet soldier;
        soldier << sf::Int16(1) << 13.f << 13.f << 0.f << sf::Int32(0) << sf::Int16(2)
                << sf::Int32(0);
        const Bytes game = bytesOf(soldier);
        for (int i = 0; i < 40; ++i, ++sprayNext) { // with the match, within a queue's bound
            const Endpoint from{sf::IpAddress(sprayBase + sprayNext % sprayAddresses),
                                static_cast<unsigned short>(1024 + sprayNext % 60000)};
            ::Bytes datagram(game.data, game.data + game.size);
            Nonce nonce;
            randomBytes(nonce.data(), nonce.size());
            if (i % 3 == 0)
                appendHello(datagram, nonce);
            else if (i % 3 == 1)
                appendSealed(datagram, nonce, 1, Key{});
            send(datagram, from, serverAt);
        }
        for (int i = 0; i < 8; ++i) {
            Salt other;
            Ticket ticket;
            randomBytes(other.data(), other.size());
            randomBytes(ticket.data(), ticket.size());
            Nonce nonce;
            randomBytes(nonce.data(), nonce.size());
            ::Bytes sealedOther(game.data, game.data + game.size);
            appendSealed(sealedOther, nonce, 1, Key{});
            const ::Bytes kinds[] = {challengeDatagram(other, ticket, nonce),
                                     challengeDatagram(salt, ticket, nonce), codeNeededDatagram(),
                                     sealedOther};
            send(kinds[i % 4], serverAt, clientAt);
        }
    }

    void send(const ::Bytes& bytes, const Endpoint& from, const Endpoint& to) {
        sf::Packet packet;
        packet.append(bytes.data(), bytes.size());
        network.send(packet, from, to);
        ++report.sprayed;
    }

    // The network's sink: what goes to the sprayer's addresses ends there, counted, and so do
    // the server's answers to the stray program (the word that a code is needed).
    bool sprayedAt(const Endpoint& from, const Endpoint& to) {
        if (to == strayAt)
            return true;
        if ((to.address.ipv4().toInteger() >> 24) != (sprayBase >> 24))
            return false;
        if (from == serverAt) {
            ++report.sprayAnswers;
            answerTimes.push_back(now);
            while (answerTimes.front() <= now - 1000000)
                answerTimes.pop_front();
            report.mostAnswersInASecond =
                std::max(report.mostAnswersInASecond, static_cast<int>(answerTimes.size()));
        }
        return true;
    }

    void checkSealed(Copy& copy) {
        if (report.mostAnswersInASecond > 2 * SealedServerLink::answersPerSecondInAll)
            return fail(&copy, "the server answered the sprayer " +
                                   std::to_string(report.mostAnswersInASecond) +
                                   " times within a second");
        if (copy.sealedServer && copy.sealedServer->runsKept() > SealedServerLink::remembered)
            return fail(&copy, "the server keeps " + std::to_string(copy.sealedServer->runsKept()) +
                                   " client runs");
    }

    void scheduleHits(Copy& copy) {
        std::uniform_int_distribution<std::int64_t> when(10000000,
                                                         std::max<std::int64_t>(end, 10000001));
        std::uniform_real_distribution<double> chance(0, 1);
        while (copy.hits.size() < scriptedHits) {
            const std::int64_t t = when(copy.script.rng);
            if (cleanSecond(t))
                continue;
            copy.hits.push_back(t);
            if (chance(copy.script.rng) < 0.3 && !cleanSecond(t + frameUs))
                copy.hits.push_back(t + frameUs); // a bullet that overlaps two frames running
        }
        std::sort(copy.hits.begin(), copy.hits.end());
    }

    void runFrame(Copy& copy) {
        ++copy.frame;
        const FrameInput input = copy.script.next(now, copy.player1.getPosition());
        copy.player1.update(input);
        if (copy.isServer) {
            serverWatch.heardClient = false;
            serverWatch.aroundStall = now < clocksSettleAt;
            copy.peer->beforeShooting(copy.field());
            if (serverWatch.heardClient) {
                lastHeardClientMs = copy.clocks.gameMilliseconds();
                copy.heardBefore = copy.lastHeardAt;
                copy.lastHeardAt = now;
            }
        } else {
            clientWatch.readReply = false;
            clientWatch.heardServer = false;
            copy.peer->beforeShooting(copy.field());
            if (clientWatch.heardServer) {
                copy.heardBefore = copy.lastHeardAt;
                copy.lastHeardAt = now;
            }
        }
        const bool fired = shoot(copy.framesSinceShot, copy.player1, copy.player2, copy.bullet1,
                                 copy.bullets, input)
                               .fired;
        noteBulletsMoved(copy.session(), copy.clocks.gameMilliseconds());
        for (; copy.nextHit < copy.hits.size() && copy.hits[copy.nextHit] <= now; ++copy.nextHit)
            if (!copy.player2.dead) {
                copy.player2.health -= hitDamage;
                ++copy.hitsTaken;
            }
        copy.peer->afterShooting(copy.field(), fired);
        copy.peer->beforeDrawing(copy.field());
        // What the console would say: of the join code, a client behind its link says nothing.
        for (const PeerEvent& event : copy.peer->takeEvents())
            if (options.sealed && !copy.isServer && event.kind == PeerEvent::Kind::Link)
                fail(&copy, "the client said: " + codeNewsLine(event.news));
        recordDeath(copy.player1);
        recordDeath(copy.player2);
        check(copy);
        copy.nextFrame += frameUs + std::uniform_int_distribution<std::int64_t>(
                                        -frameVariationUs, frameVariationUs)(rng);
    }

    void check(Copy& copy) {
        if (!serverWatch.failure.empty())
            return fail(&copy, serverWatch.failure);
        const Player* soldiers[] = {&copy.player1, &copy.player2};
        for (const Player* soldier : soldiers)
            if (!finite(soldier->getPosition()) || !std::isfinite(soldier->sprite.getRotation()) ||
                !finite(soldier->aimDirection))
                return fail(&copy, "a soldier is not at a finite place or turn");
        if (!finite(copy.bullet2.getPosition()) ||
            !std::isfinite(copy.bullet2.sprite.getRotation()))
            return fail(&copy, "the marker is not at a finite place or turn");
        for (const Bullet& bullet : copy.bullets)
            if (!finite(bullet.getPosition()) || !finite(bullet.displacement))
                return fail(&copy, "a bullet is not at a finite place or speed");

        const Connection& other = copy.session().other;
        if (copy.isServer && other.hasPeer() && other.peer() != clientAt && lastHeardClientMs &&
            copy.clocks.gameMilliseconds() - *lastHeardClientMs < silenceMs)
            return fail(&copy, "the server took port " + std::to_string(other.peer().port) +
                                   " for its client while its client talked");

        if (!copy.isServer && clientWatch.readReply && now >= clocksSettleAt &&
            !serverWatch.lateAnswered.count({clientWatch.requestTime, clientWatch.replyTime})) {
            ++report.repliesApplied;
            const sf::Int32 error =
                copy.session().other.serverTimeforClient - server.clocks.gameMillisecondsAt(now);
            if (report.repliesApplied == 1)
                report.clockErrorMin = report.clockErrorMax = error;
            report.clockErrorMin = std::min(report.clockErrorMin, error);
            report.clockErrorMax = std::max(report.clockErrorMax, error);
            if (std::abs(error) <= clock.written)
                ++report.repliesWithinWrittenBound;
            const auto waited =
                serverWatch.answeredWaits.find({clientWatch.requestTime, clientWatch.replyTime});
            if (waited == serverWatch.answeredWaits.end())
                return fail(&copy, "the client read a reply the server never sent");
            const ClockBounds::Exchange exchange{copy.clocks.virtualTimeOf(clientWatch.requestTime),
                                                 server.clocks.virtualTimeOf(clientWatch.replyTime),
                                                 waited->second, clientWatch.replyWait};
            const auto [lower, upper] = clock.range(exchange);
            report.clockMarginBelow = std::min(report.clockMarginBelow, error - lower);
            report.clockMarginAbove = std::min(report.clockMarginAbove, upper - error);
            if (!copy.session().other.clockSynchronised || !clock.holds(error, exchange))
                return fail(&copy, "the client's clock estimate " +
                                       std::to_string(copy.session().other.serverTimeforClient) +
                                       " minus the server's clock is " + std::to_string(error) +
                                       " ms, not " + clock.text(exchange));
        }

        const Session& c = copy.session();
        if (c.last2Positions.size() > trackLimit || c.timeValues.size() > trackLimit ||
            c.last2BulletPos.size() > trackLimit || c.timeValuesforBullet.size() > trackLimit)
            return fail(&copy, "a sample track keeps more than two samples");
        if (copy.bullets.size() > bulletLimit)
            return fail(&copy, std::to_string(copy.bullets.size()) + " bullets in flight");
        if (options.networkPlay)
            checkNetworkPlay(copy);
        if (options.sealed)
            checkSealed(copy);
        checkStall();
        if (!report.passed || stall)
            return; // a stalled copy's socket fills up
        const std::size_t inbox = network.largestInbox();
        report.largestInbox = std::max(report.largestInbox, inbox);
        if (inbox > inboxLimit || network.inFlight() > flightLimit)
            return fail(&copy, std::to_string(inbox) + " datagrams wait in a socket's queue, " +
                                   std::to_string(network.inFlight()) + " in flight");
    }

    void checkNetworkPlay(Copy& copy) {
        Session& session = copy.session();
        if (wrappingDifference(session.match, copy.match) < 0)
            return fail(&copy, "the match number went back from " + std::to_string(copy.match) +
                                   " to " + std::to_string(session.match));
        copy.match = session.match;

        Copy& peer = copy.isServer ? client : server;
        if (session.other.clock.known() && now >= clocksSettleAt) {
            const sf::Int32 truth =
                peer.clocks.gameMillisecondsAt(now) - copy.clocks.gameMillisecondsAt(now);
            const sf::Int32 error = session.other.clock.offset() - truth;
            report.linkClockErrorMax = std::max(report.linkClockErrorMax, std::abs(error));
            if (std::abs(error) > session.other.clock.roundTrip() / 2 + wholeMsSlack)
                return fail(&copy, "the estimate of the other copy's clock is off by " +
                                       std::to_string(error) + " ms, with a round trip of " +
                                       std::to_string(session.other.clock.roundTrip()) + " ms");
        }

        const bool everyFrame = placesEveryFrame(session) && copy.player2.placed;
        const sf::Vector2f drawn = copy.player2.getPosition();
        const bool afterSilence =
            copy.lastHeardAt == now &&
            now - copy.heardBefore > Placement::maxExtrapolationMs * std::int64_t(1000);
        if (everyFrame && copy.otherDrawn && !afterSilence && now >= stallSettledAt) {
            const sf::Vector2f move = drawn - *copy.otherDrawn;
            const float length = std::hypot(move.x, move.y);
            const float frameMs = static_cast<float>(now - copy.lastFrameAt) / 1000.0f;
            report.largestOtherMove = std::max(report.largestOtherMove, length);
            if (length > Placement::maxMovePxPerMs * (frameMs + 1) + 0.5f)
                return fail(&copy, "the other soldier moved " + std::to_string(length) +
                                       " px between two frames");
        }
        copy.otherDrawn = everyFrame ? std::optional(drawn) : std::nullopt;
        copy.lastFrameAt = now;
    }

    void checkHealthCounts() {
        ++report.cleanSecondsChecked;
        if (options.networkPlay && server.session().match != client.session().match)
            return fail(nullptr, "after a clean second the match numbers disagree: " +
                                     std::to_string(server.session().match) + " and " +
                                     std::to_string(client.session().match));
        if (server.player2.health != client.player1.health ||
            client.player2.health != server.player1.health) {
            std::ostringstream what;
            what << "after a clean second the counts disagree: the server counts the client's "
                    "soldier at "
                 << server.player2.health << ", the client its own at " << client.player1.health
                 << "; the client counts the server's at " << client.player2.health
                 << ", the server its own at " << server.player1.health;
            fail(nullptr, what.str());
        }
        if (server.player2.dead != client.player1.dead ||
            client.player2.dead != server.player1.dead)
            fail(nullptr, "after a clean second one copy has a soldier fallen that the other "
                          "has standing");
    }

    // A copy stalls: its process stopped for 3 or 12 s, or (across a network, where the copies
    // have machines of their own) its machine asleep for 10 s, its clocks standing still and
    // nothing reaching it.
    void startStall() {
        const int kind = std::uniform_int_distribution<int>(0, options.networkPlay ? 5 : 3)(rng);
        Copy& copy = kind % 2 == 0 ? server : client;
        const bool asleep = kind >= 4;
        const std::int64_t us = asleep ? 10000000 : kind < 2 ? 3000000 : 12000000;
        copy.nextFrame = std::max(copy.nextFrame, now + us);
        if (asleep) {
            copy.clocks.sleep(us);
            network.sleep(copy.isServer ? serverAt : clientAt, now + us);
        }
        // A clock request read before the stall is answered after it, and a machine that
        // slept jumps its clock: the estimates are held to their bounds again once they have
        // learnt afresh (a backlog read one datagram a frame included).
        clocksSettleAt = now + us + 15000000;
        stall = Stall{&copy, now + us, std::nullopt, false, false};
        stallSettledAt = now + us + 15000000;
        ++report.stalls;
    }

    // Once datagrams flow to the stalled copy again (across a network, at once: it reads all
    // that waits; on one desktop, once it has read its backlog one a frame), each window must
    // draw the other soldier where it is within a second.
    void checkStall() {
        if (!stall || now < stall->end)
            return;
        const Endpoint at = stall->copy->isServer ? serverAt : clientAt;
        if (!stall->resumed) {
            if (!options.networkPlay && network.inbox(at).size() > 4)
                return;
            stall->resumed = now;
        }
        stall->serverSees = stall->serverSees || drawsWhereItIs(server, client);
        stall->clientSees = stall->clientSees || drawsWhereItIs(client, server);
        if (stall->serverSees && stall->clientSees) {
            stall.reset();
            return;
        }
        if (now > *stall->resumed + 1000000)
            fail(stall->copy, std::string("after this copy stalled, the ") +
                                  (stall->serverSees ? "client" : "server") +
                                  " did not draw the other soldier where it is within a second "
                                  "of traffic resuming");
    }

    // Whether `viewer` draws the other copy's soldier near where that copy has it: within its
    // walk over the one-way delay, a send and a few frames. A fallen soldier is drawn nowhere.
    bool drawsWhereItIs(const Copy& viewer, const Copy& other) const {
        if (viewer.player2.health <= 0 || other.player1.health <= 0)
            return true;
        if (!viewer.player2.placed)
            return false;
        const sf::Vector2f gap = viewer.player2.getPosition() - other.player1.getPosition();
        const double walkPxPerMs = 5 * std::sqrt(2.0) * 60 / 1000;
        const double bound =
            walkPxPerMs * (options.condition.delayMs + options.condition.jitterMs + 100) + 20;
        return static_cast<double>(std::hypot(gap.x, gap.y)) <= bound;
    }

    // A datagram sent again 1.2 s late, to either copy, and a forged one to the client from the
    // server's address and port, its stamp ten minutes off, that would fell our soldier.
    void sendLateAndForged() {
        if (now % minuteUs >= minuteUs - 5000000 || stall)
            return; // leave the clean second to what it checks
        const bool toServer = std::uniform_int_distribution<int>(0, 1)(rng) == 0;
        network.sendLate(toServer ? serverAt : clientAt, 1200000);
        if (client.session().other.state() == PeerState::None)
            return;
        const sf::Int32 off = std::uniform_int_distribution<int>(0, 1)(rng) == 0 ? 600000 : -600000;
        const sf::Int32 stamp = wrappingSum(server.clocks.gameMillisecondsAt(now), off);
        sf::Packet forged;
        writeServerSoldier(forged, stamp, {13, 13}, 0, 0);
        if (options.networkPlay)
            writeNetPlay(forged, {server.session().match, stamp, 0, -1});
        network.send(forged, serverAt, clientAt);
        ++report.forgedDatagrams;
    }

    // Another program on the machine: half a well-formed client soldier that would drop our
    // soldier to 0, half noise. Only noise while a stall lasts: a client silent for 1.5 s
    // gives its place to whoever sends soldiers next, by the rules.
    void sendStray() {
        ++report.strayDatagrams;
        sf::Packet packet;
        if (std::uniform_int_distribution<int>(0, 1)(rng) == 0 && !stall) {
            packet << sf::Int16(1) << 13.f << 13.f << 0.f << sf::Int32(0) << sf::Int16(2)
                   << sf::Int32(0);
        } else {
            const int length = std::uniform_int_distribution<int>(0, 40)(rng);
            for (int i = 0; i < length; ++i)
                packet << static_cast<sf::Uint8>(rng());
        }
        network.send(packet, strayAt, serverAt);
    }

    void fail(const Copy* copy, const std::string& what) {
        if (!report.passed)
            return;
        report.passed = false;
        std::ostringstream where;
        if (copy)
            where << copy->name() << " frame " << copy->frame;
        else
            where << "end of the clean second";
        where << " at " << clockText(now) << " of virtual time, condition "
              << options.condition.name << ", seed " << options.seed << ": " << what;
        report.failure = where.str();
    }

    const SoakOptions& options;
    std::int64_t now = 0;
    std::int64_t end = 0;
    std::mt19937_64 rng;
    SimulatedNetwork network;
    // --sealed: the server's salt and the code stretched with it, made as the first copy is
    // sealed (before the members below).
    Salt salt{};
    std::optional<Key> stretchedCode;
    Copy server, client;
    ServerWatch serverWatch;
    ClientWatch clientWatch;
    std::optional<sf::Int32> lastHeardClientMs; // server's game clock at its latest read
    struct Stall {
        Copy* copy;
        std::int64_t end;                    // virtual time it runs again
        std::optional<std::int64_t> resumed; // datagrams flow to it again
        bool serverSees, clientSees;         // each window has drawn the other where it is
    };
    std::optional<Stall> stall;
    std::int64_t clocksSettleAt = 0; // after a stall, the clock estimates are not held to bounds
    std::int64_t stallSettledAt = 0; // nor the other soldier's moves, after a stall
    ClockBounds clock;
    SoakReport report;
    // --sealed: the sprayer's next address; when the server's answers to it went out in the
    // last second.
    sf::Uint32 sprayNext = 0;
    std::deque<std::int64_t> answerTimes;
};

} // namespace

SoakReport runSoak(const SoakOptions& options) {
    return Soak(options).run();
}
