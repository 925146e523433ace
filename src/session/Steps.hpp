#pragma once

#include "match/Field.hpp"

#include <memory>

class Peer;
enum class Play;

// The frame's network work of one way of playing (session/Peer.hpp says what each does).
class Steps {
public:
    virtual ~Steps() = default;
    virtual void beforeShooting(Peer& peer, Field field) = 0;
    virtual void afterShooting(Peer& peer, Field field, bool fired) = 0;
    virtual void beforeDrawing(Peer& peer, Field field) = 0;
};

std::unique_ptr<Steps> stepsFor(Play play);
