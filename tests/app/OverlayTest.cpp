#include "app/Overlay.hpp"
#include "session/Session.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Overlay, TheCornerShowsTheRoundTripOnceASecond) {
    Session session;
    session.other.hear(Arrival::SameCopy, 0); // there (its presence on a clock of its own)
    session.other.speaksNetPlay = true;
    RoundTripReadout readout;
    struct Frame {
        sf::Int32 now;
        std::optional<sf::Int32> exchangeTrip; // an exchange that arrives at `now`, its trip
        bool present;
        bool changed;
        std::string text;
    } frames[] = {
        {1000, std::nullopt, true, false, ""}, // the clock not known yet
        {1110, 100, true, true, "Round trip 100 ms"},
        {1300, 60, true, false, "Round trip 100 ms"}, // a shorter trip waits for the second
        {2100, std::nullopt, true, false, "Round trip 100 ms"},
        {2110, std::nullopt, true, true, "Round trip 60 ms"},
        {2500, std::nullopt, false, true, ""}, // the other player left
        {2520, std::nullopt, true, true, "Round trip 60 ms"},
    };
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.now);
        if (f.exchangeTrip)
            // Their clock runs 40 s ahead of ours; the echo was held 10 ms.
            session.other.clock.exchange(f.now - *f.exchangeTrip - 10, 10,
                                         f.now + 40000 - *f.exchangeTrip / 2, f.now);
        if (!f.present)
            session.other.lapse(silenceMs); // silent too long
        else if (!session.other.present())
            session.other.hear(Arrival::SameCopy, silenceMs + 1); // back
        ASSERT_EQ(session.other.present(), f.present);
        EXPECT_EQ(readout.update(session, f.now), f.changed);
        EXPECT_EQ(readout.text(), f.text);
    }

    // A copy started without arguments never hears network play's section: it shows none.
    session.other.speaksNetPlay = false;
    RoundTripReadout desktop;
    EXPECT_FALSE(desktop.update(session, 3000));
    EXPECT_EQ(desktop.text(), "");
}

} // namespace
