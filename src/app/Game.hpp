#pragma once

#include "entities/FrameInput.hpp"

#include <SFML/Config.hpp>
#include <SFML/Graphics/Sprite.hpp>

#include <string>
#include <vector>

class InputDevices;
struct Match;
class NetClocks;
class PeerLink;

// The phases of one frame, in the order the loop runs them.
void handleEvents(Match& match);
// Network play: the soldier kept on the field, and R for a new match.
void newMatchPhase(Match& match, const FrameInput& input);
// Network play: our soldier to its own half when a match starts (run after each phase that
// can start one).
void spawnPhase(Match& match, const FrameInput& input);
// As on one desktop the whole network step; in network play only what the other copy sent.
void networkPhase(Match& match, PeerLink& link, NetClocks& clocks);
// Whether our soldier fired in this frame.
bool shootingPhase(Match& match, const FrameInput& input);
// Network play: our datagram, built after the shooting and sent at once when `fired`.
void sendPhase(Match& match, PeerLink& link, NetClocks& clocks, bool fired);
// Network play: what the other copy sent while this frame shot and sent, before it is drawn;
// then what this frame's reads brought, on the console.
void lateReadPhase(Match& match, PeerLink& link, NetClocks& clocks);
void refreshHealthTexts(Match& match);
void recordDeaths(Match& match);
void refreshScoreTexts(Match& match);
void refreshRoundTripText(Match& match, sf::Int32 now);
void hitPhase(Match& match, sf::Int32 now);
void moveCursor(Match& match, const FrameInput& input);
void drawFrame(Match& match);

// What drawFrame adds over our soldier while it flashes.
constexpr sf::Uint8 flashRed = 230, flashOther = 40;
sf::Sprite flashOver(const sf::Sprite& soldier);

void runFrame(Match& match, InputDevices& devices, PeerLink& link, NetClocks& clocks);
