#include "wire/Printable.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only the ESC or BEL itself goes; the rest of a terminal sequence stays as plain letters. The C0
// row passes its length, 9, because its second byte is NUL and would otherwise end the string.
TEST(Printable, OutsideTextLosesEveryControlCharacterAndKeepsTheRest) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain", "gravelock://203.0.113.7:4444/K7QM-3XPA",
         "gravelock://203.0.113.7:4444/K7QM-3XPA"},
        {"a window title and a cleared screen", "K7QM\x1b]0;TITLE\a\x1b[2J", "K7QM]0;TITLE[2J"},
        {"every C0 code and DEL",
         std::string("a\0b\x01\x08\x1b\x1f\x7f"
                     "c",
                     9),
         "abc"},
        {"a tab and line breaks are spaces", "a\tb\r\nc", "a b  c"},
        {"C1 codes as UTF-8 (CSI, OSC, NEL)",
         "a\xc2\x9b"
         "31mb\xc2\x9d\xc2\x85"
         "c",
         "a31mbc"},
        {"a lone C1 byte",
         "a\x9b"
         "31m",
         "a?31m"},
        {"letters beyond ASCII stay", "Jos\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xae",
         "Jos\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xae"},
        {"NBSP is not a control",
         "a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"},
        {"an overlong ESC",
         "a\xc0\x9b"
         "b",
         "a??b"},
        {"a cut-off sequence at the end", "ab\xe2\x80", "ab??"},
        {"a surrogate",
         "a\xed\xa0\x80"
         "b",
         "a???b"},
        {"beyond U+10FFFF", "a\xf4\x90\x80\x80", "a????"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printable(c.text), c.shown);
    }
}

} // namespace
