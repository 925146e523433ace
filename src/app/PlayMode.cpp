/*
 * Starts from the header's desktop defaults and overrides only what joining or hosting changes, so
 * an untouched field keeps its default.
 */
#include "app/PlayMode.hpp"

PlayMode playModeFor(const CommandLine& line) {
    PlayMode mode;
    if (line.mode == CommandLine::Mode::Local)
        return mode;
    mode.play = Play::Network;
    mode.afterRolePrompt = false;
    if (line.mode == CommandLine::Mode::Join) {
        mode.who = PlayMode::Who::Client;
        mode.link = PlayMode::Link::Join;
        mode.asksForLine = line.askForLine;
        // Opposite of asksForLine: the address comes from the lookup or the window.
        mode.resolvesHost = !line.askForLine;
        return mode;
    }
    mode.who = PlayMode::Who::Server;
    mode.checksPortFirst = true;
    if (line.internet) {
        mode.overInternet = true;
        mode.link = PlayMode::Link::Host;
    }
    return mode;
}
