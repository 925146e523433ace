/*
 * Plays scripted histories against a Presence and checks what is reported and which state follows.
 * Each step goes to one of three functions: hear for word from the other copy, lapse for a passing
 * frame, takeHealth for a reported count. All three work on the same Presence, so the steps of a
 * case must run in order, while each case starts from a fresh one.
 */
#include "session/Presence.hpp"
#include "entities/Player.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One thing that happens to the other copy's presence, what it should say, and the state after.
struct Step {
    // Selects the function the step calls, and with it whether news or result is compared; the
    // fields of the other kinds are only filled in.
    enum Kind { Heard, Frame, Health } kind;
    sf::Int32 at;
    Arrival arrival = Arrival::SameCopy; // Heard
    sf::Int32 reported = fullHealth;     // Health
    PeerNews news = PeerNews::None;      // Heard
    bool result = false;                 // Frame: it just went; Health: the count was taken
    PeerState after = PeerState::Playing;
};

constexpr sf::Int32 wait = fullHealthWaitMs;

// The three makers fill Step by position, so reordering its fields means changing all of them.
Step heard(sf::Int32 at, PeerNews news, PeerState after = PeerState::Playing,
           Arrival arrival = Arrival::SameCopy) {
    return {Step::Heard, at, arrival, fullHealth, news, false, after};
}
// goneNow is true only for the frame that turns the state to Gone; a later frame finds it Gone
// already and expects false.
Step frame(sf::Int32 at, bool goneNow, PeerState after) {
    return {Step::Frame, at, Arrival::SameCopy, fullHealth, PeerNews::None, goneNow, after};
}
Step health(sf::Int32 at, sf::Int32 reported, bool taken, PeerState after) {
    return {Step::Health, at, Arrival::SameCopy, reported, PeerNews::None, taken, after};
}

// Limits are inclusive and run from different moments. Silence counts from the last word: heard at
// 1000 and 1030, the copy is still Playing at 1030 + silenceMs - 1 and Gone one millisecond later.
// The joining wait counts from the first word: a client that joined at 1000, fell silent and came
// back still stops joining at 1000 + wait.
TEST(Presence, EveryTransitionOfTheOtherCopy) {
    using S = PeerState;
    using N = PeerNews;
    // Some fixed times lean on the constants: the frame at 5000 after word at 1030 finds the copy
    // Gone only while silenceMs is at most 3970, and the client that comes back is still joining
    // only while silenceMs + 10 is below wait.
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
        Presence presence;
        int i = 0;
        for (const Step& step : c.steps) {
            // Steps are numbered from 0. A failed EXPECT does not stop the case, so later steps
            // may fail just because an earlier one left another state; start with the first
            // failure.
            SCOPED_TRACE("step " + std::to_string(i++));
            switch (step.kind) {
            case Step::Heard:
                EXPECT_EQ(hear(presence, step.arrival, step.at), step.news);
                break;
            case Step::Frame:
                EXPECT_EQ(lapse(presence, step.at), step.result);
                break;
            case Step::Health:
                EXPECT_EQ(takeHealth(presence, step.reported, step.at), step.result);
                break;
            }
            EXPECT_EQ(presence.state, step.after);
            // A joining copy already counts as present, while None and Gone do not.
            EXPECT_EQ(presence.present(), step.after == S::Joining || step.after == S::Playing);
        }
    }
}

} // namespace
