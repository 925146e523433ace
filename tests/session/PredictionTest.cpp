/*
 * Checks how a moving point is led past its newest sample, and how a server clock is estimated
 * from a reply. Each prediction test feeds its samples through a Track, whose two vectors carry
 * the history from call to call, so an expectation depends on the samples before it. The clock
 * test keeps no state.
 */
#include "session/Prediction.hpp"
#include "wire/ClockSync.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Track {
    std::vector<sf::Vector2f> positions;
    std::vector<sf::Int32> times;

    // An empty result is expected for a first synchronised sample, which has no velocity yet, and
    // for a repeated one.
    std::optional<sf::Vector2f> sample(sf::Vector2f p, sf::Int32 t, bool synced = true,
                                       sf::Int32 serverTimeforClient = 0) {
        return predict(positions, times, p, t, synced, serverTimeforClient);
    }
};

TEST(Prediction, LeadsTheNewestSampleAlongTheLastVelocity) {
    // Both values fit 110 + 10/33 * (1033 - serverTimeforClient) / 1000: a difference of 533 adds
    // 0.1615 and one of -67 takes 0.0203 away.
    struct Case {
        sf::Int32 serverTimeforClient;
        float x;
    } cases[] = {{500, 110.161514f}, {1100, 109.979698f}}; // to the last bit
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverTimeforClient);
        Track track;
        EXPECT_FALSE(track.sample({100, 100}, 1000, true, c.serverTimeforClient));
        const auto predicted = track.sample({110, 100}, 1033, true, c.serverTimeforClient);
        ASSERT_TRUE(predicted);
        EXPECT_EQ(predicted->x, c.x);
        EXPECT_EQ(predicted->y, 100.0f);
    }
}

TEST(Prediction, BeforeTheClockIsSynchronisedEachSampleStandsWhereItWasSent) {
    Track track;
    // Without a synchronised clock even the first sample yields a point.
    EXPECT_EQ(track.sample({100, 100}, 1000, false), sf::Vector2f(100, 100));
    EXPECT_EQ(track.sample({110, 100}, 1033, false), sf::Vector2f(110, 100));
    EXPECT_EQ(track.times.size(), 2u) << "samples are still recorded";
    const auto predicted = track.sample({120, 100}, 1066, true, 1000);
    ASSERT_TRUE(predicted);
    EXPECT_GT(predicted->x, 120.0f) << "led along the velocity once synchronised";
}

TEST(Prediction, AThirdSampleReplacesTheOldest) {
    Track track;
    track.sample({0, 0}, 0);
    track.sample({100, 100}, 1000);
    // The velocity is (0, 10) over 1000 ms, from the last two samples, so x must stay put.
    const auto predicted = track.sample({100, 110}, 2000, true, 1000);
    ASSERT_TRUE(predicted);
    EXPECT_EQ(track.positions, (std::vector<sf::Vector2f>{{100, 100}, {100, 110}}));
    EXPECT_EQ(track.times, (std::vector<sf::Int32>{1000, 2000}));
    EXPECT_EQ(predicted->x, 100.0f) << "the first sample's motion is forgotten";
    EXPECT_GT(predicted->y, 110.0f);
}

TEST(Prediction, ASampleArrivingTwiceIsSkipped) {
    Track track;
    track.sample({100, 100}, 1000);
    track.sample({110, 100}, 1033);
    EXPECT_FALSE(track.sample({110, 100}, 1033));
    EXPECT_EQ(track.times, (std::vector<sf::Int32>{1000, 1033}));
    // The server time equals the stamp, so the lead is zero and the point is exactly the sample.
    const auto next = track.sample({120, 100}, 1066, true, 1066);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, sf::Vector2f(120, 100));
}

TEST(Prediction, ExtremeStampsWrapInsteadOfOverflowing) {
    Track track;
    track.sample({0, 0}, 2147483647);
    const auto predicted = track.sample({1, 0}, -2147483647 - 1, true, 2147483647);
    ASSERT_TRUE(predicted); // one millisecond apart once wrapped
    EXPECT_TRUE(std::isfinite(predicted->x));
}

TEST(ClockSync, EstimateFromAReply) {
    // This is 5000 + 40 + 20; one more on the last argument alone adds a whole millisecond.
    EXPECT_EQ(serverTimeFromReply(3000, 5000, 3040, 3040), 5060);
    EXPECT_EQ(serverTimeFromReply(3000, 5000, 3040, 3041), 5061);
    EXPECT_EQ(serverTimeFromReply(3000, 5000, 3041, 3041), 5061) << "half of 41 is 20";
    // The expected sum is made unsigned because it passes the signed range; the cast turns
    // 0xBFFFFFFF into -1073741825.
    EXPECT_EQ(serverTimeFromReply(-2147483647 - 1, 2147483647, 0, 0),
              static_cast<sf::Int32>(0x7FFFFFFFu + 0x40000000u))
        << "garbage stamps wrap";
}

} // namespace
