/*
 * Tries the default X display before any window exists; off Linux nothing is tried and the answer
 * is true.
 */
#include "app/DisplayCheck.hpp"
#include "app/Words.hpp"

#include <cstdlib>
#include <ostream>

#ifdef __linux__
#include <X11/Xlib.h>
#endif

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
