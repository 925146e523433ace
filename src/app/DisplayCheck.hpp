#pragma once

#include <iosfwd>
#include <string>

// Opens and closes a connection to the X display that a window would use. When none can be
// opened, writes noDisplayMessage to err and returns false, so that the game can end before
// it binds a port or asks for a window (which SFML answers by aborting).
bool displayOpens(std::ostream& err);
