/*
 * Covers opening a UDP port over IPv6 through the router's firewall: choosing which of this
 * computer's addresses to offer, finding the router, asking for the pinhole and renewing it, and
 * wording the outcome for the host. Addresses and routes are read from text in the layout of
 * Linux's /proc files. The requests go to a fake firewall that records each call and fails on
 * demand, while a Holdings ledger tracks what may still be open and need closing. The answer from
 * opening is passed on to each renewal, which needs the pinhole's id and address.
 */
#include "router/Pinhole.hpp"
#include "router/PortMapping.hpp"
#include "router/Words.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

// The result of parse is unwrapped unchecked, so pass only literals that are valid addresses.
NetAddress six(const char* text) {
    return NetAddress::parse(text).value();
}

TEST(Pinhole, OffersAGlobalStableAddressOfThisComputer) {
    // As /proc/net/if_inet6 lists them: address, interface index, prefix length, scope, flags
    // (0x01 temporary, 0x20 deprecated, 0x40 tentative, 0x80 permanent), interface.
    const std::string loopback = "00000000000000000000000000000001 01 80 10 80 lo\n";
    // The address is 32 hex digits without colons. The numbers after it are hex too, so the prefix
    // length 40 is 64, and scope 20 marks it as link-local.
    const std::string linkLocal = "fe80000000000000021122fffe334455 02 40 20 80 eth0\n";
    // Its scope is 00, the same as for the global addresses below, so the scope alone cannot rule
    // it out; the fd at the front has to.
    const std::string uniqueLocal = "fd123456789a00010000000000000005 02 40 00 80 eth0\n";
    // Flags of 00 are enough for a stable address: it need not be marked permanent to be offered.
    const std::string stable = "20010db800070000021122fffe334455 02 40 00 00 eth0\n";
    const std::string temporary = "20010db80007000069a1b2c3d4e5f601 02 40 00 01 eth0\n";
    // 21 is 0x20 and 0x01 together, deprecated as well as temporary, so it is not even a last
    // resort.
    const std::string oldTemporary = "20010db80007000011a1b2c3d4e5f601 02 40 00 21 eth0\n";
    // a0 is 0x80 and 0x20 together: being permanent does not make up for being deprecated.
    const std::string deprecated = "20010db80009000000000000000000aa 02 40 00 a0 eth0\n";
    const std::string tentative = "20010db8000700000000000000000bbb 02 40 00 40 eth0\n";
    // The expected text drops the leading zeros of each group, so 0b1a and 0101 become b1a and
    // 101.
    const std::string sixToFour = "20020b1a01010000000000000000000c 03 30 00 80 sit1\n";
    struct Case {
        const char* name;
        std::string list;
        const char* offered; // nullptr: none
    } cases[] = {
        {"nothing but loopback", loopback, nullptr},
        {"link-local and unique local only", loopback + linkLocal + uniqueLocal, nullptr},
        {"a stable global address", loopback + linkLocal + uniqueLocal + stable,
         "2001:db8:7:0:211:22ff:fe33:4455"},
        {"the stable one before a temporary one listed first", temporary + stable,
         "2001:db8:7:0:211:22ff:fe33:4455"},
        {"a temporary one where there is nothing else", linkLocal + temporary,
         "2001:db8:7:0:69a1:b2c3:d4e5:f601"},
        {"never a deprecated or tentative one", oldTemporary + deprecated + tentative, nullptr},
        {"6to4 is global too", sixToFour, "2002:b1a:101::c"},
        {"lines that do not read are passed over",
         "garbage\n2001:db8::5 02 40 00 80 eth0\n" + stable, "2001:db8:7:0:211:22ff:fe33:4455"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<NetAddress> got = addressToOffer(readInterfaceAddresses(c.list));
        ASSERT_EQ(got.has_value(), c.offered != nullptr);
        if (got) {
            EXPECT_EQ(*got, six(c.offered));
        }
    }
    // Reading keeps temporary and deprecated entries and only marks them. Leaving them out is the
    // work of addressToOffer.
    const std::vector<InterfaceAddress> read = readInterfaceAddresses(temporary + deprecated);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(read[0].temporary);
    EXPECT_FALSE(read[0].deprecated);
    EXPECT_TRUE(read[1].deprecated);
    EXPECT_EQ(read[1].interface, "eth0");
}

// A line gives the destination and its prefix length, the source and its own, the next hop, three
// numbers, the flags and the interface. A default route has a destination of zeros with prefix
// length 00, and it counts only with flag 0x1 set, which means up.
TEST(Pinhole, FindsADefaultRouteOnlyWhereOneIsUp) {
    const std::string zeros(32, '0');
    // Up, but its prefix length of 40 is 64 in decimal, so it leads to one network and is no
    // default route.
    const std::string toLink = "20010db8000700000000000000000000 40 " + zeros + " 00 " + zeros +
                               " 00000100 00000001 00000000 00000001 eth0\n";
    const std::string viaRouter = zeros + " 00 " + zeros + " 00 fe800000000000000000000000000001" +
                                  " 00000400 00000002 00000000 00000003 eth0\n";
    // Its destination is that of a default route, but the flags 00200200 lack 0x1. Checking the
    // destination alone would report a route on a computer that has none.
    const std::string rejected =
        zeros + " 00 " + zeros + " 00 " + zeros + " ffffffff 00000001 00000000 00200200 lo\n";
    EXPECT_FALSE(hasDefaultRoute(""));
    EXPECT_FALSE(hasDefaultRoute(toLink));
    EXPECT_FALSE(hasDefaultRoute(toLink + rejected)) << "what Linux lists without IPv6 routes";
    EXPECT_TRUE(hasDefaultRoute(toLink + viaRouter));
    // The rejected line comes first here: it must be passed over and not end the search.
    EXPECT_TRUE(hasDefaultRoute(rejected + viaRouter));

    // The router asked for the pinhole: the default route's next hop, and where it is.
    const std::string viaGlobal = zeros + " 00 " + zeros + " 00 20010db8000700000000000000000001" +
                                  " 00000400 00000002 00000000 00000003 hm0\n";
    // Up but without flag 0x2, and its next hop is all zeros, so there is no router to send a
    // request to.
    const std::string noNextHop =
        zeros + " 00 " + zeros + " 00 " + zeros + " 00000400 00000002 00000000 00000001 ppp0\n";
    EXPECT_EQ(defaultRouter6(""), std::nullopt);
    EXPECT_EQ(defaultRouter6(toLink + rejected), std::nullopt);
    EXPECT_EQ(defaultRouter6(noNextHop), std::nullopt) << "a route with no router names none";
    ASSERT_TRUE(defaultRouter6(rejected + viaRouter));
    EXPECT_EQ(defaultRouter6(rejected + viaRouter)->address, six("fe80::1"));
    EXPECT_EQ(defaultRouter6(rejected + viaRouter)->interface, "eth0");
    // The route without a next hop is listed first, so the search must go on to the one that names
    // a router.
    ASSERT_TRUE(defaultRouter6(noNextHop + viaGlobal));
    EXPECT_EQ(defaultRouter6(noNextHop + viaGlobal)->address, six("2001:db8:7::1"));

    // Whatever /proc gives, nothing is thrown (the router's thread reads it).
    const std::string longFlags = zeros + " 00 " + zeros + " 00 " + zeros +
                                  " 00000400 00000002 00000000 fffffffffffffffffffff eth0\n";
    // The flags have more digits than a 64-bit number can hold. A conversion such as std::stoul
    // would throw out_of_range on them; here the line must simply not count.
    EXPECT_FALSE(hasDefaultRoute(longFlags));
    EXPECT_TRUE(readInterfaceAddresses("20010db8000700000000000000000002 02 40 00 "
                                       "fffffffffffffffffffffff eth0\n")
                    .empty());
}

// The router's firewall control as a table of pinholes, with its errors on demand.
class FakeFirewall : public PinholeCalls {
public:
    // A set addError wins over nameless, and both leave id as it was and open nothing. On success
    // the lease is stored under a new id.
    int add(const NetAddress& address, unsigned short port, sf::Uint32 lease,
            std::string& id) override {
        // Recorded before the outcome is decided, so the list shows refused and unanswered
        // requests as well.
        calls.push_back("add " + address.toString() + " " + std::to_string(port) + " " +
                        std::to_string(lease));
        if (addError != 0)
            return addError;
        if (nameless)
            return 0;
        // The counter is not reset when a test empties open, so a pinhole asked for again gets a
        // new id, "2" after "1".
        id = std::to_string(++made);
        open[id] = lease;
        return 0;
    }
    // Silence is checked before the table, so a silent router gives -3 even for an id it does not
    // know. Only update looks at silent; add and remove answer as usual.
    int update(const std::string& id, sf::Uint32 lease) override {
        calls.push_back("update " + id + " " + std::to_string(lease));
        if (silent)
            return -3;
        if (!open.count(id))
            return 704; // NoSuchEntry
        open[id] = lease;
        return 0;
    }
    int remove(const std::string& id) override {
        calls.push_back("remove " + id);
        return open.erase(id) ? 0 : 704;
    }
    std::string words(int error) override { return error == 606 ? "Action not authorized" : ""; }

    std::vector<std::string> calls;
    // Leases by pinhole id. Emptying it plays a router that has lost its table, after which update
    // and remove answer 704.
    std::map<std::string, sf::Uint32> open;
    // 0 lets add succeed. In these tests a positive code is the router's refusal, and -3 stands
    // for no answer at all.
    int addError = 0;
    bool nameless = false; // it says yes without naming the pinhole
    bool silent = false;
    int made = 0;
};

// The one pinhole entry of the ledger, or a Held of kind NatPmp when there is none.
Held pinholeHeld(const Holdings& held) {
    for (const Held& entry : held.list())
        if (entry.kind == Held::Kind::Pinhole)
            return entry;
    return {};
}

// Follows one pinhole through opening, renewal, a router that forgot it and a router that falls
// silent, then tries three ways in which opening fails. After each step the ledger must match what
// may really be open, since that is what has to be closed later.
TEST(Pinhole, OpensRenewsAndOpensAgainWhatTheRouterForgot) {
    const NetAddress home = six("2001:db8:7::2");
    using Calls = std::vector<std::string>;
    FakeFirewall router;
    Holdings held;
    PinholeAnswer open = openPinhole(router, home, 4444, pinholeLease, held);
    ASSERT_EQ(open.kind, PinholeAnswer::Kind::Opened);
    EXPECT_EQ(open.id, "1");
    EXPECT_EQ(open.address, home);
    EXPECT_EQ(pinholeHeld(held).state, Held::State::Granted);
    EXPECT_EQ(pinholeHeld(held).id, "1") << "its name, to remove it by";

    PinholeAnswer renewed = renewPinhole(router, open, 4444, pinholeLease, held);
    EXPECT_EQ(renewed.kind, PinholeAnswer::Kind::Opened);
    EXPECT_EQ(renewed.id, "1") << "renewed in place";

    router.open.clear(); // the router restarted
    // The update of "1" gets 704, and the renewal itself then sends a new add, so the caller sees
    // Opened with a new id and no failure.
    renewed = renewPinhole(router, renewed, 4444, pinholeLease, held);
    EXPECT_EQ(renewed.kind, PinholeAnswer::Kind::Opened);
    EXPECT_EQ(renewed.id, "2") << "asked for again";
    // The new pinhole takes the place of the old entry and does not join it.
    EXPECT_EQ(held.list().size(), 1u);
    EXPECT_EQ(pinholeHeld(held).id, "2") << "the forgotten one is not asked to close";

    router.silent = true;
    const PinholeAnswer unanswered = renewPinhole(router, renewed, 4444, pinholeLease, held);
    EXPECT_EQ(unanswered.kind, PinholeAnswer::Kind::NoAnswer);
    EXPECT_EQ(unanswered.id, "2") << "kept, to be tried again";
    EXPECT_EQ(pinholeHeld(held).state, Held::State::Granted) << "and still to be closed";
    // The silent router got a single update and no new add: only an entry the router says it does
    // not know is asked for again. The 600 in each call is pinholeLease.
    EXPECT_EQ(router.calls, (Calls{"add 2001:db8:7::2 4444 600", "update 1 600", "update 1 600",
                                   "add 2001:db8:7::2 4444 600", "update 2 600"}));

    FakeFirewall refusing;
    Holdings none;
    refusing.addError = 606;
    const PinholeAnswer refused = openPinhole(refusing, home, 4444, pinholeLease, none);
    EXPECT_EQ(refused.kind, PinholeAnswer::Kind::Refused);
    EXPECT_EQ(refused.reason, "606 Action not authorized");
    EXPECT_TRUE(none.list().empty()) << "refused: nothing held";
    // The ledger is still empty from the refusal above, so the entry found next can only come from
    // this unanswered request.
    refusing.addError = -3;
    EXPECT_EQ(openPinhole(refusing, home, 4444, pinholeLease, none).kind,
              PinholeAnswer::Kind::NoAnswer);
    EXPECT_EQ(pinholeHeld(none).kind, Held::Kind::Pinhole) << "sent, so it may be open";
    EXPECT_EQ(pinholeHeld(none).state, Held::State::Asked);

    FakeFirewall nameless;
    Holdings unnamed;
    nameless.nameless = true;
    PinholeAnswer yes = openPinhole(nameless, home, 4444, pinholeLease, unnamed);
    // The router said yes, but without an id the pinhole can be neither renewed nor removed, so
    // the host is told of a refusal while the ledger keeps the entry as Asked.
    EXPECT_EQ(yes.kind, PinholeAnswer::Kind::Refused) << "a pinhole without a name cannot be kept";
    EXPECT_EQ(yes.reason, "no pinhole named in its answer");
    EXPECT_EQ(pinholeHeld(unnamed).state, Held::State::Asked) << "it may be open all the same";
    // Set by hand, because openPinhole is not told the router's IPv4 address and the line below
    // names it.
    yes.router = sf::IpAddress(192, 168, 7, 1);
    EXPECT_EQ(pinholeLine(yes, 4444, true),
              "The router at 192.168.7.1 refused to open UDP port 4444 over IPv6 (UPnP: no "
              "pinhole named in its answer), so players on the internet join over IPv4 only");
}

// The pinhole's lease is the forward's: minutes, renewed half-way through what is left, every
// lapsedRetry once it has run out.
TEST(Pinhole, LeaseAndRenewalTiming) {
    EXPECT_EQ(pinholeLease, askedLease);
    EXPECT_LE(pinholeLease, 15u * 60u) << "a crash leaves the pinhole for minutes, not hours";
    EXPECT_GE(pinholeLease, 600u) << "not renewed so often that a slow router is asked all day";
    struct Case {
        // Half of what is left of 600 seconds: after 300 it is 150, after 450 it is 75. After 599
        // half a second is left, which must come out as 1, since a wait of 0 would renew without
        // pause. At 600 nothing is left and lapsedRetry takes over.
        sf::Uint32 elapsed;
        sf::Uint32 after;
    } cases[] = {{0, 300}, {300, 150}, {450, 75}, {599, 1}, {600, lapsedRetry}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed);
        EXPECT_EQ(renewAfter(pinholeLease, c.elapsed), c.after);
    }
}

TEST(Pinhole, TellsTheHostWhatCameOfIt) {
    PinholeAnswer answer;
    answer.address = six("2001:db8:7::2");
    answer.router = sf::IpAddress(192, 168, 7, 1);
    // Works on a copy, so the kind and reason of one row do not leak into the next.
    auto with = [&](PinholeAnswer::Kind kind, const std::string& reason = "") {
        PinholeAnswer a = answer;
        a.kind = kind;
        a.reason = reason;
        return a;
    };
    using Kind = PinholeAnswer::Kind;
    const std::string neither =
        ", so players on the internet cannot join over IPv6 either: let the other player host "
        "(if they can host over IPv6 only, you need IPv6 too)";
    const std::string ipv4Only = ", so players on the internet join over IPv4 only";
    struct Case {
        const char* name;
        PinholeAnswer answer;
        // Decides how a line of failure ends, with neither or with ipv4Only. An opened pinhole
        // reads the same either way.
        bool ipv4Works;
        std::string line;
    } cases[] = {
        {"opened", with(Kind::Opened), false,
         "Players on the internet can join with gravelock --join [2001:db8:7::2]:4444 --code "
         "K7QM-3XPA"},
        {"opened beside IPv4", with(Kind::Opened), true,
         "Players on the internet can join with gravelock --join [2001:db8:7::2]:4444 --code "
         "K7QM-3XPA"},
        {"no route", with(Kind::NoRoute), false,
         "This computer has no IPv6 route to the internet" + neither},
        {"no route, IPv4 works", with(Kind::NoRoute), true,
         "This computer has no IPv6 route to the internet" + ipv4Only},
        {"no global address", with(Kind::NoAddress), false,
         "This computer has no global IPv6 address (only addresses of the home network)" + neither},
        {"no UPnP", with(Kind::NoAnswer), false,
         "No router answered a request to open UDP port 4444 over IPv6 (UPnP IGD 2)" + neither},
        {"not IGD 2", with(Kind::NoService), true,
         "The router at 192.168.7.1 does not open IPv6 pinholes (it offers no UPnP IGD 2 "
         "firewall control)" +
             ipv4Only},
        {"refused", with(Kind::Refused, "606 Action not authorized"), false,
         "The router at 192.168.7.1 refused to open UDP port 4444 over IPv6 (UPnP: 606 Action "
         "not authorized)" +
             neither},
        {"refused in words with a terminal's escapes", with(Kind::Refused, "606 \x1b]0;owned\x07"),
         false,
         "The router at 192.168.7.1 refused to open UDP port 4444 over IPv6 (UPnP: 606 ]0;owned)" +
             neither},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The extra text belongs to the command that players type, so it shows up only in the
        // opened rows. In the last row the escape and bell bytes are dropped from the router's
        // words, while the printable "]0;owned" between them stays.
        EXPECT_EQ(pinholeLine(c.answer, 4444, c.ipv4Works, " --code K7QM-3XPA"), c.line);
    }
}

// Where the pinhole lets players in, the IPv4 side's line of failure points at it, not at the
// other player.
TEST(Pinhole, TheIpv4LineSaysWhatIPv6StillOpens) {
    // The last argument of routerLine says that IPv6 is open, and each of the three failures below
    // must then end by pointing to the next line.
    RouterAnswer shared;
    shared.kind = RouterAnswer::Kind::NotPublic;
    shared.protocol = "UPnP";
    shared.router = sf::IpAddress(192, 168, 7, 1);
    shared.outside = sf::IpAddress(100, 64, 26, 1);
    EXPECT_EQ(routerLine(shared, 4444, "", true),
              "The router at 192.168.7.1 has no public address (it reports 100.64.26.1, an "
              "address of the internet provider's network, shared with other homes), so players "
              "on the internet cannot reach this computer over IPv4 and forwarding a port cannot "
              "help here; players with IPv6 can still join with the next line");
    // Only the kind is set, so the line names no router, and it is the one of the three that
    // advises forwarding the port by hand.
    RouterAnswer silent;
    silent.kind = RouterAnswer::Kind::NoAnswer;
    EXPECT_EQ(routerLine(silent, 4444, "", true),
              "No router answered a request to open UDP port 4444, so players on the internet "
              "cannot join over IPv4 yet; forward UDP port 4444 to this computer by hand in the "
              "router's settings; players with IPv6 can still join with the next line");
    // Without a default route a forward made by hand would not help either, so this line gives the
    // cause and leaves that advice out.
    RouterAnswer noRoute;
    noRoute.kind = RouterAnswer::Kind::NoRoute;
    EXPECT_EQ(routerLine(noRoute, 4444, "", true),
              "No router answered a request to open UDP port 4444: this computer has no default "
              "route to the internet, so players on the internet cannot join it over IPv4; "
              "players with IPv6 can still join with the next line");
}

} // namespace
