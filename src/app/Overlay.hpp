#pragma once

#include "session/Session.hpp"

#include <SFML/Graphics/Font.hpp>
#include <SFML/Graphics/RenderTarget.hpp>
#include <SFML/Graphics/Text.hpp>

#include <optional>
#include <string>

// What the corner says of the round trip, refreshed about once a second so that it can be
// read: nothing unless the other copy is there, speaks network play and its clock is known.
class RoundTripReadout {
public:
    static constexpr sf::Int32 refreshMs = 1000;

    // The frame at `now` (ms of our clock). True when the text changed.
    bool update(const Session& session, sf::Int32 now);
    const std::string& text() const { return shown; }

private:
    std::string shown;
    std::optional<sf::Int32> refreshedAt;
};

// What network play draws over the field besides the health read-outs: the score and the round
// trip in the top left corner, the result and how to start the next match near the bottom, and
// on a network server the command that joins it in the lower left corner, with how to copy it.
class Overlay {
public:
    // Lays the texts out on a window of `size`, in `font` (which outlives the overlay).
    void setUp(const sf::Font& font, sf::Vector2u size);

    // Who won (centred, as it changes; empty while the match is open) and the score.
    void showResult(const std::string& result);
    void showScore(const std::string& score);
    // The round trip to the other copy, refreshed about once a second (RoundTripReadout).
    void updateRoundTrip(const Session& session, sf::Int32 now);

    // Shows the command that joins this server (a new one when the router opens the port to the
    // internet), as large as fits across the window.
    void showJoinLine(const std::string& command);
    // Ctrl+C: the join command to the clipboard, and the hint says so.
    void copyJoinLine();
    // The command shown, empty when there is none: what Ctrl+C copies.
    const std::string& joinCommand() const { return command; }

    // What this frame shows of it: the score (and the result once a soldier fell), the hint for
    // the next match, and the join line's hint while nobody plays.
    struct Shown {
        bool score = false, result = false, nextMatchHint = false, copyHint = false;
    };
    void draw(sf::RenderTarget& target, Shown shown) const;

private:
    const sf::Font* font = nullptr;
    sf::Vector2u size;
    sf::Text nextMatchText;
    sf::Text resultText;
    sf::Text scoreText;
    sf::Text roundTripText;
    RoundTripReadout roundTrip;
    std::string command;
    sf::Text joinText;
    sf::Text copyHintText;
};
