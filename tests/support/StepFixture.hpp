#pragma once

#include "match/Field.hpp"
#include "support/FakeNet.hpp"

// What a network step works on in a match, with a scripted peer and exact clocks.
struct StepFixture {
    Player player1, player2;
    Bullet bullet2;
    bool bullet2Visible = false;
    std::vector<Bullet> bullets;
    FakeLink link;
    FakeClocks clocks;
    PeerLink* over = nullptr; // a link between the step and `link` (a sealed one), if any

    PeerLink& top() { return over ? *over : link; }

    Field field() { return {player1, player2, bullet2, bullet2Visible, bullets}; }
};
