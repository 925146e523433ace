/*
 * Adds network play's part to the frame: our soldier held on the field, new matches, the hit flash
 * and the overlay. Spawning follows the session's match number and not the key, so a match started
 * by either copy is handled alike. afterHits() works out what the drawing functions show, so it
 * has to run before them in a frame.
 */
#include "app/NetworkFeatures.hpp"

#include "app/Match.hpp"
#include "app/Words.hpp"
#include "match/Spawn.hpp"
#include "match/Words.hpp"
#include "session/MatchNumbers.hpp"

#include <iostream>

NetworkFeatures::NetworkFeatures(const sf::Font& font, sf::Vector2u size, bool sound) {
    overlay.setUp(font, size);
    // Without sound hitSound stays empty, which afterHits() and thuds() test for.
    if (sound)
        loadSound(hitBuffer, hitSound, hitSoundFile);
}

void NetworkFeatures::setUp(Match& match) {
    standAtSpawn(match.player1, match.isClient(), match.view.window.getSize());
    // The other copy's bullet is drawn centred on where it is, as our own.
    const sf::Vector2u art = match.bullet2.artSize();
    // Half the art's size, kept as a fraction: art 5 wide gets its origin at 2.5.
    match.bullet2.sprite.setOrigin(static_cast<float>(art.x * 0.5),
                                   static_cast<float>(art.y * 0.5));
}

void NetworkFeatures::keyPressed(const sf::Event::KeyEvent& key) {
    if (key.code == sf::Keyboard::C && key.control)
        overlay.copyJoinLine(); // a network server's; nothing elsewhere
}

void NetworkFeatures::beforeNetwork(Match& match, const FrameInput& input) {
    match.player1.sprite.setPosition(
        keepOnField(match.player1.getPosition(), reachOf(match.player1.sprite), input.fieldSize));
    Session& session = match.session();
    if (newMatchWanted(input, match.player1, match.player2, session)) {
        startNewMatch(match.field(), session);
        std::cout << newMatchLine << std::endl;
    }
    spawn(match, input); // before our datagram, after R
}

void NetworkFeatures::spawn(Match& match, const FrameInput& input) {
    const sf::Int32 current = match.session().match;
    // Makes repeated calls in one frame harmless: when the number goes from 1 to 2, the first call
    // moves the soldier and later ones return here.
    if (current == spawnedForMatch)
        return;
    spawnedForMatch = current;
    standAtSpawn(match.player1, match.isClient(), input.fieldSize);
}

void NetworkFeatures::afterHits(Match& match, sf::Int32 now) {
    const Session& session = match.session();
    overlay.showResult(resultString(resultOf(match.player1, match.player2)));
    overlay.showScore(scoreString(scoreNow(session, match.player1, match.player2)));
    overlay.updateRoundTrip(session, now);
    // update() stands first in the condition, so the flash follows the health even where no sound
    // is loaded.
    if (hitFlash.update(match.player1.health, now) && hitSound)
        hitSound->play();
    // A hit that takes the health to 0 shows no flash.
    flashShown = hitFlash.flashing(now) && match.player1.health > 0;
}

void NetworkFeatures::drawFlash(sf::RenderTarget& target, const Player& player1) const {
    if (flashShown) // red light added over our soldier
        target.draw(flashOver(player1.sprite), sf::BlendAdd);
}

void NetworkFeatures::drawOverlay(sf::RenderTarget& target, const Match& match) const {
    const Session& session = match.session();
    Overlay::Shown shown;
    shown.score = showsScore(session);
    shown.result = resultOf(match.player1, match.player2) != MatchResult::Open;
    shown.nextMatchHint = showsNextMatchHint(match.player1, match.player2, session);
    // While they play, the next match's hint is where the copy hint was.
    shown.copyHint = !session.other.present();
    overlay.draw(target, shown);
}

sf::Sprite flashOver(const sf::Sprite& soldier) {
    sf::Sprite flash(soldier);
    // SFML multiplies the texture by this colour, so the added light keeps the soldier's shape: a
    // white opaque pixel adds 230 red and 40 green and blue, a transparent one nothing.
    flash.setColor(sf::Color(flashRed, flashOther, flashOther));
    return flash;
}
