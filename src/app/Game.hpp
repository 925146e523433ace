#pragma once

#include "entities/FrameInput.hpp"

#include <SFML/Config.hpp>

class InputDevices;
struct Match;

// The phases of one frame, in the order the loop runs them (runFrame).
void handleEvents(Match& match);
// Whether our soldier fired in this frame.
bool shootingPhase(Match& match, const FrameInput& input);
void refreshHealthTexts(Match& match);
void recordDeaths(Match& match);
void moveCursor(Match& match, const FrameInput& input);
void drawFrame(Match& match);

// One frame of the match, every role and way of playing alike: the window's events, our
// soldier's update, the network work around the shooting (session/Peer.hpp), the texts and
// the drawing; what the way of playing adds (app/NetworkFeatures.hpp) at its places.
void runFrame(Match& match, InputDevices& devices);

// What happened with the other copy since the last frame, on the console, in order.
void tellEvents(Match& match);
