/*
 * Checks, without a network, how a game asks the home router to forward its UDP port and what it
 * tells the player about it. Most tests are tables: a row is fed to one function of the port
 * mapping code and the result is compared with an expected kind, number or exact sentence. The
 * NAT-PMP tests work on raw bytes. The UPnP tests run mapOverUpnp against a fake router that keeps
 * its own table of forwards, and compare the calls it received and the Holdings ledger left
 * behind. That ledger matters because closing takes down what it lists: a missing entry leaves a
 * forward open, a wrong one removes somebody else's.
 */
#include "router/PortMapping.hpp"
#include "router/RouterRequest.hpp"
#include "router/Words.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using Kind = RouterAnswer::Kind;

RouterAnswer answer(Kind kind, const char* protocol, const char* outside = nullptr,
                    unsigned short externalPort = 0) {
    RouterAnswer a;
    a.kind = kind;
    a.protocol = protocol;
    a.router = sf::IpAddress(192, 168, 7, 1);
    if (outside)
        a.outside = sf::IpAddress(outside);
    a.externalPort = externalPort;
    // Only a mapping carries a lease, and only a refusal carries a reason, so a row cannot mix
    // fields of two outcomes by accident.
    a.lease = kind == Kind::Mapped ? askedLease : 0;
    if (kind == Kind::Refused)
        a.reason = "606 Action not authorized";
    return a;
}

TEST(PortMapping, ClassifiesTheRoutersOutsideAddress) {
    struct Case {
        const char* address;
        OutsideAddress kind;
    } cases[] = {
        {"11.203.0.1", OutsideAddress::Public},        {"8.8.8.8", OutsideAddress::Public},
        {"100.63.255.255", OutsideAddress::Public},    {"100.64.0.0", OutsideAddress::Shared},
        {"100.100.7.9", OutsideAddress::Shared},       {"100.127.255.255", OutsideAddress::Shared},
        {"100.128.0.0", OutsideAddress::Public},       {"10.0.0.1", OutsideAddress::Private},
        {"172.15.255.255", OutsideAddress::Public},    {"172.16.0.0", OutsideAddress::Private},
        {"172.31.255.255", OutsideAddress::Private},   {"172.32.0.0", OutsideAddress::Public},
        {"192.168.1.1", OutsideAddress::Private},      {"192.169.0.1", OutsideAddress::Public},
        {"0.0.0.0", OutsideAddress::NotConnected},     {"127.0.0.1", OutsideAddress::Reserved},
        {"169.254.3.4", OutsideAddress::Reserved},     {"192.0.2.10", OutsideAddress::Reserved},
        {"198.51.100.1", OutsideAddress::Reserved},    {"203.0.113.7", OutsideAddress::Reserved},
        {"198.19.0.1", OutsideAddress::Reserved},      {"224.0.0.1", OutsideAddress::Reserved},
        {"255.255.255.255", OutsideAddress::Reserved}, {"223.255.255.254", OutsideAddress::Public},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message. The EXPECT checks do not stop the loop, so one run
        // shows every row that fails.
        SCOPED_TRACE(c.address);
        EXPECT_EQ(classifyOutside(sf::IpAddress(c.address)), c.kind);
    }
    EXPECT_EQ(classifyOutside(sf::IpAddress::None), OutsideAddress::NotConnected);
}

TEST(PortMapping, AsksTheOtherProtocolOnlyWhenItMayTellMore) {
    struct Case {
        const char* name;
        RouterAnswer first;
        bool again;
    } cases[] = {
        {"mapped", answer(Kind::Mapped, "NAT-PMP", "11.203.0.1", 4444), false},
        {"no default route", answer(Kind::NoRoute, "NAT-PMP"), false},
        {"silence", answer(Kind::NoAnswer, "NAT-PMP"), true},
        {"refused", answer(Kind::Refused, "NAT-PMP"), true},
        {"names a shared address", answer(Kind::NotPublic, "NAT-PMP", "100.64.0.9"), false},
        {"says it is not connected", answer(Kind::NotPublic, "NAT-PMP"), true},
        {"reports 0.0.0.0", answer(Kind::NotPublic, "NAT-PMP", "0.0.0.0"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(worthAskingAgain(c.first), c.again);
    }
}

// The rows fix a ranking: a mapping, then no public address, then a refusal, then silence. Within
// "no public address", an answer that names the address beats one that does not, since the
// player's line can then say why forwarding is hopeless. Several rows put the stronger answer
// first and others second, so the order of the arguments decides nothing but a tie.
TEST(PortMapping, ActsOnAMappingFirstThenOnWhatTheRouterToldMost) {
    struct Case {
        const char* name;
        RouterAnswer first, second;
        Kind kind;
        std::string protocol;
    } cases[] = {
        {"UPnP maps after NAT-PMP's silence", answer(Kind::NoAnswer, "NAT-PMP"),
         answer(Kind::Mapped, "UPnP", "11.203.0.1", 4445), Kind::Mapped, "UPnP"},
        {"UPnP maps after NAT-PMP's refusal", answer(Kind::Refused, "NAT-PMP"),
         answer(Kind::Mapped, "UPnP", "11.203.0.1", 4444), Kind::Mapped, "UPnP"},
        {"a refusal tells more than silence", answer(Kind::NoAnswer, "NAT-PMP"),
         answer(Kind::Refused, "UPnP"), Kind::Refused, "UPnP"},
        {"silence after a refusal", answer(Kind::Refused, "NAT-PMP"),
         answer(Kind::NoAnswer, "UPnP"), Kind::Refused, "NAT-PMP"},
        {"no public address over a refusal", answer(Kind::Refused, "NAT-PMP"),
         answer(Kind::NotPublic, "UPnP", "100.64.0.9"), Kind::NotPublic, "UPnP"},
        {"the address named over 'not connected'", answer(Kind::NotPublic, "NAT-PMP"),
         answer(Kind::NotPublic, "UPnP", "100.64.0.9"), Kind::NotPublic, "UPnP"},
        {"'not connected' kept over silence", answer(Kind::NotPublic, "NAT-PMP"),
         answer(Kind::NoAnswer, "UPnP"), Kind::NotPublic, "NAT-PMP"},
        {"a tie keeps the first", answer(Kind::NoAnswer, "NAT-PMP"), answer(Kind::NoAnswer, "UPnP"),
         Kind::NoAnswer, "NAT-PMP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The protocol is compared as well as the kind, because in the rows where both answers are
        // of one kind it alone shows which of them was chosen.
        const RouterAnswer chosen = betterAnswer(c.first, c.second);
        EXPECT_EQ(chosen.kind, c.kind);
        EXPECT_EQ(chosen.protocol, c.protocol);
    }
}

// Compares whole sentences, so a change of wording in routerLine has to be made here too. The
// advice differs by outcome: forwarding by hand is suggested after silence or a refusal, but not
// when the computer has no default route or the router has no public address, where it could not
// help.
TEST(PortMapping, SaysInOneLineWhatCameOfTheRequest) {
    RouterAnswer noGateway = answer(Kind::NoAnswer, "UPnP");
    // With no router address known, the line has to leave out the whole "(this computer's router
    // is ...)" part rather than print an invalid address.
    noGateway.router = sf::IpAddress::None;
    struct Case {
        const char* name;
        RouterAnswer answer;
        // The port the game asked for. In the row "mapped on another port" it is 4444 while the
        // answer holds 4445, and the join line must show 4445, the one players outside can reach.
        unsigned short port;
        std::string line;
    } cases[] = {
        {"mapped", answer(Kind::Mapped, "NAT-PMP", "11.203.0.1", 4444), 4444,
         "Players on the internet can join with gravelock --join 11.203.0.1:4444"},
        {"mapped on another port", answer(Kind::Mapped, "UPnP", "11.203.0.1", 4445), 4444,
         "Players on the internet can join with gravelock --join 11.203.0.1:4445"},
        {"no answer", answer(Kind::NoAnswer, "UPnP"), 4444,
         "No router answered a request to open UDP port 4444 (this computer's router is "
         "192.168.7.1), so players on the internet cannot join yet; forward UDP port 4444 to "
         "this computer by hand in the router's settings, or let the other player host"},
        {"no answer, no router known", noGateway, 5000,
         "No router answered a request to open UDP port 5000, so players on the internet "
         "cannot join yet; forward UDP port 5000 to this computer by hand in the router's "
         "settings, or let the other player host"},
        {"no default route", answer(Kind::NoRoute, "NAT-PMP"), 4444,
         "No router answered a request to open UDP port 4444: this computer has no default "
         "route to the internet, so players on the internet cannot join it; let the other "
         "player host"},
        {"refused", answer(Kind::Refused, "UPnP"), 4444,
         "The router at 192.168.7.1 refused to open UDP port 4444 (UPnP: 606 Action not "
         "authorized), so players on the internet cannot join yet; forward UDP port 4444 to "
         "this computer by hand in the router's settings, or let the other player host"},
        {"shared", answer(Kind::NotPublic, "NAT-PMP", "100.64.0.9"), 4444,
         "The router at 192.168.7.1 has no public address (it reports 100.64.0.9, an address "
         "of the internet provider's network, shared with other homes), so players on the "
         "internet cannot reach this computer and forwarding a port cannot help here; let the "
         "other player host"},
        {"private", answer(Kind::NotPublic, "UPnP", "192.168.0.20"), 4444,
         "The router at 192.168.7.1 has no public address (it reports 192.168.0.20, a private "
         "address, so another router stands in front of it), so players on the internet "
         "cannot reach this computer and forwarding a port cannot help here; let the other "
         "player host"},
        {"not connected", answer(Kind::NotPublic, "UPnP", "0.0.0.0"), 4444,
         "The router at 192.168.7.1 has no public address (it reports that it is not "
         "connected to the internet), so players on the internet cannot reach this computer "
         "and forwarding a port cannot help here; let the other player host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(routerLine(c.answer, c.port), c.line);
    }
}

// An empty line means nothing to print. That holds for an unchanged mapping and for a failed
// renewal; a change of either port or address makes the join line already given out useless, so a
// new one is due.
TEST(PortMapping, PrintsAgainOnlyWhenARenewalMovedTheMapping) {
    const RouterAnswer was = answer(Kind::Mapped, "NAT-PMP", "11.203.0.1", 4444);
    struct Case {
        const char* name;
        RouterAnswer after;
        std::string line;
    } cases[] = {
        {"the same", answer(Kind::Mapped, "NAT-PMP", "11.203.0.1", 4444), ""},
        {"another port", answer(Kind::Mapped, "NAT-PMP", "11.203.0.1", 4450),
         "Players on the internet can join with gravelock --join 11.203.0.1:4450"},
        {"another address", answer(Kind::Mapped, "NAT-PMP", "11.9.9.9", 4444),
         "Players on the internet can join with gravelock --join 11.9.9.9:4444"},
        {"failed", answer(Kind::NoAnswer, "NAT-PMP"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(renewalLine(was, c.after, 4444), c.line);
    }
}

TEST(PortMapping, TriesTheNextPortsUpWhenTheGamesOwnIsTaken) {
    const std::vector<unsigned short> from4444 = externalPortCandidates(4444);
    // A floor on the length, since the loop below would pass on an empty list.
    ASSERT_GE(from4444.size(), 4u);
    for (std::size_t i = 0; i < from4444.size(); ++i)
        EXPECT_EQ(from4444[i], 4444 + i);
    // Counting up from 65534 must not run over into port 0 or the ports below 1024: after 65535
    // the list goes on at 1024, giving 65534, 65535, 1024, 1025.
    const std::vector<unsigned short> top = externalPortCandidates(65534);
    EXPECT_EQ(top[0], 65534);
    EXPECT_EQ(top[1], 65535);
    EXPECT_EQ(top[2], 1024);
    EXPECT_EQ(top[3], 1025);
}

// The wait is half of what is left, not half of the whole lease. With 7200 s granted 3600 s ago,
// 3600 s remain and the next try comes in 1800 s, so failed renewals are repeated at shrinking
// intervals while the forward still stands. At 7199 s one second is left, whose half rounds down
// to 0 and is raised to 1.
TEST(PortMapping, RenewsHalfWayThroughWhatIsLeftOfTheLease) {
    struct Case {
        sf::Uint32 lease, elapsed;
        // No value means that no renewal is due at all, which is different from a wait of some
        // seconds; a lease of 0 is a forward without end.
        std::optional<sf::Uint32> after;
    } cases[] = {
        {7200, 0, 3600},           // a fresh grant
        {7200, 3600, 1800},        // a renewal that failed at half-way
        {3600, 0, 1800},           // a router that grants less than asked
        {7200, 7198, 1},           //
        {7200, 7199, 1},           // never 0: that would spin
        {7200, 7200, lapsedRetry}, // run out: keep asking, now and then
        {7200, 9000, lapsedRetry}, //
        {0, 0, std::nullopt},      // no end: nothing to renew
        {askedLease, 0, 300},      // the game's own: renewed every 5 minutes
        {askedLease, 300, 150},    // ... and a renewal that failed, again 2.5 minutes on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lease) + " s granted " + std::to_string(c.elapsed) +
                     " s ago");
        // Both numbers are seconds, and an elapsed time beyond the lease is allowed: 9000 of 7200
        // must give lapsedRetry, where an unsigned subtraction would wrap round to a huge wait.
        EXPECT_EQ(renewAfter(c.lease, c.elapsed), c.after);
    }
    // These two bounds guard the constant itself, so whoever tunes askedLease has to stay within
    // 10 to 15 minutes. Other expectations in these tests spell out 600 and "10 minutes" and would
    // need to follow.
    EXPECT_GE(askedLease, 10u * 60u) << "not renewed so often that a slow router is asked all day";
    EXPECT_LE(askedLease, 15u * 60u) << "a crash leaves the forward for minutes, not hours";
}

} // namespace

namespace {

// A NAT-PMP answer as a router writes it: version 0, opcode, result, seconds since its start,
// then the opcode's fields.
RouterBytes natPmp(int opcode, int result, std::vector<unsigned> words16) {
    // Numbers of more than one byte go out high byte first, so result 77 becomes 0x00 0x4D. The
    // seconds field is fixed at 0x1234, and no check here depends on it.
    RouterBytes out{0,
                    static_cast<unsigned char>(opcode),
                    static_cast<unsigned char>(result >> 8),
                    static_cast<unsigned char>(result & 0xFF),
                    0,
                    0,
                    0x12,
                    0x34};
    // The fields are given as 16-bit words, so a 32-bit lifetime takes two, the high one first:
    // {4444, 4450, 0, 7200} is private port 4444, external port 4450 and 7200 seconds.
    for (unsigned word : words16) {
        out.push_back(static_cast<unsigned char>(word >> 8));
        out.push_back(static_cast<unsigned char>(word & 0xFF));
    }
    return out;
}

} // namespace

// Answers arrive as datagrams, so a late one may turn up while another request waits. An answer's
// opcode is the request's plus 128, which tells 128 (address) from 129 (mapping); for a mapping
// the private port has to match too. A mismatch is NotThisRequest and no failure, so that a stray
// answer does not end the wait for the right one.
TEST(PortMapping, ANatPmpAnswerCountsOnlyForItsOwnRequest) {
    using AnswerKind = NatPmpAnswer::Kind;
    // The two words hold the four bytes of the address: 0x0B, 0x1A, 0x01, 0x01. The whole answer
    // is 12 bytes, and a mapping's is 16; the "short" rows below cut from these.
    const RouterBytes address = natPmp(128, 0, {0x0B1A, 0x0101});     // 11.26.1.1
    const RouterBytes mapped = natPmp(129, 0, {4444, 4450, 0, 7200}); // 2 h
    struct Case {
        const char* name;
        RouterBytes data;
        // The result code counts before the fields do: the row with result 77 has nothing after
        // its 8-byte header and still has to be Failed with its number, not Malformed.
        int opcode; // of the request waiting
        AnswerKind kind;
        std::string reason; // Failed, Malformed: as the line says it
    } cases[] = {
        {"the outside address", address, 0, AnswerKind::Address, ""},
        {"a mapping", mapped, 1, AnswerKind::Mapping, ""},
        {"the address's answer, late, while a mapping waits", address, 1,
         AnswerKind::NotThisRequest, ""},
        {"a mapping's answer, late, while the address waits", mapped, 0, AnswerKind::NotThisRequest,
         ""},
        {"a mapping of another private port", natPmp(129, 0, {5555, 5555, 0, 7200}), 1,
         AnswerKind::NotThisRequest, ""},
        {"a lifetime of 0", natPmp(129, 0, {4444, 4450, 0, 0}), 1, AnswerKind::Failed,
         "it granted the forward no time"},
        {"no external port", natPmp(129, 0, {4444, 0, 0, 7200}), 1, AnswerKind::Failed,
         "it granted the forward no time"},
        {"refused", natPmp(129, 2, {4444, 0, 0, 0}), 1, AnswerKind::Failed, "not authorized"},
        {"out of resources", natPmp(129, 4, {4444, 0, 0, 0}), 1, AnswerKind::Failed,
         "out of resources"},
        {"a result code of its own", natPmp(129, 77, {}), 1, AnswerKind::Failed, "result 77"},
        {"a short mapping", RouterBytes(mapped.begin(), mapped.end() - 1), 1, AnswerKind::Malformed,
         "an answer that is not NAT-PMP's"},
        {"a short address", RouterBytes(address.begin(), address.end() - 2), 0,
         AnswerKind::Malformed, "an answer that is not NAT-PMP's"},
        {"three bytes", RouterBytes{0, 129, 0}, 1, AnswerKind::Malformed,
         "an answer that is not NAT-PMP's"},
        {"another version", natPmp(129, 0, {4444, 4450, 0, 7200}), 1, AnswerKind::Malformed,
         "an answer that is not NAT-PMP's"},
    };
    // Picks the last row, "another version", by its index, because natPmp always writes version 0.
    // A row added or removed above it moves the index, so this number has to change with the
    // table.
    cases[13].data[0] = 2; // PCP's version
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NatPmpAnswer got = readNatPmpAnswer(c.data, c.opcode, 4444, askedLease);
        EXPECT_EQ(got.kind, c.kind);
        // The reason is compared only for the two kinds that have one; the empty strings in the
        // other rows are placeholders.
        if (c.kind == AnswerKind::Failed || c.kind == AnswerKind::Malformed) {
            EXPECT_EQ(natPmpReason(got), c.reason);
        }
    }
    // An address answer does not hang on the private port or the lifetime asked: the table passes
    // 4444 and askedLease, this call passes zeros.
    const NatPmpAnswer outside = readNatPmpAnswer(address, 0, 0, 0);
    EXPECT_EQ(outside.outside, sf::IpAddress(11, 26, 1, 1));
    const NatPmpAnswer mapping = readNatPmpAnswer(mapped, 1, 4444, askedLease);
    EXPECT_EQ(mapping.externalPort, 4450);
    // The lifetime is the router's, taken as granted: 7200 here, though only askedLease was
    // requested.
    EXPECT_EQ(mapping.lifetime, 7200u);
    // The last argument is the lifetime that was asked, and 0 turns the meaning round. The same
    // bytes are Failed in the table, where a lease was wanted, and a success here, where a removal
    // was.
    EXPECT_EQ(readNatPmpAnswer(natPmp(129, 0, {4444, 4450, 0, 0}), 1, 4444, 0).kind,
              AnswerKind::Mapping)
        << "a removal's answer grants no time, as asked";
    EXPECT_EQ(readNatPmpAnswer(mapped, 1, 4444, 0).kind, AnswerKind::NotThisRequest)
        << "a grant's answer that comes late, while the removal waits, does not say it is gone";
    // 4444 is 0x115C, 4450 is 0x1162 and 7200 is 0x1C20, the last written over four bytes. Bytes
    // three and four are left at zero.
    EXPECT_EQ(natPmpMappingRequest(4444, 4450, 7200),
              (RouterBytes{0, 1, 0, 0, 0x11, 0x5C, 0x11, 0x62, 0, 0, 0x1C, 0x20}));
    EXPECT_EQ(natPmpMappingRequest(4444, 0, 0),
              (RouterBytes{0, 1, 0, 0, 0x11, 0x5C, 0, 0, 0, 0, 0, 0}))
        << "a removal names the private port alone (RFC 6886), whatever external port it got";
    EXPECT_EQ(natPmpAddressRequest(), (RouterBytes{0, 0}));
}

namespace {

// A router's UPnP service as the test sets it up: which external ports forward where, and
// what it answers.
struct FakeUpnp : UpnpCalls {
    // One forward in the fake router's table, keyed by its external port. The flag ours stands in
    // for the router knowing which computer a forward leads to.
    struct Forward {
        unsigned short port;
        sf::Uint32 lease;
        bool ours;
    };
    std::map<unsigned short, Forward> forwards;
    bool onlyPermanent = false; // 725 for any lease but 0
    bool renewsInPlace = true;  // false: 718 for a port already forwarded, even to us
    bool silent = false;        // it acts on an AddPortMapping, but its answer is lost
    // The adds and removes in the order they came, written down before the outcome is decided, so
    // that refused attempts show as well. forwardsToUs leaves no trace here.
    std::vector<std::string> calls;

    int add(unsigned short external, unsigned short port, sf::Uint32 lease) override {
        calls.push_back("add " + std::to_string(external) + " " + std::to_string(lease));
        // Checked before the port is looked up, so a router of this kind answers 725 even for a
        // port that is taken.
        if (onlyPermanent && lease != 0)
            return upnpOnlyPermanent;
        // Another computer's forward is always a conflict. Our own is one only when renewsInPlace
        // is false; otherwise it is overwritten with the new lease.
        const auto there = forwards.find(external);
        if (there != forwards.end() && (!there->second.ours || !renewsInPlace))
            return upnpConflict;
        forwards[external] = {port, lease, true};
        // The forward has already been stored when -3 is returned, which is the awkward case the
        // tests need: the caller sees a failure although the port is open.
        return silent ? -3 : 0;
    }
    int remove(unsigned short external) override {
        calls.push_back("remove " + std::to_string(external));
        // erase returns how many entries went, so removing a port that is not forwarded gives 714
        // instead of 0.
        return forwards.erase(external) ? 0 : 714;
    }
    std::optional<bool> forwardsToUs(unsigned short external, unsigned short port) override {
        const auto there = forwards.find(external);
        // The fake always knows, so it never returns an empty optional. A forward of ours that
        // leads to another private port counts as not to us.
        return there != forwards.end() && there->second.ours && there->second.port == port;
    }
    // Only 606 has words here; together with the number they make up the reason "606 Action not
    // authorized".
    std::string words(int error) override { return error == 606 ? "Action not authorized" : ""; }
};

// What the ledger holds, as "UPnP 4445 granted 600" lines.
std::vector<std::string> ledger(const Holdings& held) {
    std::vector<std::string> out;
    for (const Held& entry : held.list()) {
        const char* kind = entry.kind == Held::Kind::Upnp     ? "UPnP"
                           : entry.kind == Held::Kind::NatPmp ? "NAT-PMP"
                                                              : "pinhole";
        // Only Asked is told apart. An entry in the state Removed or Left would print as granted
        // too, so this suits a ledger that is still in use, before closing.
        const char* state = entry.state == Held::State::Asked ? "asked" : "granted";
        out.push_back(std::string(kind) + " " + std::to_string(entry.port) + " " + state + " " +
                      std::to_string(entry.lease));
    }
    return out;
}

} // namespace

// Every port asked is held from the moment it is asked; one the router refused, or that
// another computer holds, never is: removing it would take another computer's forward.
TEST(PortMapping, UpnpByTheRules) {
    using Calls = std::vector<std::string>;
    using Ledger = std::vector<std::string>;
    {
        SCOPED_TRACE("a router that holds only forwards without end (725)");
        FakeUpnp router;
        Holdings held;
        router.onlyPermanent = true;
        // The fifth argument is false for a first request and true for a renewal. Here the add
        // with 600 s gets 725 and the same port is asked again with lease 0, so the answer and the
        // ledger both have to hold 0, not the 600 first asked for.
        const RouterAnswer got = mapOverUpnp(router, 4444, 4444, askedLease, false, held);
        EXPECT_EQ(got.kind, Kind::Mapped);
        EXPECT_EQ(got.externalPort, 4444);
        EXPECT_EQ(got.lease, 0u) << "so nothing to renew, and removed at the end as always";
        EXPECT_EQ(renewAfter(got.lease, 0), std::nullopt);
        EXPECT_EQ(router.calls, (Calls{"add 4444 600", "add 4444 0"}));
        EXPECT_EQ(ledger(held), (Ledger{"UPnP 4444 granted 0"}));
    }
    {
        SCOPED_TRACE("the game's port taken by another computer");
        FakeUpnp router;
        Holdings held;
        // The false marks a forward of another computer. The first add meets a conflict, and 4445,
        // the next candidate, is tried without any remove.
        router.forwards[4444] = {4444, 0, false};
        const RouterAnswer got = mapOverUpnp(router, 4444, 4444, askedLease, false, held);
        EXPECT_EQ(got.externalPort, 4445);
        EXPECT_EQ(router.calls, (Calls{"add 4444 600", "add 4445 600"}));
        EXPECT_EQ(ledger(held), (Ledger{"UPnP 4445 granted 600"})) << "4444 is not ours";
    }
    {
        SCOPED_TRACE("a renewal in place");
        FakeUpnp router;
        Holdings held;
        // A renewal starts from two records that agree: the router's forward and the ledger's
        // entry, as an earlier grant would have left them.
        router.forwards[4444] = {4444, askedLease, true};
        held.granted(Held::Kind::Upnp, 4444, 4444, askedLease);
        EXPECT_EQ(mapOverUpnp(router, 4444, 4444, askedLease, true, held).externalPort, 4444);
        EXPECT_EQ(router.calls, (Calls{"add 4444 600"}));
        EXPECT_EQ(ledger(held), (Ledger{"UPnP 4444 granted 600"}));
    }
    {
        SCOPED_TRACE("a renewal the router will not make in place: ours is taken down first");
        FakeUpnp router;
        Holdings held;
        router.renewsInPlace = false;
        router.forwards[4444] = {4444, askedLease, true};
        held.granted(Held::Kind::Upnp, 4444, 4444, askedLease);
        // The first add meets a conflict with our own forward. Moving on to 4445 would leave two
        // forwards open and change the join line for nothing, so 4444 is removed and asked for
        // again, and one forward remains.
        const RouterAnswer got = mapOverUpnp(router, 4444, 4444, askedLease, true, held);
        EXPECT_EQ(got.externalPort, 4444);
        EXPECT_EQ(router.calls, (Calls{"add 4444 600", "remove 4444", "add 4444 600"}));
        EXPECT_EQ(router.forwards.size(), 1u);
        EXPECT_EQ(ledger(held), (Ledger{"UPnP 4444 granted 600"}));
    }
    {
        SCOPED_TRACE("a renewal whose port another computer took meanwhile: it moves, and the "
                     "join line follows");
        FakeUpnp router;
        Holdings held;
        // The ledger still says 4444 is ours while the router says it is not. The router's word
        // has to win: the stale entry goes, or closing would take down the other computer's
        // forward.
        router.forwards[4444] = {4444, 0, false};
        held.granted(Held::Kind::Upnp, 4444, 4444, askedLease);
        const RouterAnswer was = answer(Kind::Mapped, "UPnP", "11.26.1.1", 4444);
        RouterAnswer got = mapOverUpnp(router, 4444, 4444, askedLease, true, held);
        EXPECT_EQ(got.externalPort, 4445);
        EXPECT_EQ(router.calls, (Calls{"add 4444 600", "add 4445 600"})) << "not ours: left alone";
        EXPECT_EQ(ledger(held), (Ledger{"UPnP 4445 granted 600"})) << "nor removed at the end";
        // The fake gives no outside address, so it is copied from the earlier answer; then the
        // port is the only thing that moved. The extra text given to renewalLine is put on the end
        // as it stands, so it brings its own leading space.
        got.outside = was.outside;
        EXPECT_EQ(renewalLine(was, got, 4444, " --code K7QM-3XPA"),
                  "Players on the internet can join with gravelock --join 11.26.1.1:4445 --code "
                  "K7QM-3XPA");
    }
    {
        SCOPED_TRACE("every external port asked for taken by other computers");
        FakeUpnp router;
        Holdings held;
        // Takes the ports from the same function mapOverUpnp's candidates are described by, so the
        // test holds however long that list is.
        for (const unsigned short port : externalPortCandidates(4444))
            router.forwards[port] = {port, 0, false};
        RouterAnswer got = mapOverUpnp(router, 4444, 4444, askedLease, false, held);
        EXPECT_EQ(got.kind, Kind::Refused);
        EXPECT_EQ(got.reason, "every external port from 4444 on is taken");
        EXPECT_TRUE(held.list().empty()) << "none of them is ours";
        got.router = sf::IpAddress(192, 168, 7, 1);
        EXPECT_EQ(routerLine(got, 4444),
                  "The router at 192.168.7.1 refused to open UDP port 4444 (UPnP: every external "
                  "port from 4444 on is taken), so players on the internet cannot join yet; "
                  "forward UDP port 4444 to this computer by hand in the router's settings, or "
                  "let the other player host");
    }
    {
        SCOPED_TRACE("a refusal");
        // Refuses every add with 606, which is neither a conflict nor 725, so no other port and no
        // endless lease can help. The inherited words supply the text of the reason.
        struct Refusing : FakeUpnp {
            int add(unsigned short, unsigned short, sf::Uint32) override { return 606; }
        } router;
        Holdings held;
        const RouterAnswer got = mapOverUpnp(router, 4444, 4444, askedLease, false, held);
        EXPECT_EQ(got.kind, Kind::Refused);
        EXPECT_EQ(got.reason, "606 Action not authorized");
        EXPECT_TRUE(held.list().empty());
    }
    {
        SCOPED_TRACE("an answer that never came: the router may have made the forward");
        FakeUpnp router;
        Holdings held;
        router.silent = true;
        const RouterAnswer got = mapOverUpnp(router, 4444, 4444, askedLease, false, held);
        EXPECT_EQ(got.kind, Kind::NoAnswer);
        // The entry stays in the ledger as asked, because the fake router did make the forward.
        // Dropping it would leave the port open with nobody to remove it at the end.
        EXPECT_EQ(ledger(held), (Ledger{"UPnP 4444 asked 600"}));
    }
}

TEST(PortMapping, TakesTheOutsideAddressOnlyAsDigits) {
    EXPECT_EQ(numericAddress("11.26.1.1"), sf::IpAddress(11, 26, 1, 1));
    // sf::IpAddress made from a string would look up a name such as "localhost", and short forms
    // like "11.26.1" are accepted by common address parsers. Here only four complete numbers of 0
    // to 255 count, with nothing after them, not even a space.
    for (const char* text :
         {"", "localhost", "router.home", "11.26.1", "11.26.1.1 ", "::1", "11.26.1.256"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(numericAddress(text), sf::IpAddress::None);
    }
}

TEST(PortMapping, SaysWhenTheForwardStaysAfterClosing) {
    // The lease is in seconds and the sentence in minutes: 600 becomes "at most 10 minutes". A
    // lease of 0 has no end, so the player is told to remove the forward by hand instead.
    EXPECT_EQ(forwardStaysLine(4444, askedLease),
              "The router did not answer in time, so its forward of UDP port 4444 to this "
              "computer stays until its lease ends (at most 10 minutes)");
    EXPECT_EQ(forwardStaysLine(4445, 0),
              "The router did not answer in time, so its forward of UDP port 4445 to this "
              "computer stays until its lease ends (it has no end: remove it in the router's "
              "settings)");
}

// One line for each forward and pinhole the router may have held, as its removal went.
TEST(PortMapping, ClosingSaysWhatWentAndWhatStays) {
    const auto entry = [](Held::Kind kind, Held::State state, bool granted, unsigned short port,
                          sf::Uint32 lease = askedLease) {
        Held held;
        held.kind = kind;
        held.state = state;
        // Kept apart from the state, because Removed and Left no longer tell whether the router
        // ever confirmed the entry. It decides between "its forward" and "a forward that it may
        // have made".
        held.granted = granted;
        held.port = port;
        held.lease = lease;
        return held;
    };
    using K = Held::Kind;
    using S = Held::State;
    // An entry still Asked or Granted at closing is reported as staying, just like one marked
    // Left, since nothing confirmed its removal. Two forwards of one port removed through both
    // protocols make a single line, but a pinhole on the same port keeps its own line.
    struct Case {
        const char* name;
        std::vector<Held> held;
        std::vector<std::string> lines;
    } cases[] = {
        {"nothing asked", {}, {}},
        {"a forward removed",
         {entry(K::NatPmp, S::Removed, true, 4444)},
         {"The router no longer forwards UDP port 4444 to this computer"}},
        {"one only asked for, whose removal the router answered",
         {entry(K::NatPmp, S::Removed, false, 4444)},
         {"The router no longer forwards UDP port 4444 to this computer"}},
        {"the same port by both protocols: one line",
         {entry(K::NatPmp, S::Removed, false, 4444), entry(K::Upnp, S::Removed, true, 4444)},
         {"The router no longer forwards UDP port 4444 to this computer"}},
        {"a granted forward whose removal went unanswered",
         {entry(K::Upnp, S::Left, true, 4445)},
         {"The router did not answer in time, so its forward of UDP port 4445 to this computer "
          "stays until its lease ends (at most 10 minutes)"}},
        {"one the router may have made, unanswered (or the thread held up: still asked)",
         {entry(K::NatPmp, S::Asked, false, 4444)},
         {"The router did not answer in time, so a forward of UDP port 4444 to this computer "
          "that it may have made stays until its lease ends (at most 10 minutes)"}},
        {"a forward held up at the end, and the pinhole closed",
         {entry(K::NatPmp, S::Granted, true, 4444), entry(K::Pinhole, S::Removed, true, 4444)},
         {"The router did not answer in time, so its forward of UDP port 4444 to this computer "
          "stays until its lease ends (at most 10 minutes)",
          "The router's IPv6 pinhole for UDP port 4444 to this computer is closed"}},
        {"a pinhole left",
         {entry(K::Pinhole, S::Left, true, 4444)},
         {"The router did not answer in time, so its IPv6 pinhole for UDP port 4444 to this "
          "computer stays until its lease ends (at most 10 minutes)"}},
        {"a pinhole asked for, its name never heard",
         {entry(K::Pinhole, S::Left, false, 4444)},
         {"The router did not answer in time, so an IPv6 pinhole for UDP port 4444 to this "
          "computer that it may have opened stays until its lease ends (at most 10 minutes)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(closingLines(c.held), c.lines);
    }
    EXPECT_EQ(routerErrorLine("stoul"),
              "Asking the router stopped on an unexpected error (stoul), so what it opened for "
              "this game is taken back: players on the internet cannot join now, players at "
              "home still can");
    // The error text may hold control characters that a terminal would act on. The escape byte is
    // dropped and the printable rest, "[2J", stays.
    EXPECT_EQ(routerErrorLine("bad \x1b[2Jtext"),
              "Asking the router stopped on an unexpected error (bad [2Jtext), so what it opened "
              "for this game is taken back: players on the internet cannot join now, players at "
              "home still can");
}
