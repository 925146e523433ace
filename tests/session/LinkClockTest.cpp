#include "session/LinkClock.hpp"
#include "wire/ClockSync.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// One of our datagrams going out at `echo` (our clock), reaching the other copy after `out` ms,
// held there `held` ms, and its answer coming back after `back` ms.
struct Trip {
    sf::Int32 echo;
    sf::Int32 out;
    sf::Int32 held;
    sf::Int32 back;
};

// Plays a trip against a clock whose reading is ours plus `theirOffset`.
void play(LinkClock& clock, sf::Int32 theirOffset, const Trip& trip) {
    const sf::Int32 answeredAt = wrappingSum(trip.echo, trip.out + trip.held);
    const sf::Int32 now = wrappingSum(answeredAt, trip.back);
    clock.exchange(trip.echo, trip.held, wrappingSum(answeredAt, theirOffset), now);
}

TEST(LinkClock, EstimatesTheOffsetFromOneExchange) {
    struct Case {
        const char* name;
        sf::Int32 theirOffset;
        Trip trip;
        sf::Int32 offset;
        sf::Int32 roundTrip;
    } cases[] = {
        {"equal ways", 5000, {1000, 20, 7, 20}, 5000, 40},
        {"equal ways, their clock behind", -123456, {1000, 25, 0, 25}, -123456, 50},
        // Half the difference of the two ways is the error NTP cannot see.
        {"slow way out", 5000, {1000, 50, 3, 10}, 5020, 60},
        {"slow way back", 5000, {1000, 10, 3, 50}, 4980, 60},
        {"no delay", 42, {1000, 0, 0, 0}, 42, 0},
        {"odd trip rounds toward zero", 0, {1000, 10, 0, 11}, -1, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkClock clock;
        EXPECT_FALSE(clock.known());
        play(clock, c.theirOffset, c.trip);
        ASSERT_TRUE(clock.known());
        EXPECT_EQ(clock.offset(), c.offset);
        EXPECT_EQ(clock.roundTrip(), c.roundTrip);
        EXPECT_EQ(clock.toLocal(wrappingSum(2000, c.offset)), 2000);
    }
}

TEST(LinkClock, KeepsTheExchangeWithTheShortestRoundTrip) {
    const sf::Int32 theirOffset = 7777;
    struct Case {
        const char* name;
        std::vector<Trip> trips;
        sf::Int32 offset;
        sf::Int32 roundTrip;
    } cases[] = {
        {"clean exchange among jittery ones",
         {{1000, 30, 5, 70},
          {1030, 80, 2, 25},
          {1060, 25, 9, 25},
          {1090, 60, 1, 30},
          {1120, 25, 4, 90}},
         theirOffset,
         50},
        {"a clean first exchange is not replaced by worse ones",
         {{1000, 20, 0, 20}, {1030, 20, 0, 60}, {1060, 70, 0, 20}},
         theirOffset,
         40},
        {"an equal trip later replaces the older one",
         {{1000, 20, 0, 20}, {1030, 30, 0, 10}},
         theirOffset + 10,
         40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkClock clock;
        for (const Trip& trip : c.trips)
            play(clock, theirOffset, trip);
        EXPECT_EQ(clock.offset(), c.offset);
        EXPECT_EQ(clock.roundTrip(), c.roundTrip);
    }
}

TEST(LinkClock, AStaleBestGivesWayToFresherExchanges) {
    // The route slows from 20 ms to 40 ms a round trip and the other clock is now 30 ms later.
    LinkClock clock;
    play(clock, 1000, {10000, 10, 0, 10});
    ASSERT_EQ(clock.roundTrip(), 20);
    struct Case {
        sf::Int32 age; // ms since the best exchange arrived
        bool replaced;
    } cases[] = {{1000, false}, {10000, false}, {19999 - 40, false}, {20000 - 40, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age);
        LinkClock aged = clock;
        play(aged, 1030, {10020 + c.age, 20, 0, 20});
        EXPECT_EQ(aged.roundTrip(), c.replaced ? 40 : 20);
        EXPECT_EQ(aged.offset(), c.replaced ? 1030 : 1000);
    }
}

TEST(LinkClock, RefusesNonsense) {
    struct Case {
        const char* name;
        sf::Int32 echo, heldFor, sentAt, now;
    } cases[] = {
        {"answer before the question", 5000, 0, 9000, 4999},
        {"negative hold", 5000, -1, 9000, 5040},
        {"held longer than the trip took", 5000, 41, 9000, 5040},
        {"round trip too long", 5000, 0, 9000, 5000 + LinkClock::maxRoundTripMs + 1},
        {"echo from far in the future", INT_MIN, 0, 9000, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkClock fresh;
        fresh.exchange(c.echo, c.heldFor, c.sentAt, c.now);
        EXPECT_FALSE(fresh.known());

        LinkClock known;
        known.exchange(4000, 0, 8000, 4500); // a poor but sane exchange: 500 ms round trip
        known.exchange(c.echo, c.heldFor, c.sentAt, c.now);
        EXPECT_EQ(known.roundTrip(), 500);
        EXPECT_EQ(known.offset(), 8000 + 250 - 4500);
    }
    LinkClock edge;
    edge.exchange(5000, 0, 9000, 5000 + LinkClock::maxRoundTripMs);
    EXPECT_TRUE(edge.known()) << "the longest round trip allowed";
}

TEST(LinkClock, WrapsAroundTheEndOfThe32BitClock) {
    struct Case {
        const char* name;
        sf::Int32 echo;
        sf::Int32 theirOffset;
    } cases[] = {
        {"our clock wraps during the trip", INT_MAX - 10, 1000},
        {"their clock wraps", 1000, INT_MAX - 1010},
        {"offset is the most negative", 0, INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkClock clock;
        play(clock, c.theirOffset, {c.echo, 15, 3, 15});
        ASSERT_TRUE(clock.known());
        EXPECT_EQ(clock.roundTrip(), 30);
        EXPECT_EQ(clock.offset(), c.theirOffset);
        const sf::Int32 ours = wrappingSum(c.echo, 40);
        EXPECT_EQ(clock.toLocal(wrappingSum(ours, c.theirOffset)), ours);
        // Ageing across the wrap: a best of 30 ms is replaced by a 40 ms trip 10 s later.
        play(clock, c.theirOffset, {wrappingSum(c.echo, 10000), 20, 0, 20});
        EXPECT_EQ(clock.roundTrip(), 40);
    }
}

TEST(LinkClock, ResetForgetsTheEstimate) {
    LinkClock clock;
    play(clock, 500, {1000, 10, 0, 10});
    ASSERT_TRUE(clock.known());
    clock.reset();
    EXPECT_FALSE(clock.known());
    EXPECT_EQ(clock.toLocal(1234), 1234);
    play(clock, -500, {2000, 40, 0, 40});
    EXPECT_EQ(clock.roundTrip(), 80) << "after a reset any sane exchange is taken";
    EXPECT_EQ(clock.offset(), -500);
}

// A machine that sleeps stops its clock: the other clock seems to jump. One exchange that
// cannot agree with the estimate (a forged or garbled one) changes nothing; three in a row that
// agree with each other are the jump, and the shortest of them is taken.
TEST(LinkClock, FollowsAClockThatJumpedOnceThreeExchangesAgree) {
    struct Step {
        sf::Int32 theirOffset;
        Trip trip;
        bool jumped;
        sf::Int32 offset; // the estimate after it
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"one wild exchange",
         {{900000, {2000, 10, 0, 10}, false, 5000}, {5000, {2100, 10, 0, 10}, false, 5000}}},
        {"the other machine slept 10 s",
         {{15000, {2000, 10, 0, 30}, false, 5000},
          {15000, {2100, 10, 0, 10}, false, 5000},
          {15000, {2200, 20, 0, 20}, true, 15000}}},
        {"an exchange made across the sleep starts the count again",
         {{15000, {2000, 10, 0, 10}, false, 5000},
          {60000, {2100, 10, 0, 10}, false, 5000},
          {15000, {2200, 10, 0, 10}, false, 5000},
          {15000, {2300, 10, 0, 10}, false, 5000},
          {15000, {2400, 10, 0, 10}, true, 15000}}},
        {"an exchange that agrees in between",
         {{15000, {2000, 10, 0, 10}, false, 5000},
          {5000, {2100, 10, 0, 10}, false, 5000},
          {15000, {2200, 10, 0, 10}, false, 5000},
          {15000, {2300, 10, 0, 10}, false, 5000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkClock clock;
        play(clock, 5000, {1000, 10, 0, 10});
        ASSERT_EQ(clock.offset(), 5000);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.trip.echo);
            const sf::Int32 answeredAt = wrappingSum(step.trip.echo, step.trip.out);
            const sf::Int32 now = wrappingSum(answeredAt, step.trip.back);
            EXPECT_EQ(
                clock.exchange(step.trip.echo, 0, wrappingSum(answeredAt, step.theirOffset), now),
                step.jumped);
            EXPECT_EQ(clock.offset(), step.offset);
        }
    }
}

} // namespace
