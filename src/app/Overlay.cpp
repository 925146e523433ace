/*
 * Holds the texts drawn over the field: score, result, round trip, hints and join line. setUp()
 * comes first, as it stores the window size that the layout uses and a pointer to the font, which
 * must outlive the overlay. The show and update functions then change the texts, and draw() only
 * chooses which of them appear.
 */
#include "app/Overlay.hpp"

#include "app/Words.hpp"
#include "wire/ClockSync.hpp"

#include <SFML/Window/Clipboard.hpp>

#include <cmath>

namespace {

// Centres a text across a window `width` wide, at the height it has.
void centre(sf::Text& text, unsigned width) {
    // bounds.left is the gap before the first glyph, taken off so that the visible part is
    // centred: in a window 800 wide, a text 200 wide with a gap of 2 goes to 298. Rounding keeps
    // the glyphs on whole pixels, where they stay sharp.
    const sf::FloatRect bounds = text.getLocalBounds();
    text.setPosition(std::round((static_cast<float>(width) - bounds.width) / 2 - bounds.left),
                     text.getPosition().y);
}

} // namespace

bool RoundTripReadout::update(const Session& session, sf::Int32 now) {
    const Connection& other = session.other;
    const bool shows = other.present() && other.speaksNetPlay && other.clock.known();
    std::string text;
    if (shows) {
        // Holds the number still for refreshMs so that it can be read; the wrapping difference
        // keeps this right when the clock's count wraps round.
        if (refreshedAt && wrappingDifference(now, *refreshedAt) < refreshMs && !shown.empty())
            return false;
        refreshedAt = now;
        text = roundTripString(other.clock.roundTrip());
    } else {
        // Forgotten while nothing is shown, so the next known round trip appears at once.
        refreshedAt.reset();
    }
    if (text == shown)
        return false;
    shown = text;
    return true;
}

void Overlay::setUp(const sf::Font& textFont, sf::Vector2u windowSize) {
    font = &textFont;
    size = windowSize;
    nextMatchText.setFont(textFont);
    nextMatchText.setString(nextMatchHint);
    // The height has to be set before centre(), which changes only the horizontal place.
    nextMatchText.setPosition(0, static_cast<float>(size.y) - 60);
    centre(nextMatchText, size.x);
    resultText.setFont(textFont);
    resultText.setPosition(0, static_cast<float>(size.y) - 100);
    scoreText.setFont(textFont);
    scoreText.setPosition(10, 10);
    roundTripText.setFont(textFont);
    roundTripText.setCharacterSize(18);
    roundTripText.setPosition(10, 48);
}

void Overlay::showResult(const std::string& result) {
    // Called every frame, so an unchanged result is not laid out again.
    if (resultText.getString() == result)
        return;
    resultText.setString(result);
    centre(resultText, size.x);
}

void Overlay::showScore(const std::string& score) {
    // SFML would read a plain std::string in the current locale, so the UTF-8 is decoded
    // explicitly.
    scoreText.setString(sf::String::fromUtf8(score.begin(), score.end()));
}

void Overlay::updateRoundTrip(const Session& session, sf::Int32 now) {
    if (roundTrip.update(session, now))
        roundTripText.setString(roundTrip.text());
}

void Overlay::showJoinLine(const std::string& shown) {
    // Before setUp() there is no font, and command stays empty, so copyJoinLine() and draw() pass
    // over the line.
    if (shown == command || !font)
        return;
    command = shown;
    const float height = static_cast<float>(size.y);
    // 8 pixels are kept free on either side.
    const float room = static_cast<float>(size.x) - 16;
    joinText.setFont(*font);
    joinText.setString(command);
    // As large as fits across the window, under the line that tells how to start the next
    // match.
    for (unsigned characterSize = 20; characterSize >= 10; --characterSize) {
        joinText.setCharacterSize(characterSize);
        // Stops at the first size that fits, going down from 20; a line too wide even at 10 stays
        // at 10.
        if (joinText.getLocalBounds().width <= room)
            break;
    }
    joinText.setPosition(8, height - 26);
    copyHintText.setFont(*font);
    copyHintText.setCharacterSize(16);
    copyHintText.setString(copyHint(false));
    copyHintText.setPosition(8, height - 48);
}

void Overlay::copyJoinLine() {
    if (command.empty())
        return;
    sf::Clipboard::setString(command);
    copyHintText.setString(copyHint(true));
}

void Overlay::draw(sf::RenderTarget& target, Shown shown) const {
    if (shown.score) {
        target.draw(scoreText);
        // The result is drawn only along with the score.
        if (shown.result)
            target.draw(resultText);
    }
    if (!roundTrip.text().empty())
        target.draw(roundTripText);
    if (shown.nextMatchHint)
        target.draw(nextMatchText);
    if (!command.empty()) {
        target.draw(joinText);
        if (shown.copyHint)
            target.draw(copyHintText);
    }
}
