/*
 * Shows a window where the player pastes or types the host's line, and returns a target once that
 * text reads as one. Key events feed a JoinEntry, which holds the text and the last problem; a
 * paste and Enter both end in read(), which passes the text to readJoinText(). A line that gives
 * no target leaves the window open with the problem shown under the box, and the loop ends on a
 * target or when the window closes.
 */
#include "app/JoinPrompt.hpp"

#include "app/View.hpp"
#include "app/Words.hpp"
#include "view/HealthDisplay.hpp"
#include "wire/Printable.hpp"

#include <SFML/Graphics/Font.hpp>
#include <SFML/Graphics/RectangleShape.hpp>
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Graphics/Text.hpp>
#include <SFML/Window/Clipboard.hpp>
#include <SFML/Window/Event.hpp>
#include <SFML/Window/VideoMode.hpp>

#include <algorithm>

// The cut is at 1001 bytes, one more than longestJoinText, so a text that is too long still shows
// as too long instead of being trimmed to a length that would be read.
std::optional<JoinTarget> JoinEntry::paste(const std::string& text) {
    // Line breaks and tabs as spaces, and nothing that the window or a message would act on.
    typed = printable(text.substr(0, longestJoinText + 1));
    return read();
}

void JoinEntry::type(sf::Uint32 unicode) {
    // Only 0x20 to 0x7E pass, so the cast to char below loses nothing; once the text holds 1000
    // bytes, further characters are dropped.
    if (unicode < 0x20 || unicode >= 0x7F || typed.size() >= longestJoinText)
        return;
    typed += static_cast<char>(unicode);
}

void JoinEntry::erase() {
    if (!typed.empty())
        typed.pop_back();
}

std::optional<JoinTarget> JoinEntry::enter() {
    return read();
}

std::optional<JoinTarget> JoinEntry::read() {
    const JoinReading reading = readJoinText(typed);
    // Overwritten by each reading, so an old problem goes with the next paste or Enter; typing and
    // erasing leave it standing.
    said = reading.problem;
    return reading.target;
}

namespace {

constexpr float margin = 20;

// The text broken into lines that fit `width` pixels, at spaces.
void wrap(sf::Text& text, const std::string& words, float width) {
    std::string out, line;
    std::size_t at = 0;
    while (at < words.size()) {
        std::size_t end = words.find(' ', at);
        if (end == std::string::npos)
            end = words.size();
        const std::string word = words.substr(at, end - at);
        const std::string longer = line.empty() ? word : line + " " + word;
        text.setString(longer);
        // The width is measured with the new word already added. The test for an empty line lets a
        // single word wider than the box have a line to itself, without a blank line before it.
        if (!line.empty() && text.getLocalBounds().width > width) {
            out += line + "\n";
            line = word;
        } else {
            line = longer;
        }
        // Steps over the space. After the last word, end is words.size(), so at passes the size
        // and the loop stops.
        at = end + 1;
    }
    text.setString(out + line);
}

// The end of the text that fits `width` pixels: what was typed last stays in sight.
void tail(sf::Text& text, const std::string& typed, float width) {
    std::size_t from = 0;
    text.setString(typed);
    // Drops one character at a time from the front and measures with the dots included: "abcdef"
    // becomes "...bcdef", then "...cdef", until it fits.
    while (from < typed.size() && text.getLocalBounds().width > width) {
        ++from;
        text.setString("..." + typed.substr(from));
    }
}

} // namespace

std::optional<JoinTarget> askForJoinLine() {
    sf::RenderWindow window(sf::VideoMode(View::windowWidth, View::windowHeight, 32), View::title,
                            sf::Style::Default);
    const sf::VideoMode screen = sf::VideoMode::getDesktopMode();
    window.setPosition(windowPlace(true, {screen.width, screen.height}, window.getSize()));
    window.setFramerateLimit(30);
    // Set again before each drawing, so the positions below keep their meaning when the player
    // resizes the window.
    const sf::View fixed = window.getView();
    const float width = static_cast<float>(View::windowWidth) - 2 * margin;

    sf::Font font;
    font.loadFromFile(HealthDisplay::fontFile); // without it the window is only dark
    sf::Text title(joinPromptTitle, font, 36);
    title.setPosition(margin, 30);
    sf::Text help("", font, 20);
    wrap(help, joinPromptHelp, width);
    help.setPosition(margin, 90);
    sf::RectangleShape box({width, 36});
    box.setPosition(margin, 200);
    box.setFillColor(sf::Color(30, 30, 30));
    box.setOutlineColor(sf::Color(200, 200, 200));
    box.setOutlineThickness(2);
    sf::Text entered("", font, 22);
    entered.setPosition(margin + 6, 204);
    sf::Text problem("", font, 18);
    problem.setFillColor(sf::Color(255, 120, 100));
    problem.setPosition(margin, 256);

    JoinEntry entry;
    std::optional<JoinTarget> target;
    sf::Event event;
    while (window.isOpen() && !target) {
        bool changed = false;
        // Stops at the first target, so events queued behind the successful paste or Enter do not
        // change the entry.
        while (!target && window.pollEvent(event)) {
            if (event.type == sf::Event::Closed) {
                window.close();
            } else if (event.type == sf::Event::KeyPressed) {
                if (event.key.code == sf::Keyboard::V && event.key.control) {
                    const sf::String pasted = sf::Clipboard::getString();
                    const auto utf8 = pasted.toUtf8();
                    target = entry.paste(std::string(utf8.begin(), utf8.end()));
                } else if (event.key.code == sf::Keyboard::BackSpace) {
                    entry.erase();
                } else if (event.key.code == sf::Keyboard::Enter) {
                    target = entry.enter();
                }
                changed = true;
            } else if (event.type == sf::Event::TextEntered) {
                // Ctrl+V and the like come as control characters, which type() leaves out.
                entry.type(event.text.unicode);
                changed = true;
            }
        }
        // tail() and wrap() measure the text again for each step they take, so they run only after
        // a key or character, not in every frame.
        if (changed) {
            // 12 less than the box: the 6 pixels the text is set in from the left, and as much on
            // the right.
            tail(entered, entry.text(), width - 12);
            wrap(problem, entry.problem(), width);
        }
        window.clear(sf::Color(20, 24, 20));
        window.setView(fixed);
        window.draw(title);
        window.draw(help);
        window.draw(box);
        window.draw(entered);
        window.draw(problem);
        window.display();
    }
    return target;
}
