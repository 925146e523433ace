/*
 * Checks the text shown when no X display can be opened, and the probe that prints it.
 * noDisplayMessage works from the string it is given, while displayOpens goes by the DISPLAY
 * environment variable. The second test therefore changes that variable for each case and expects
 * the probe to print the same text plus a newline.
 */
#include "app/DisplayCheck.hpp"
#include "app/Words.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

namespace {

TEST(DisplayCheck, TheLineSaysWhatIsMissingAndWhichDisplayWasTried) {
    struct Case {
        const char* display;
        const char* says;
    } cases[] = {{nullptr, ": DISPLAY is not set"},
                 {"", ": DISPLAY is not set"},
                 {":7", " at DISPLAY=:7"},
                 {"otherhost:0.1", " at DISPLAY=otherhost:0.1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display ? c.display : "unset");
        EXPECT_EQ(noDisplayMessage(c.display),
                  std::string("gravelock needs a graphical desktop, but no X display could be "
                              "opened") +
                      c.says);
    }
}

// Sets DISPLAY for the life of the object, then puts back what was there.
class DisplayVariable {
public:
    // Null removes the variable and "" sets it to nothing.
    explicit DisplayVariable(const char* value) {
        // The old value is copied at once, because setenv may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv("DISPLAY"))
            saved = old;
        if (value)
            setenv("DISPLAY", value, 1);
        else
            unsetenv("DISPLAY");
    }
    ~DisplayVariable() {
        if (saved)
            setenv("DISPLAY", saved->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

private:
    // Empty when DISPLAY was not set, so the destructor removes it again.
    std::optional<std::string> saved;
};

// Runs under the tests' X server.
TEST(DisplayCheck, OnlyADisplayThatCannotBeOpenedIsReportedOnOneLine) {
    {
        std::ostringstream err;
        EXPECT_TRUE(displayOpens(err));
        EXPECT_EQ(err.str(), "");
    }
    struct Case {
        const char* display;
    } cases[] = {{nullptr}, {""}, {":4093"}, {"not a display"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display ? c.display : "unset");
        // Destroyed at the end of each pass, so every case starts from the real display.
        DisplayVariable variable(c.display);
        std::ostringstream err;
        EXPECT_FALSE(displayOpens(err));
        EXPECT_EQ(err.str(), noDisplayMessage(c.display) + "\n");
    }
}

} // namespace
