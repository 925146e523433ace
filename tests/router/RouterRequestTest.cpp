#include "router/RouterRequest.hpp"
#include "router/Words.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// What the fake router does with a request.
enum class Answer {
    Grants,
    Silent, // acts on it, but its answer is lost
    Late,   // its answer has not come when the game closes
    Refuses,
    Throws,         // the game's own code throws while asking
    ThrowsAnything, // ... something that is not an exception
    Absent,         // not there (NAT-PMP: no answer; UPnP: no device; IPv6: no address)
};

// How the fake router behaves, and the calls it got, as "NAT-PMP map 4444 600".
struct Script {
    Answer natPmp = Answer::Refuses;
    Answer upnp = Answer::Absent;
    Answer pinhole = Answer::Absent;
    unsigned short grantPort = 0; // 0: the port asked
    sf::Uint32 grantLease = askedLease;
    bool removalsAnswered = true;
    bool upnpOurs = true; // the port asked forwards to this computer

    std::mutex mutex;
    std::vector<std::string> calls;

    void record(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

// The router of the script, keeping the ledger as the real devices do.
class FakeRouter : public RouterDevices {
public:
    explicit FakeRouter(std::shared_ptr<Script> given) : script(std::move(given)) {}

    PinholeAnswer ipv6Here() override {
        PinholeAnswer here;
        here.kind = script->pinhole == Answer::Absent ? PinholeAnswer::Kind::NoRoute
                                                      : PinholeAnswer::Kind::NoAnswer;
        here.address = NetAddress::parse("2001:db8:7::2").value();
        return here;
    }
    void searchOverIpv6() override {}
    RouterAnswer mapNatPmp(unsigned short, unsigned short externalPort, sf::Uint32 lease,
                           const std::atomic<bool>& stopping, Holdings& held) override {
        return map("NAT-PMP", script->natPmp, Held::Kind::NatPmp, externalPort, lease, held,
                   &stopping);
    }
    RouterAnswer mapUpnp(unsigned short, unsigned short externalPort, sf::Uint32 lease,
                         Holdings& held) override {
        return map("UPnP", script->upnp, Held::Kind::Upnp, externalPort, lease, held, nullptr);
    }
    PinholeAnswer openPinhole(const NetAddress& address, unsigned short port, sf::Uint32 lease,
                              Holdings& held) override {
        script->record("pinhole open " + std::to_string(port) + " " + std::to_string(lease));
        PinholeAnswer answer;
        answer.address = address;
        throwIfAsked(script->pinhole);
        held.asked(Held::Kind::Pinhole, port, lease);
        if (script->pinhole == Answer::Grants) {
            held.granted(Held::Kind::Pinhole, port, port, lease, "7");
            answer.kind = PinholeAnswer::Kind::Opened;
            answer.id = "7";
        } else if (script->pinhole == Answer::Refuses) {
            held.refused(Held::Kind::Pinhole, port);
            answer.kind = PinholeAnswer::Kind::Refused;
            answer.reason = "606 Action not authorized";
        }
        return answer;
    }
    PinholeAnswer renewPinhole(const PinholeAnswer& open, unsigned short, sf::Uint32,
                               Holdings&) override {
        return open;
    }
    bool unmapNatPmp(unsigned short port) override {
        script->record("NAT-PMP remove " + std::to_string(port));
        return script->removalsAnswered;
    }
    int removeUpnp(unsigned short externalPort) override {
        script->record("UPnP remove " + std::to_string(externalPort));
        return script->removalsAnswered ? 0 : -3;
    }
    std::optional<bool> upnpForwardsToUs(unsigned short externalPort, unsigned short) override {
        script->record("UPnP ours " + std::to_string(externalPort));
        if (!script->removalsAnswered)
            return std::nullopt;
        return script->upnpOurs;
    }
    int closePinhole(const std::string& id) override {
        script->record("pinhole close " + id);
        return script->removalsAnswered ? 0 : -3;
    }

private:
    static void throwIfAsked(Answer answer) {
        if (answer == Answer::Throws)
            throw std::runtime_error("stoul");
        if (answer == Answer::ThrowsAnything)
            throw 42;
    }

    RouterAnswer map(const char* protocol, Answer how, Held::Kind kind, unsigned short asked,
                     sf::Uint32 lease, Holdings& held, const std::atomic<bool>* stopping) {
        script->record(std::string(protocol) + " map " + std::to_string(asked) + " " +
                       std::to_string(lease));
        RouterAnswer answer;
        answer.protocol = protocol;
        answer.router = sf::IpAddress(192, 168, 7, 1);
        throwIfAsked(how);
        if (how == Answer::Absent)
            return answer; // NoAnswer, nothing sent
        held.asked(kind, asked, lease);
        if (how == Answer::Late)
            while (stopping && !*stopping)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (how == Answer::Grants) {
            const unsigned short port = script->grantPort ? script->grantPort : asked;
            held.granted(kind, asked, port, script->grantLease);
            answer.kind = RouterAnswer::Kind::Mapped;
            answer.outside = sf::IpAddress(11, 26, 1, 1);
            answer.externalPort = port;
            answer.lease = script->grantLease;
        } else if (how == Answer::Refuses) {
            held.refused(kind, asked);
            answer.kind = RouterAnswer::Kind::Refused;
            answer.reason = "not authorized";
        }
        return answer;
    }

    std::shared_ptr<Script> script;
};

// A request on the fake router: what it prints while the game runs, and when it stops.
struct HostRun {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::optional<RouterRequest> request;
    std::string said; // printed while the game runs

    void start() {
        std::shared_ptr<Script> shared = script;
        request.emplace(4444, " --code K7QM-3XPA",
                        [shared] { return std::make_unique<FakeRouter>(shared); });
    }
    // Collects what is printed until `done` holds (or 10 s pass: false).
    bool until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            std::ostringstream out;
            request->printNews(out);
            said += out.str();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool saidOrCalled(const std::string& what) {
        return until([&] {
            const std::vector<std::string> calls = script->seen();
            return said.find(what) != std::string::npos ||
                   std::find(calls.begin(), calls.end(), what) != calls.end();
        });
    }
    std::string stop() {
        std::ostringstream out;
        request->stop(out);
        return out.str();
    }
};

// The lines of `text` that say what became of a forward or pinhole at the end.
std::vector<std::string> closing(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        for (const char* start :
             {"The router no longer", "The router did not answer", "The router's IPv6 pinhole"})
            if (line.rfind(start, 0) == 0)
                lines.push_back(line);
    return lines;
}

using Lines = std::vector<std::string>;
const std::string removed = forwardRemovedLine(4444);

// Whatever the router said, a request that was sent may have opened the port: every way out
// sends its removal, and says what is gone or what stays. What the router refused, or a port
// it says is another computer's, is never asked to be removed.
TEST(RouterRequest, RemovesOnEveryWayOut) {
    struct Case {
        const char* name;
        std::function<void(Script&)> setUp;
        std::string waitFor; // a line printed or a call made before the game closes
        Lines calls;
        Lines closing;
    } cases[] = {
        {"NAT-PMP granted",
         [](Script& s) { s.natPmp = Answer::Grants; },
         "Players on the internet can join",
         {"NAT-PMP map 4444 600", "NAT-PMP remove 4444"},
         {removed}},
        {"NAT-PMP sent, its answer late as the game closes",
         [](Script& s) { s.natPmp = Answer::Late; },
         "NAT-PMP map 4444 600",
         {"NAT-PMP map 4444 600", "NAT-PMP remove 4444"},
         {removed}},
        {"NAT-PMP's answers lost, no UPnP",
         [](Script& s) { s.natPmp = Answer::Silent; },
         "No router answered",
         {"NAT-PMP map 4444 600", "UPnP map 4444 600", "NAT-PMP remove 4444"},
         {removed}},
        {"refused by both",
         [](Script& s) {
             s.natPmp = Answer::Refuses;
             s.upnp = Answer::Refuses;
         },
         "refused to open",
         {"NAT-PMP map 4444 600", "UPnP map 4444 600"},
         {}},
        {"UPnP granted",
         [](Script& s) { s.upnp = Answer::Grants; },
         "Players on the internet can join",
         {"NAT-PMP map 4444 600", "UPnP map 4444 600", "UPnP remove 4444"},
         {removed}},
        {"UPnP sent, its answer lost, the forward ours",
         [](Script& s) { s.upnp = Answer::Silent; },
         "refused to open",
         {"NAT-PMP map 4444 600", "UPnP map 4444 600", "UPnP ours 4444", "UPnP remove 4444"},
         {removed}},
        {"UPnP sent, its answer lost, the port another computer's",
         [](Script& s) {
             s.upnp = Answer::Silent;
             s.upnpOurs = false;
         },
         "refused to open",
         {"NAT-PMP map 4444 600", "UPnP map 4444 600", "UPnP ours 4444"},
         {}},
        {"granted, the router gone at the end",
         [](Script& s) {
             s.natPmp = Answer::Grants;
             s.removalsAnswered = false;
         },
         "Players on the internet can join",
         {"NAT-PMP map 4444 600", "NAT-PMP remove 4444"},
         {forwardStaysLine(4444, askedLease)}},
        {"sent, its answer lost, the router gone at the end",
         [](Script& s) {
             s.natPmp = Answer::Silent;
             s.removalsAnswered = false;
         },
         "No router answered",
         {"NAT-PMP map 4444 600", "UPnP map 4444 600", "NAT-PMP remove 4444"},
         {forwardMayStayLine(4444, askedLease)}},
        {"the pinhole opened",
         [](Script& s) {
             s.upnp = Answer::Refuses;
             s.pinhole = Answer::Grants;
         },
         "[2001:db8:7::2]:4444",
         {"NAT-PMP map 4444 600", "UPnP map 4444 600", "pinhole open 4444 600", "pinhole close 7"},
         {pinholeClosedLine(4444)}},
        {"the pinhole asked for, its answer lost",
         [](Script& s) { s.pinhole = Answer::Silent; },
         "over IPv6",
         {"NAT-PMP map 4444 600", "UPnP map 4444 600", "pinhole open 4444 600"},
         {pinholeMayStayLine(4444, pinholeLease)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostRun run;
        c.setUp(*run.script);
        run.start();
        ASSERT_TRUE(run.saidOrCalled(c.waitFor)) << run.said;
        EXPECT_EQ(closing(run.said), Lines{}) << "nothing said of the end before it";
        const std::string atStop = run.stop();
        EXPECT_EQ(run.script->seen(), c.calls);
        EXPECT_EQ(closing(run.said + atStop), c.closing);
    }
}

// An error the thread did not expect ends the asking, and what the router may hold is taken
// back at once (it would not be renewed), with a line that says so; the way in is gone.
TEST(RouterRequest, CatchesWhatItThrowsAndStillRemoves) {
    struct Case {
        const char* name;
        std::function<void(Script&)> setUp;
        Lines calls;
        std::string error;
    } cases[] = {
        {"an exception once the forward is granted",
         [](Script& s) {
             s.natPmp = Answer::Grants;
             s.pinhole = Answer::Throws;
         },
         {"NAT-PMP map 4444 600", "pinhole open 4444 600", "NAT-PMP remove 4444"},
         routerErrorLine("stoul")},
        {"something else, once a request was sent",
         [](Script& s) {
             s.natPmp = Answer::Silent;
             s.upnp = Answer::ThrowsAnything;
         },
         {"NAT-PMP map 4444 600", "UPnP map 4444 600", "NAT-PMP remove 4444"},
         routerErrorLine("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostRun run;
        c.setUp(*run.script);
        run.start();
        ASSERT_TRUE(run.until([&] { return !closing(run.said).empty(); })) << run.said;
        EXPECT_NE(run.said.find(c.error + "\n"), std::string::npos) << run.said;
        EXPECT_EQ(closing(run.said), Lines{removed});
        EXPECT_EQ(run.script->seen(), c.calls) << "removed before the game ends";
        EXPECT_FALSE(run.request->mapping().has_value());
        EXPECT_EQ(run.stop(), "") << "nothing more to say at the end";
        EXPECT_EQ(run.script->seen(), c.calls);
    }
}

// The forward is asked for again, for the full short lease and the port granted, half-way
// through what the router granted; removed by the game's port at the end.
TEST(RouterRequest, RenewsTheLeaseWhileTheGameRuns) {
    HostRun run;
    run.script->natPmp = Answer::Grants;
    run.script->grantPort = 4450;
    run.script->grantLease = 2; // s: renewed after 1 s
    run.start();
    ASSERT_TRUE(run.until([&] { return run.script->seen().size() >= 2; })) << run.said;
    const Lines asked = run.script->seen();
    EXPECT_EQ(Lines(asked.begin(), asked.begin() + 2),
              (Lines{"NAT-PMP map 4444 600", "NAT-PMP map 4450 600"}));
    run.stop();
    const Lines calls = run.script->seen();
    EXPECT_EQ(calls.back(), "NAT-PMP remove 4444");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "NAT-PMP remove 4444"), 1);
}

} // namespace
