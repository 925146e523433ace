#include "app/DisplayCheck.hpp"

#include <cstdlib>
#include <ostream>

#ifdef __linux__
#include <X11/Xlib.h>
#endif

std::string noDisplayMessage(const char* display) {
    const std::string start =
        "gravelock needs a graphical desktop, but no X display could be opened";
    // X reads an empty DISPLAY as an unset one.
    if (display == nullptr || *display == '\0')
        return start + ": DISPLAY is not set";
    return start + " at DISPLAY=" + display;
}

bool displayOpens(std::ostream& err) {
#ifdef __linux__
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        err << noDisplayMessage(std::getenv("DISPLAY")) << std::endl;
        return false;
    }
    XCloseDisplay(display);
#else
    (void)err;
#endif
    return true;
}
