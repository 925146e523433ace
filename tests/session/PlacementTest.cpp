#include "session/Placement.hpp"

#include "wire/ClockSync.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <vector>

namespace {

constexpr double frameMs = 1000.0 / 60.0;
constexpr float stepPx = 5.0f;        // a soldier's walk, per axis and frame
constexpr float walkPxPerMs = 0.3f;   // 5 px a 60 Hz frame
constexpr float smoothMovePx = 12.0f; // the largest frame-to-frame move allowed
constexpr float bigMovePx = 8.0f;     // moves this large are rare while walking

// A stretch of the walk: `frames` frames in one of the 8 directions (dx, dy in -1..1) or none.
struct Leg {
    int frames;
    int dx, dy;
};

// The link between the two copies, as the receiver sees it.
struct Link {
    double delayMs = 0;  // one way
    double jitterMs = 0; // added, uniform in [0, jitterMs): later datagrams may overtake
    double lossShare = 0;
    double duplicateShare = 0;
    std::vector<int> lostSends; // numbers of sends dropped, for bursts of loss
};

// What the receiver saw at one of its frames.
struct Frame {
    double time;
    sf::Vector2f drawn;
    sf::Vector2f truth; // where the walker stood on its own screen at that moment
    int heardFrame;     // the sender frame of the newest datagram in so far, -1 before any
};

// The walker (sender frames from senderPhase, one datagram every second frame), the link and
// the receiver (frames from receiverPhase, out of phase with the sender's) on one virtual
// clock in double ms; each copy reads its clock in whole ms, as the game does.
struct Meeting {
    std::vector<Leg> legs;
    Link link;
    double senderPhase = 3.1;
    double receiverPhase = 11.4;
    unsigned seed = 1;

    std::vector<sf::Vector2f> walk() const { // position after each sender frame
        std::vector<sf::Vector2f> positions{{400, 300}};
        for (const Leg& leg : legs)
            for (int i = 0; i < leg.frames; ++i)
                positions.push_back(
                    positions.back() +
                    sf::Vector2f(static_cast<float>(leg.dx), static_cast<float>(leg.dy)) * stepPx);
        return positions;
    }
    double senderTime(int frame) const { return senderPhase + frame * frameMs; }

    std::vector<Frame> play() const {
        struct Datagram {
            double arrival;
            sf::Vector2f position;
            sf::Int32 sentAt;
            int frame;
        };
        const std::vector<sf::Vector2f> positions = walk();
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::vector<Datagram> wire;
        for (int frame = 0, send = 0; frame < static_cast<int>(positions.size());
             frame += 2, ++send) {
            const double sentAt = senderTime(frame);
            const bool inBurst = std::count(link.lostSends.begin(), link.lostSends.end(), send) > 0;
            const bool lost = unit(random) < link.lossShare || inBurst;
            const int copies = lost ? 0 : unit(random) < link.duplicateShare ? 2 : 1;
            for (int c = 0; c < copies; ++c)
                wire.push_back({sentAt + link.delayMs + link.jitterMs * unit(random),
                                positions[static_cast<std::size_t>(frame)],
                                static_cast<sf::Int32>(sentAt), frame});
        }
        std::stable_sort(wire.begin(), wire.end(), [](const Datagram& a, const Datagram& b) {
            return a.arrival < b.arrival;
        });

        Placement placement;
        std::vector<Frame> frames;
        auto next = wire.begin();
        int heardFrame = -1;
        const double end = senderTime(static_cast<int>(positions.size()) - 1);
        for (double t = receiverPhase; t < end; t += frameMs) {
            for (; next != wire.end() && next->arrival <= t; ++next) {
                heardFrame = std::max(heardFrame, next->frame);
                placement.add(next->position, next->sentAt, static_cast<sf::Int32>(next->arrival));
            }
            const auto drawn = placement.at(static_cast<sf::Int32>(t));
            if (!drawn)
                continue;
            const int shown = std::max(0, static_cast<int>((t - senderPhase) / frameMs));
            frames.push_back(
                {t, *drawn,
                 positions[std::min(static_cast<std::size_t>(shown), positions.size() - 1)],
                 heardFrame});
        }
        return frames;
    }
};

float length(sf::Vector2f v) {
    return std::hypot(v.x, v.y);
}

// The worst of each measured figure over a test's cases, for the test report
// (--gtest_output), two decimals.
class Figures {
public:
    void note(const std::string& name, float value) {
        auto [at, added] = worst.emplace(name, value);
        if (!added)
            at->second = std::max(at->second, value);
    }
    ~Figures() {
        for (const auto& [name, value] : worst) {
            std::ostringstream text;
            text << std::fixed << std::setprecision(2) << value;
            ::testing::Test::RecordProperty(name, text.str());
        }
    }

private:
    std::map<std::string, float> worst;
};

// The larger of the two axes' distances: the walk is 5 px a frame per axis, so a diagonal's
// true position itself jumps 5 px on each axis every frame.
float axisDistance(sf::Vector2f a, sf::Vector2f b) {
    return std::max(std::abs(a.x - b.x), std::abs(a.y - b.y));
}

float median(std::vector<float> values) {
    std::nth_element(values.begin(),
                     values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

struct Moves {
    float largest = 0;
    float bigShare = 0; // of moves of bigMovePx or more
};

Moves moves(const std::vector<Frame>& frames) {
    Moves m;
    int big = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        const float move = length(frames[i].drawn - frames[i - 1].drawn);
        m.largest = std::max(m.largest, move);
        big += move >= bigMovePx;
    }
    m.bigShare =
        frames.size() > 1 ? static_cast<float>(big) / static_cast<float>(frames.size() - 1) : 0;
    return m;
}

// Walks that turn through all 8 directions, reverse, stop and start again: a turn about every
// half second, and the same turns about every second, as a player holds a key in a match.
const std::vector<Leg> quickTurns = {
    {40, 1, 0},  {25, 0, 1},  {30, -1, 1},  {20, -1, 0}, {25, 1, 0}, {15, 0, 0},
    {30, 1, -1}, {20, 0, -1}, {25, -1, -1}, {10, 0, 0},  {35, 1, 1}, {30, -1, -1},
    {20, 0, 1},  {20, 1, 0},  {30, 0, 0},   {30, -1, 0}, {25, 1, 1}, {40, 0, 0},
};
const std::vector<Leg> secondTurns = {
    {60, 1, 0},  {60, 0, 1},  {60, -1, 1},  {60, -1, 0}, {60, 1, 0}, {60, 0, 0},
    {60, 1, -1}, {60, 0, -1}, {60, -1, -1}, {60, 0, 0},  {60, 1, 1}, {60, -1, -1},
    {60, 0, 1},  {60, 1, 0},  {60, 0, 0},   {60, -1, 0}, {60, 1, 1}, {60, 0, 0},
};

struct Delay {
    const char* name;
    double delayMs;
    double jitterMs;
};
const Delay delays[] = {{"0 ms", 0, 4}, {"25 ms", 25, 8}, {"50 ms", 50, 12}};

TEST(Placement, NothingToDrawBeforeTheFirstSampleOrAfterAReset) {
    Placement placement;
    EXPECT_FALSE(placement.at(1000));
    placement.add({10, 20}, 990, 1000);
    EXPECT_EQ(placement.at(1000), sf::Vector2f(10, 20));
    placement.reset();
    EXPECT_FALSE(placement.at(1017));
    placement.add({500, 20}, 1000, 1020);
    EXPECT_EQ(placement.at(1033), sf::Vector2f(500, 20)) << "no motion kept from before";
}

TEST(Placement, DrawsAConstantWalkWhereItIsNow) {
    Figures figures;
    const std::vector<Leg> walks[] = {{{200, 1, 0}}, {{200, -1, 1}}};
    for (const Delay& d : delays)
        for (const std::vector<Leg>& walk : walks)
            for (const double receiverPhase : {0.0, 5.5, 12.9}) {
                SCOPED_TRACE(::testing::Message()
                             << d.name << ", direction " << walk[0].dx << "," << walk[0].dy
                             << ", receiver phase " << receiverPhase);
                Meeting run{walk, {d.delayMs, d.jitterMs, 0, 0, {}}};
                run.receiverPhase = receiverPhase;
                const std::vector<Frame> frames = run.play();
                std::vector<float> distances;
                for (const Frame& f : frames)
                    if (f.time > 250) // once two samples came in
                        distances.push_back(axisDistance(f.drawn, f.truth));
                ASSERT_GT(distances.size(), 100u);
                const float m = median(distances);
                EXPECT_LE(m, stepPx);
                figures.note(std::string("medianPx_") + d.name, m);
            }
}

TEST(Placement, MovesSmoothlyThroughTurnsStopsAndStarts) {
    Figures figures;
    struct Walk {
        const char* name;
        const std::vector<Leg>& legs;
        // Each turn takes a few faster frames to bend onto; with turns twice a second they
        // add up to more than the share, so there the share is only measured.
        bool fewBigMoves;
    } walks[] = {{"turns every half second", quickTurns, false},
                 {"turns every second", secondTurns, true}};
    struct Case {
        const char* name;
        Link link;
    } links[] = {
        {"clean", Link{}},
        {"15% loss, 10% twice", {0, 0, 0.15, 0.10, {}}},
        {"bursts of 3 and 5 lost", {0, 0, 0, 0, {10, 11, 12, 40, 41, 42, 43, 44, 90, 91, 92}}},
    };
    for (const Walk& walk : walks)
        for (const Delay& d : delays)
            for (Case c : links)
                for (unsigned seed = 1; seed <= 4; ++seed) {
                    SCOPED_TRACE(::testing::Message() << walk.name << ", " << d.name << ", "
                                                      << c.name << ", seed " << seed);
                    c.link.delayMs = d.delayMs;
                    c.link.jitterMs = d.jitterMs;
                    Meeting run{walk.legs, c.link};
                    run.seed = seed;
                    run.receiverPhase = 2.0 + 3.7 * seed;
                    const Moves m = moves(run.play());
                    EXPECT_LE(m.largest, smoothMovePx);
                    if (walk.fewBigMoves) {
                        EXPECT_LE(m.bigShare, 0.10f);
                    }
                    const std::string figure = std::string(walk.name) + "_" + d.name + "_" + c.name;
                    figures.note("largestMovePx_" + figure, m.largest);
                    figures.note("bigMoveShare_" + figure, m.bigShare);
                }
}

TEST(Placement, BendsOntoANewPathWithLittleOvershoot) {
    Figures figures;
    struct Turn {
        const char* name;
        Leg after;
    } turns[] = {{"right angle", {60, 0, 1}},
                 {"reverse", {60, -1, 0}},
                 {"stop", {60, 0, 0}},
                 {"to a diagonal", {60, -1, 1}}};
    for (const Delay& d : delays)
        for (const Turn& turn : turns)
            for (int phase = 0; phase < 2; ++phase) // the turn right after a send, or before
                for (unsigned seed = 1; seed <= 3; ++seed) {
                    SCOPED_TRACE(::testing::Message() << d.name << ", " << turn.name << ", phase "
                                                      << phase << ", seed " << seed);
                    Meeting run{{{80 + phase, 1, 0}, turn.after},
                                {d.delayMs, d.jitterMs, 0, 0, {}}};
                    run.seed = seed;
                    run.receiverPhase = 1.0 + 5.3 * seed;
                    const sf::Vector2f turningPoint =
                        run.walk()[static_cast<std::size_t>(80 + phase)];
                    const double turnedAt = run.senderTime(80 + phase);
                    // How far it is drawn past the turning point along the old direction, in
                    // all and before a sample sent a frame after the turn is in.
                    float overshoot = 0;
                    float beforeNews = 0;
                    for (const Frame& f : run.play()) {
                        if (f.time < turnedAt)
                            continue;
                        overshoot = std::max(overshoot, f.drawn.x - turningPoint.x);
                        if (f.heardFrame < 80 + phase + 2) // no sample of the new motion alone
                            beforeNews = overshoot;
                    }
                    // It learns of the turn a send interval and the delay late, and walks on
                    // till then; after that it must go no further.
                    EXPECT_LE(overshoot, walkPxPerMs * static_cast<float>(d.delayMs + 50));
                    EXPECT_LE(overshoot, beforeNews + 1.0f);
                    figures.note(std::string("overshootPx_") + d.name + "_" + turn.name, overshoot);
                }
}

TEST(Placement, AStandingSoldierIsDrawnStill) {
    Placement standing;
    for (sf::Int32 t = 1000; t < 1500; t += 33)
        standing.add({123.5f, 77.25f}, t, t + 20);
    for (sf::Int32 now = 1520; now < 1800; now += 17)
        EXPECT_EQ(standing.at(now), sf::Vector2f(123.5f, 77.25f));

    // After a walk it settles exactly where it stopped, and stays there.
    for (const Delay& d : delays) {
        SCOPED_TRACE(d.name);
        Meeting run{{{60, 1, 1}, {60, 0, 0}}, {d.delayMs, d.jitterMs, 0, 0, {}}};
        const sf::Vector2f stop = run.walk().back();
        const std::vector<Frame> frames = run.play();
        ASSERT_GT(frames.size(), 100u);
        for (size_t i = frames.size() - 20; i < frames.size(); ++i)
            EXPECT_EQ(frames[i].drawn, stop);
    }
}

TEST(Placement, ASampleFarOffTheTrackIsPlacedAtOnce) {
    const float reach = Placement::jumpPx + 33 * walkPxPerMs; // a sample interval's walk
    struct Case {
        const char* name;
        sf::Vector2f off; // from where the walk would have it, across the walk
        bool atOnce;
    } cases[] = {{"new match across the field", {300, -200}, true},
                 {"just past a walk's reach", {0, reach + 1}, true},
                 {"within a walk's reach", {0, reach - 1}, false},
                 {"news of a turn", {-20, 20}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Placement placement;
        sf::Vector2f p(100, 100);
        sf::Int32 t = 1000;
        for (; t < 1300; t += 33, p.x += 10)
            placement.add(p, t, t + 25);
        const auto before = placement.at(t + 25);
        ASSERT_TRUE(before);
        const sf::Vector2f sample = p + c.off;
        placement.add(sample, t, t + 25);
        const auto after = placement.at(t + 42);
        ASSERT_TRUE(after);
        if (c.atOnce) {
            EXPECT_EQ(*after, sample);
        } else {
            EXPECT_LE(length(*after - *before), smoothMovePx);
        }
    }
}

TEST(Placement, AHopShortOfAJumpDoesNotSetItRunning) {
    Placement placement;
    for (sf::Int32 t = 1000; t < 1300; t += 33)
        placement.add({100, 100}, t, t + 25);
    placement.add({165, 40}, 1330, 1355); // within a walk's reach of jumpPx, then silence
    for (sf::Int32 now = 1360; now < 2000; now += 17) {
        const auto drawn = placement.at(now);
        ASSERT_TRUE(drawn);
        // Followed at no more than twice the walk, for as long as a sample is extrapolated.
        const float reach = 2 * walkPxPerMs * Placement::maxExtrapolationMs;
        EXPECT_LE(drawn->x, 165 + reach);
        EXPECT_GE(drawn->y, 40 - reach);
    }
}

TEST(Placement, ASilentPeerStopsAtTheExtrapolationLimit) {
    Placement placement;
    for (sf::Int32 t = 1000; t <= 1330; t += 33)
        placement.add({100.0f + static_cast<float>(t - 1000) * walkPxPerMs, 50}, t, t + 30);
    const float limit = 100.0f + (330 + Placement::maxExtrapolationMs) * walkPxPerMs;
    sf::Vector2f last;
    for (sf::Int32 now = 1360; now < 3000; now += 17) {
        const auto drawn = placement.at(now);
        ASSERT_TRUE(drawn);
        EXPECT_LE(drawn->x, limit + 0.01f);
        last = *drawn;
    }
    EXPECT_NEAR(last.x, limit, 0.01f) << "it walks on until the limit, then stands";
    EXPECT_EQ(last.y, 50.0f);
}

TEST(Placement, IgnoresRepeatedAndOvertakenSamples) {
    struct Sample {
        sf::Vector2f position;
        sf::Int32 sentAt;
    };
    const std::vector<Sample> inOrder = {
        {{100, 100}, 1000}, {{110, 100}, 1033}, {{120, 100}, 1066}};
    struct Case {
        const char* name;
        std::vector<Sample> extra; // after the samples in order
    } cases[] = {{"the newest twice", {{{120, 100}, 1066}}},
                 {"an older one late", {{{110, 100}, 1033}}},
                 {"a stale one far away", {{{900, 900}, 1050}}},
                 {"the same stamp elsewhere", {{{-50, 0}, 1066}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Placement clean, noisy;
        for (const Sample& s : inOrder) {
            clean.add(s.position, s.sentAt, s.sentAt + 20);
            noisy.add(s.position, s.sentAt, s.sentAt + 20);
        }
        for (const Sample& s : c.extra)
            noisy.add(s.position, s.sentAt, 1090);
        for (sf::Int32 now = 1090; now < 1200; now += 17)
            EXPECT_EQ(noisy.at(now), clean.at(now));
    }
}

TEST(Placement, AgesASampleStampedAheadOfOurClockFromItsArrival) {
    // A clock estimate 10 ms ahead puts the send after the arrival; the walk is drawn from the
    // arrival on, not 10 ms short.
    Placement placement;
    placement.add({100, 0}, 1010, 1000);
    placement.add({110, 0}, 1043, 1033);
    const auto drawn = placement.at(1053);
    ASSERT_TRUE(drawn);
    EXPECT_NEAR(drawn->x, 110 + 20 * 10.0f / 33, 0.001f);
    EXPECT_EQ(drawn->y, 0.0f);
}

TEST(BulletPlacement, FliesAlongItsSpriteRotationMinus90Degrees) {
    struct Case {
        const char* name;
        float rotation;
        sf::Int32 ageMs;
        sf::Vector2f expected;
    } cases[] = {
        {"facing right", 90, 50, {160, 100}},
        {"facing down", 180, 50, {100, 160}},
        {"facing up", 0, 50, {100, 40}},
        {"facing left", 270, 50, {40, 100}},
        {"down and right", 135, 100, {100 + 120 / std::sqrt(2.0f), 100 + 120 / std::sqrt(2.0f)}},
        {"just sent", 90, 0, {100, 100}},
        {"stamped in our future", 90, -40, {100, 100}},
        {"long silent", 90, 5000, {100 + 1.2f * Placement::maxExtrapolationMs, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sf::Vector2f at = bulletAt({100, 100}, c.rotation, 2000, 2000 + c.ageMs);
        EXPECT_NEAR(at.x, c.expected.x, 0.01f);
        EXPECT_NEAR(at.y, c.expected.y, 0.01f);
    }
}

} // namespace

namespace {

// A bullet of the other copy flying right from x 100, its last move at 1000 ms of our clock,
// 60 frames a second on either side unless a case says otherwise.
TEST(BulletPlacement, StepsWithTheOtherCopysFrames) {
    constexpr float sixty = 1000.0f / 60;
    struct Case {
        const char* name;
        sf::Int32 sentAt, now;
        float theirFrameMs, ourFrameMs;
        float expectedX;
    } cases[] = {
        // Our frame shows from `now` for a frame; it draws what the other copy shows in the
        // middle of that span. Its next move comes at 1016.7.
        {"sent just after its move, our frame shows before the next", 1001, 1001, sixty, sixty,
         100},
        {"our frame shows mostly after its next move", 1001, 1009, sixty, sixty, 120},
        {"our frame shows mostly before it", 1001, 1008, sixty, sixty, 100},
        // Sent at 1016, a moment before the other copy's next frame moved it: where it was
        // sent is already a frame behind what that copy shows.
        {"sent just before its next move", 1016, 1016, sixty, sixty, 120},
        {"... drawn 50 ms later", 1016, 1066, sixty, sixty, 180},
        {"a late frame: no move before the datagram left", 1040, 1040, sixty, sixty, 120},
        {"a copy at 40 frames a second", 1020, 1060, 25, sixty, 140},
        {"our copy at 30 frames a second shows its frame for longer", 1002, 1001, sixty, 2 * sixty,
         120},
        {"its last move in our future (clock estimate off)", 1001, 990, sixty, sixty, 100},
        {"long silent: at most maxExtrapolationMs of moves", 1001, 6000, sixty, sixty, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sf::Vector2f at =
            steppedBulletAt({100, 50}, 90, {1000, c.theirFrameMs}, c.sentAt, c.now, c.ourFrameMs);
        EXPECT_NEAR(at.x, c.expectedX, 0.01f);
        EXPECT_NEAR(at.y, 50, 0.01f);
    }
    // Any direction, and times that wrap around the clock's end.
    const sf::Int32 top = std::numeric_limits<sf::Int32>::max();
    const sf::Vector2f down =
        steppedBulletAt({100, 50}, 180, {top - 5, sixty}, top, wrappingSum(top, 40), sixty);
    EXPECT_NEAR(down.x, 100, 0.01f);
    EXPECT_NEAR(down.y, 50 + 3 * 20, 0.01f);
}

TEST(FramePace, MeasuresTheFrameTimeFromWholeMillisecondReadings) {
    struct Case {
        const char* name;
        double frameMs;
        int stallEvery; // frames between stalls of 300 ms (0: none)
    } cases[] = {
        {"60 frames a second", 1000.0 / 60, 0},
        {"a little slower, as a frame limit that oversleeps", 16.8, 0},
        {"40 frames a second", 25, 0},
        {"stalls are not its pace", 1000.0 / 60, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramePace pace;
        EXPECT_FALSE(pace.started());
        EXPECT_NEAR(pace.frameMs(), 1000.0 / 60, 0.001);
        double t = 123456.3;
        for (int frame = 1; frame <= 600; ++frame) {
            t += c.frameMs + (c.stallEvery && frame % c.stallEvery == 0 ? 300 : 0);
            pace.moved(static_cast<sf::Int32>(t)); // the clock reads whole milliseconds
        }
        EXPECT_TRUE(pace.started());
        EXPECT_EQ(pace.movedAt(), static_cast<sf::Int32>(t));
        EXPECT_NEAR(pace.frameMs(), c.frameMs, 0.15);
    }
}

} // namespace
