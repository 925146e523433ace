#pragma once

#include <iosfwd>
#include <string>

// The line said when the game cannot open a window: display is the DISPLAY it tried, or null
// when DISPLAY is not set.
std::string noDisplayMessage(const char* display);

// Opens and closes a connection to the X display that a window would use. When none can be
// opened, writes noDisplayMessage to err and returns false, so that the game can end before
// it binds a port or asks for a window (which SFML answers by aborting).
bool displayOpens(std::ostream& err);
