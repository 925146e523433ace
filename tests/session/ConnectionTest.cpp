#include "session/Connection.hpp"
#include "entities/Player.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// One thing that happens to the other copy's presence, what it should say, and the state after.
struct Step {
    enum Kind { Heard, Frame, Health } kind;
    sf::Int32 at;
    Arrival arrival = Arrival::SameCopy; // Heard
    sf::Int32 reported = fullHealth;     // Health
    std::optional<PeerEvent::Kind> news; // Heard
    bool result = false;                 // Frame: it just went; Health: the count was taken
    PeerState after = PeerState::Playing;
};

constexpr sf::Int32 wait = fullHealthWaitMs;

// What a datagram heard is news of: nothing, or an event.
namespace N {
constexpr std::nullopt_t None = std::nullopt;
constexpr PeerEvent::Kind Joined = PeerEvent::Kind::Joined;
constexpr PeerEvent::Kind Back = PeerEvent::Kind::Back;
constexpr PeerEvent::Kind NewPeer = PeerEvent::Kind::NewPeer;
} // namespace N

Step heard(sf::Int32 at, std::optional<PeerEvent::Kind> news, PeerState after = PeerState::Playing,
           Arrival arrival = Arrival::SameCopy) {
    return {Step::Heard, at, arrival, fullHealth, news, false, after};
}
Step frame(sf::Int32 at, bool goneNow, PeerState after) {
    return {Step::Frame, at, Arrival::SameCopy, fullHealth, std::nullopt, goneNow, after};
}
Step health(sf::Int32 at, sf::Int32 reported, bool taken, PeerState after) {
    return {Step::Health, at, Arrival::SameCopy, reported, std::nullopt, taken, after};
}

// The kinds of the events that came since the last call.
std::vector<PeerEvent::Kind> taken(Connection& connection) {
    std::vector<PeerEvent::Kind> kinds;
    for (const PeerEvent& event : connection.takeEvents())
        kinds.push_back(event.kind);
    return kinds;
}

TEST(Connection, EveryTransitionOfTheOtherCopy) {
    using S = PeerState;
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"comes, goes after silenceMs once, comes back",
         {frame(5000, false, S::None), heard(1000, N::Joined), heard(1030, N::None),
          frame(1030 + silenceMs - 1, false, S::Playing), frame(1030 + silenceMs, true, S::Gone),
          frame(9000, false, S::Gone), heard(9000, N::Back), heard(9030, N::None)}},
        {"heard after a silence that no frame noticed yet is back all the same",
         {heard(1000, N::Joined), heard(1000 + silenceMs, N::Back)}},
        {"silence is measured across the clock's wrap",
         {heard(-100, N::Joined), frame(-100 + silenceMs - 1, false, S::Playing),
          frame(-100 + silenceMs, true, S::Gone)}},
        {"a new server is news at once, silent or not",
         {heard(1000, N::Joined), heard(1030, N::NewPeer, S::Playing, Arrival::NewCopy),
          frame(5000, true, S::Gone), heard(6000, N::NewPeer, S::Playing, Arrival::NewCopy)}},
        {"a new client joins until it counts our soldier at full health, then every count is taken",
         {heard(1000, N::Joined, S::Joining, Arrival::NewClient),
          health(1000, 200, false, S::Joining), health(1033, 0, false, S::Joining),
          health(1066, fullHealth, true, S::Playing), health(1100, 450, true, S::Playing),
          health(1133, 0, true, S::Playing)}},
        {"a client that never notices us plays after the wait",
         {heard(5000, N::Joined, S::Joining, Arrival::NewClient),
          health(5000 + wait - 1, 300, false, S::Joining),
          health(5000 + wait, 300, true, S::Playing),
          health(5000 + wait + 33, 250, true, S::Playing)}},
        {"a joining client that goes silent and comes back still joins until its wait is over",
         {heard(1000, N::Joined, S::Joining, Arrival::NewClient),
          frame(1000 + silenceMs, true, S::Gone), heard(1000 + silenceMs + 10, N::Back, S::Joining),
          health(1000 + silenceMs + 10, 300, false, S::Joining),
          heard(1000 + wait, N::None, S::Playing), health(1000 + wait, 300, true, S::Playing)}},
        {"another client in a playing client's place joins afresh",
         {heard(1000, N::Joined, S::Joining, Arrival::NewClient),
          health(1010, fullHealth, true, S::Playing),
          heard(4000, N::NewPeer, S::Joining, Arrival::NewClient),
          health(4010, 100, false, S::Joining)}},
        {"with nobody joining, every count is taken",
         {health(0, 200, true, S::None), heard(10, N::Joined), health(20, 0, true, S::Playing)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection;
        int i = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE("step " + std::to_string(i++));
            using Kinds = std::vector<PeerEvent::Kind>;
            switch (step.kind) {
            case Step::Heard:
                connection.hear(step.arrival, step.at);
                EXPECT_EQ(taken(connection), step.news ? Kinds{*step.news} : Kinds{});
                break;
            case Step::Frame:
                EXPECT_EQ(connection.lapse(step.at), step.result);
                EXPECT_EQ(taken(connection), step.result ? Kinds{PeerEvent::Kind::Left} : Kinds{});
                break;
            case Step::Health:
                EXPECT_EQ(connection.takeHealth(step.reported, step.at), step.result);
                EXPECT_EQ(taken(connection), Kinds{});
                break;
            }
            EXPECT_EQ(connection.state(), step.after);
            EXPECT_EQ(connection.present(), step.after == S::Joining || step.after == S::Playing);
        }
    }
}

// Whatever happens in one frame is told, in order: a join and a new match, a leaving and a
// return, what the links said.
TEST(Connection, QueuesEveryEventOfAFrameInOrder) {
    Connection connection(Role::Client, {sf::IpAddress(192, 168, 1, 20), 4444});
    connection.hear(Arrival::SameCopy, 1000);
    connection.newMatch();
    const LinkNews refused{LinkNews::Kind::CodeRefused, {sf::IpAddress(192, 168, 1, 20), 4444}};
    connection.tell(refused);
    const std::vector<PeerEvent> events = connection.takeEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, PeerEvent::Kind::Joined);
    EXPECT_EQ(events[0].who, (Endpoint{sf::IpAddress(192, 168, 1, 20), 4444}));
    EXPECT_EQ(events[1].kind, PeerEvent::Kind::NewMatch);
    EXPECT_EQ(events[2].kind, PeerEvent::Kind::Link);
    EXPECT_EQ(events[2].news, refused);
    EXPECT_TRUE(connection.takeEvents().empty()) << "each is told once";
}

TEST(Connection, TheClientSaysOnceThatTheServerDoesNotAnswer) {
    struct Frame {
        sf::Int32 now;
        bool sent, heard, says;
    };
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        std::optional<sf::Int32> answeredAt; // the server answered in the code's words
        bool sendFails = false;
    } cases[] = {
        {"nothing before the first send",
         {{0, false, false, false}, {5000, false, false, false}, {5100, true, false, false}},
         std::nullopt,
         false},
        {"3 s after the first send, once",
         {{1000, true, false, false},
          {3999, true, false, false},
          {4000, true, false, true},
          {9000, true, false, false}},
         std::nullopt,
         false},
        {"a server that answers in time is never reported",
         {{0, true, false, false}, {2999, true, true, false}, {5000, true, false, false}},
         std::nullopt,
         false},
        {"again once it was heard and then lost for 3 s",
         {{0, true, false, false},
          {3000, true, false, true},
          {3500, true, true, false},
          {6499, true, false, false},
          {6500, true, false, true},
          {20000, true, false, false}},
         std::nullopt,
         false},
        {"not while the server answers in the code's words",
         {{1000, true, false, false}, {4000, true, false, false}, {9000, true, false, false}},
         2500,
         false},
        {"not when the system would not send at all",
         {{1000, true, false, false}, {4000, true, false, false}},
         std::nullopt,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection(Role::Client, {sf::IpAddress(10, 1, 2, 3), 4444});
        if (c.sendFails)
            connection.tell({LinkNews::Kind::SendFailed, connection.peer(), 0, 0, 97});
        connection.takeEvents();
        for (const Frame& f : c.frames) {
            SCOPED_TRACE(f.now);
            connection.watch(f.now, f.sent, f.heard, c.answeredAt);
            const std::vector<PeerEvent::Kind> kinds = taken(connection);
            EXPECT_EQ(kinds.size() == 1 && kinds[0] == PeerEvent::Kind::NoAnswer, f.says);
            EXPECT_EQ(kinds.empty(), !f.says);
        }
    }
}

TEST(Connection, AfterTheOtherPlayerLeftNoAnswerIsNotSaid) {
    Connection connection(Role::Client, {sf::IpAddress(10, 1, 2, 3), 4444});
    connection.hear(Arrival::SameCopy, 0);
    connection.watch(0, true, true, std::nullopt);
    connection.watch(1500, true, false, std::nullopt);
    EXPECT_TRUE(
        connection.lapse(1500)); // "The other player has left", 1.5 s after the last datagram
    connection.takeEvents();
    for (sf::Int32 now = 1516; now < 60000; now += 16) {
        connection.watch(now, true, false, std::nullopt);
        ASSERT_TRUE(taken(connection).empty()) << now;
    }
    connection.watch(60000, true, true, std::nullopt); // the server is back
    connection.watch(63000, true, false, std::nullopt);
    EXPECT_EQ(taken(connection), (std::vector<PeerEvent::Kind>{PeerEvent::Kind::NoAnswer}))
        << "and lost again without a word of leaving";
}

} // namespace
