#pragma once

#include "app/Overlay.hpp"
#include "entities/Bullet.hpp"
#include "entities/FrameInput.hpp"
#include "entities/Player.hpp"
#include "session/Peer.hpp"
#include "view/HitFlash.hpp"

#include <SFML/Audio/Sound.hpp>
#include <SFML/Audio/SoundBuffer.hpp>
#include <SFML/Graphics/Font.hpp>
#include <SFML/Graphics/RenderTarget.hpp>
#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Window/Event.hpp>

#include <optional>
#include <string>

struct Match;

// What a way of playing adds to the desktop game's frame, chosen at setup: nothing on one
// desktop (this class), network play's features there (NetworkFeatures). The frame loop calls
// each at its place in every frame.
class MatchFeatures {
public:
    virtual ~MatchFeatures() = default;
    // A key pressed in the window.
    virtual void keyPressed(const sf::Event::KeyEvent& key) { (void)key; }
    // Before the frame's network work.
    virtual void beforeNetwork(Match& match, const FrameInput& input) { (void)match, (void)input; }
    // After each part of the frame that can start a new match.
    virtual void spawn(Match& match, const FrameInput& input) { (void)match, (void)input; }
    // After the frame's hits and reports.
    virtual void afterHits(Match& match, sf::Int32 now) { (void)match, (void)now; }
    // Drawing, over the field: over our soldier, and over everything else.
    virtual void drawFlash(sf::RenderTarget& target, const Player& player1) const {
        (void)target, (void)player1;
    }
    virtual void drawOverlay(sf::RenderTarget& target, const Match& match) const {
        (void)target, (void)match;
    }
};

// What network play adds to a match beyond the other copy's link (session/Peer.hpp), all in
// one place, made only for a copy started with --server or --join: the soldiers start apart
// and stay wholly on the field, R starts a new match in both copies once a soldier has fallen,
// the window says who won and keeps the score and the round trip, our soldier flashes and a
// thud plays when it is hit, the other copy's bullet is drawn centred on where it is, and a
// network server shows the line that joins it (Ctrl+C copies it).
class NetworkFeatures : public MatchFeatures {
public:
    static constexpr const char* hitSoundFile = "resources/hit_sound.wav";

    // Lays the overlay out in `font` on a window of `size`; the thud where `sound` (an audio
    // device opens).
    NetworkFeatures(const sf::Font& font, sf::Vector2u size, bool sound);

    // Setup: our soldier at its spawn, the other copy's bullet centred on its place.
    void setUp(Match& match);
    void keyPressed(const sf::Event::KeyEvent& key) override;
    // Our soldier kept on the field, and R for a new match.
    void beforeNetwork(Match& match, const FrameInput& input) override;
    // Our soldier back to its own half whenever a match starts, which the match number tells
    // (the first with the other copy, a new other copy, R in either copy).
    void spawn(Match& match, const FrameInput& input) override;
    // Who won, the score, the round trip, being hit.
    void afterHits(Match& match, sf::Int32 now) override;

    // The red light over our soldier while it flashes, and the overlay over everything else.
    void drawFlash(sf::RenderTarget& target, const Player& player1) const override;
    void drawOverlay(sf::RenderTarget& target, const Match& match) const override;

    // Whether this frame draws our soldier flashing, and whether a hit sounds at all.
    bool flashes() const { return flashShown; }
    bool thuds() const { return hitSound.has_value(); }

    // A network server's join line (hosting), shown in the lower left corner.
    void showJoinLine(const std::string& command) { overlay.showJoinLine(command); }
    const std::string& joinCommand() const { return overlay.joinCommand(); }

private:
    Overlay overlay; // the score, the result, the round trip, the join line
    HitFlash hitFlash;
    bool flashShown = false; // this frame draws our soldier flashing
    std::optional<sf::SoundBuffer> hitBuffer;
    std::optional<sf::Sound> hitSound;
    sf::Int32 spawnedForMatch = 0; // the match number our soldier last spawned for
};

// What the flash adds over our soldier.
constexpr sf::Uint8 flashRed = 230, flashOther = 40;
sf::Sprite flashOver(const sf::Sprite& soldier);
