#pragma once

#include "app/JoinLine.hpp"

#include <SFML/Config.hpp>

#include <optional>
#include <string>

// What the window that asks for the host's line holds: the text pasted or typed so far, and
// what was wrong with the last one read. A paste is read at once; typing is read on Enter.
class JoinEntry {
public:
    // Ctrl+V: the clipboard's text replaces what was there.
    std::optional<JoinTarget> paste(const std::string& text);
    // A character typed; only printable ASCII is kept, up to longestJoinText.
    void type(sf::Uint32 unicode);
    // Backspace.
    void erase();
    std::optional<JoinTarget> enter();

    const std::string& text() const { return typed; }
    const std::string& problem() const { return said; }

private:
    std::optional<JoinTarget> read();

    std::string typed;
    std::string said;
};

// The window that asks for the line, where the game's window opens. Nothing when the player
// closes it.
std::optional<JoinTarget> askForJoinLine();
