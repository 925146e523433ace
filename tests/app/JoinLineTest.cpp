/*
 * Checks how text from a player becomes an address, a port and a join code, or a message saying
 * why it cannot. readJoinText searches free text such as a pasted console line, readJoinLink takes
 * a link alone, and both return a JoinReading that holds either a target or a problem. JoinEntry
 * puts editing in front of this: characters collect in its text until enter or a paste has them
 * read, and a failed reading leaves its problem to be shown. Most tests are tables, with one row
 * for each input.
 */
#include "app/JoinLine.hpp"
#include "app/JoinPrompt.hpp"
#include "seal/JoinCode.hpp"
#include "seal/Words.hpp"
#include "wire/Printable.hpp"

#include <gtest/gtest.h>

namespace {

// One input and the reading it must give. Rows are filled by position, so a new field belongs at
// the end, with a default.
struct Read {
    const char* text;
    const char* address; // nullptr: refused
    unsigned short port;
    // The kept form is upper case without separators: lyab-xjlm and 'LYAB XJLM' both become
    // LYABXJLM.
    const char* code;         // as kept; "" for none
    const char* problem = ""; // when refused: the start of what the player is told
};

// A failed ASSERT in here leaves only this function, so the caller's loop still goes on to the
// next row.
void expectReading(const JoinReading& got, const Read& c) {
    if (c.address) {
        ASSERT_TRUE(got.target.has_value()) << got.problem;
        // Addresses are compared parsed, not as text, so [2001:DB8::5] matches the row's
        // 2001:db8::5.
        EXPECT_EQ(got.target->address, NetAddress::parse(c.address).value());
        EXPECT_EQ(got.target->port, c.port);
        EXPECT_EQ(got.target->code, c.code);
        EXPECT_EQ(got.problem, "");
    } else {
        EXPECT_FALSE(got.target.has_value());
        // rfind with position 0 tests for a prefix, so a row needs to give only the start of a
        // long message. An empty prefix would match anything, which is why each refused row names
        // one.
        EXPECT_EQ(got.problem.rfind(c.problem, 0), 0u) << got.problem;
    }
}

TEST(JoinLine, ReadsWhatAFriendPastesOrTypes) {
    const Read cases[] = {
        // What the host's window copies, and the console's lines whole.
        {"gravelock --join 11.26.1.1:4444 --code LYAB-XJLM", "11.26.1.1", 4444, "LYABXJLM"},
        {"Players on the internet can join with gravelock --join 11.26.1.1:4445 --code "
         "LYAB-XJLM",
         "11.26.1.1", 4445, "LYABXJLM"},
        {"Waiting for a player: they can join with gravelock --join 192.168.7.2 --code "
         "LYAB-XJLM, or gravelock --join 10.0.0.5 --code LYAB-XJLM",
         "192.168.7.2", 4444, "LYABXJLM"},
        {"Waiting for a player: they can join with gravelock --join 10.1.2.3 --port 5000",
         "10.1.2.3", 5000, ""},
        {"Or open the link gravelock://11.26.1.1:4444/LYAB-XJLM", "11.26.1.1", 4444, "LYABXJLM"},
        // Spaces, line breaks, quotes and case as chat programs leave them.
        {"   gravelock   --join\t11.26.1.1:4444\r\n--code   lyab-xjlm  \n", "11.26.1.1", 4444,
         "LYABXJLM"},
        {"gravelock --join=11.26.1.1 --port=4446 --code='LYAB XJLM'", "11.26.1.1", 4446,
         "LYABXJLM"},
        {"gravelock --join 11.26.1.1:4444 --code LYAB XJLM", "11.26.1.1", 4444, "LYABXJLM"},
        {"\"gravelock --join 11.26.1.1:4444 --code LYAB-XJLM\"", "11.26.1.1", 4444, "LYABXJLM"},
        // The parts alone.
        {"11.26.1.1", "11.26.1.1", 4444, ""},
        {"11.26.1.1:4447", "11.26.1.1", 4447, ""},
        {"11.26.1.1:4444 lyabxjlm", "11.26.1.1", 4444, "LYABXJLM"},
        {"11.26.1.1 4448 LYAB XJLM", "11.26.1.1", 4448, "LYABXJLM"},
        {"join me at 11.26.1.1:4444, code: LYAB-XJLM.", "11.26.1.1", 4444, "LYABXJLM"},
        // IPv6, as the host prints it and as a friend might type it.
        {"Players on the internet can join with gravelock --join [2001:db8:7::2]:4444 --code "
         "LYAB-XJLM",
         "2001:db8:7::2", 4444, "LYABXJLM"},
        {"Or open the link gravelock://[2001:db8:7::2]:4445/LYAB-XJLM", "2001:db8:7::2", 4445,
         "LYABXJLM"},
        {"gravelock --join [::1]", "::1", 4444, ""},
        {"gravelock --join 2001:db8::5 --port 5000", "2001:db8::5", 5000, ""},
        {"[2001:db8::5]:4446 LYAB XJLM", "2001:db8::5", 4446, "LYABXJLM"},
        {"2001:db8::5 4448", "2001:db8::5", 4448, ""},
        {"(gravelock --join [2001:DB8::5]:4444)", "2001:db8::5", 4444, ""},
        // What cannot be played, said.
        {"", nullptr, 0, "", "Nothing to read yet"},
        {" \n\t ", nullptr, 0, "", "Nothing to read yet"},
        {"hello there", nullptr, 0, "", "No address in that"},
        {"gravelock --join game.example.org --code LYAB-XJLM", nullptr, 0, "",
         "'game.example.org' is not an IP address"},
        {"gravelock --join 11.26.1.1:99999", nullptr, 0, "",
         "'99999' is not a port number (1 to 65535)"},
        {"gravelock --join 11.26.1.1 --port 0", nullptr, 0, "", "'0' is not a port number"},
        {"gravelock --join 11.26.1.1:4444 --port 5000", nullptr, 0, "",
         "That line gives two ports, 4444 and 5000"},
        {"gravelock --join 11.26.1.1:4444 --port 4444", "11.26.1.1", 4444, ""},
        {"gravelock --join 11.26.1.1 --code ABCDEFGHJKLMNPQRSTUVWXYZ23456789", nullptr, 0, "",
         "'ABCDEFGHJKLMNPQRSTUVWXYZ...' is not a join code: it has 32 letters and digits"},
        {"gravelock --join 11.26.1.1 --code LYAB-XJL0", nullptr, 0, "",
         "'LYAB-XJL0' is not a join code: a code never has '0'"},
        {"11.26.1.1:4444 LYAB-XJLO", nullptr, 0, "", "'LYAB-XJLO' is not a join code"},
        {"gravelock --join 11.26.1.1 --code", nullptr, 0, "", "--code needs the code"},
        {"gravelock --join", nullptr, 0, "", "--join needs the host's address"},
        {"gravelock --join 0.0.0.0", nullptr, 0, "", "'0.0.0.0' is not the address of one"},
        {"gravelock --join 224.0.0.1", nullptr, 0, "", "'224.0.0.1' is not the address of one"},
        {"gravelock --join 11.26.1.256", nullptr, 0, "", "'11.26.1.256' is not an IP address"},
        {"gravelock --join [::1:4444", nullptr, 0, "", "'[::1:4444' is not an IPv6 address in"},
        {"gravelock --join [11.26.1.1]:4444", nullptr, 0, "", "'[11.26.1.1]:4444' is not an IPv6"},
        {"gravelock --join [2001:db8::5]:0", nullptr, 0, "", "'0' is not a port number"},
        {"gravelock --join ff02::1", nullptr, 0, "", "'ff02::1' is not the address of one"},
        {"[2001:db8::5]:4444x", nullptr, 0, "", "'4444x' is not a port number"},
        {"gravelock://11.26.1.1:4444/LYAB-XJL1", nullptr, 0, "", "'LYAB-XJL1' is not a join code"},
        {"$(rm -rf ~) ; gravelock --join `id` --code x", nullptr, 0, "",
         "'`id`' is not an IP address"},
    };
    for (const Read& c : cases) {
        // The checks fail inside the shared helper, so the trace is what tells which row was being
        // read.
        SCOPED_TRACE(c.text);
        expectReading(readJoinText(c.text), c);
    }
}

TEST(JoinLine, ReadsOnlyTheLinkAsTheHostPrintsIt) {
    // The link reader is stricter than the text reader. The scheme may be in either case, its
    // slashes may be missing and one slash may follow the code, but a query, a user name, a
    // percent sign or further path parts refuse the whole link. A well-formed link with a bad
    // address, port or code is refused with a message that quotes just that part.
    const Read cases[] = {
        {"gravelock://11.26.1.1:4444/LYAB-XJLM", "11.26.1.1", 4444, "LYABXJLM"},
        {"gravelock://11.26.1.1:4444/LYAB-XJLM/", "11.26.1.1", 4444, "LYABXJLM"},
        {"GRAVELOCK://11.26.1.1:5000/lyabxjlm", "11.26.1.1", 5000, "LYABXJLM"},
        {"gravelock://192.168.7.2", "192.168.7.2", 4444, ""},
        {"gravelock:192.168.7.2:4444", "192.168.7.2", 4444, ""},
        {"gravelock://", nullptr, 0, "", "'gravelock://' is not a Gravelock link"},
        {"http://11.26.1.1:4444/LYAB-XJLM", nullptr, 0, "", "'http://11.26.1.1:4444/LYAB-XJLM' "},
        {"gravelock://11.26.1.1:4444/LYAB-XJLM?run=1", nullptr, 0, "", "'gravelock://11.26.1."},
        {"gravelock://user@11.26.1.1/LYAB-XJLM", nullptr, 0, "", "'gravelock://user@11.26.1."},
        {"gravelock://11.26.1.1/../../etc/passwd", nullptr, 0, "", "'gravelock://11.26.1.1/.."},
        {"gravelock://11.26.1.1/%2e%2e", nullptr, 0, "", "'gravelock://11.26.1.1/%2e%2e'"},
        {"gravelock://evil.example.org:4444/LYAB-XJLM", nullptr, 0, "",
         "'evil.example.org' is not an IP address"},
        {"gravelock://11.26.1.1:0/LYAB-XJLM", nullptr, 0, "", "'0' is not a port number"},
        {"gravelock://11.26.1.1:4444/LYAB", nullptr, 0, "",
         "'LYAB' is not a join code: it has 4 letters and digits, and a code has 8"},
        {"gravelock://255.255.255.255", nullptr, 0, "", "'255.255.255.255' is not the address"},
        {"gravelock://[2001:db8:7::2]:4444/LYAB-XJLM", "2001:db8:7::2", 4444, "LYABXJLM"},
        {"gravelock://[::1]", "::1", 4444, ""},
        {"gravelock://[2001:db8::5]x/LYAB-XJLM", nullptr, 0, "", "'[2001:db8::5]x' is not an IPv6"},
        {"gravelock://[fe80::1%25eth0]:4444", nullptr, 0, "", "'gravelock://[fe80::1%25eth0]"},
    };
    for (const Read& c : cases) {
        SCOPED_TRACE(c.text);
        expectReading(readJoinLink(c.text), c);
    }
    // The link shows the code with a dash after four characters, though it is passed in without
    // one.
    EXPECT_EQ(joinLink(sf::IpAddress(11, 26, 1, 1), 4444, "LYABXJLM"),
              "gravelock://11.26.1.1:4444/LYAB-XJLM");
    // An empty code leaves out the slash as well as the code.
    EXPECT_EQ(joinLink(sf::IpAddress(10, 0, 0, 5), 5000, ""), "gravelock://10.0.0.5:5000");
    // IPv6 goes in brackets, since its own colons would otherwise run into the one before the
    // port.
    EXPECT_EQ(joinLink(*NetAddress::parse("2001:db8:7::2"), 4444, "LYABXJLM"),
              "gravelock://[2001:db8:7::2]:4444/LYAB-XJLM");
    // Port 4445 is used because 4444 would also come back if the reader had missed the port and
    // fallen back on the default.
    const JoinReading back = readJoinLink(joinLink(sf::IpAddress(11, 26, 1, 1), 4445, "LYABXJLM"));
    ASSERT_TRUE(back.target.has_value());
    EXPECT_EQ(back.target->port, 4445);
}

TEST(JoinLine, VeryLongOrBinaryInputIsRefusedWithoutBeingRead) {
    const std::string line = "gravelock --join 11.26.1.1:4444 --code LYAB-XJLM";
    // Spaces in front bring the line to exactly longestJoinText characters, with the part that
    // matters at the very end, so a reader that cut the text short would fail here.
    std::string padded = std::string(longestJoinText - line.size(), ' ') + line;
    EXPECT_TRUE(readJoinText(padded).target.has_value()) << "as long as may be read";
    // One more blank changes nothing in the meaning, so the refusal shows that the limit counts
    // raw characters, before any trimming.
    padded += " ";
    EXPECT_EQ(readJoinText(padded).problem.rfind("That is too long to be a join line", 0), 0u);
    // Ten million characters, far past the limit, for both readers; the link gets its prefix so
    // that its length is the reason for the refusal.
    const std::string huge(10 * 1000 * 1000, 'A');
    EXPECT_FALSE(readJoinText(huge).target.has_value());
    EXPECT_FALSE(readJoinLink("gravelock://" + huge).target.has_value());
    EXPECT_EQ(readJoinLink("gravelock://" + huge).problem.rfind("That link is too long", 0), 0u);

    // Holds each byte value once, starting with zero, so handling it as a C string would see
    // nothing at all.
    std::string binary;
    for (int i = 0; i < 256; ++i)
        binary += static_cast<char>(i);
    const JoinReading got = readJoinText(binary + " " + binary);
    EXPECT_FALSE(got.target.has_value());
    // The cast matters where char is signed: bytes from 0x80 up would be negative and fail the
    // comparison, though they are not what is tested for here.
    for (char c : got.problem)
        EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "the problem shows no control bytes";
}

// What the game says of a link, a pasted line or a command line quotes the player's text
// without anything a terminal would act on: escapes, a new title, a cleared screen.
TEST(JoinLine, TheEchoOfLinksAndPastedLinesHoldsNoControlCharacters) {
    struct Case {
        const char* name;
        // A hex escape takes in every hex digit that follows, so some rows split the literal:
        // "\x9b" directly followed by 2J would be read as the escape \x9b2 and then J.
        std::string text;
        const char* problem; // what is said, exactly
    } cases[] = {
        {"a link whose code sets the title and clears the screen",
         "gravelock://1.2.3.4/\x1b]0;TITLE\a\x1b[2J",
         "']0;TITLE[2J' is not a join code: a code never has the control character 0x1B (the "
         "host's window shows it, like K7QM-3XPA)"},
        {"a link whose address holds a C1 escape",
         "gravelock://1.2.3.4\xc2\x9b"
         "2J:4444/K7QM-3XPA",
         "'1.2.3.42J' is not an IP address: the host's line gives one, like 203.0.113.7 or "
         "[2001:db8::5]"},
        {"a line whose port holds a bell and a raw C1 byte",
         "gravelock --join 1.2.3.4:44\a\x9b"
         "4",
         "'44?4' is not a port number (1 to 65535)"},
        {"a line whose code holds an escape", "gravelock --join 1.2.3.4 --code K7QM\x1b[31m",
         "'K7QM[31m' is not a join code: a code never has the control character 0x1B (the "
         "host's window shows it, like K7QM-3XPA)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The prefix picks the reader, because the two build their messages from differently cut
        // text and both have to filter what they quote.
        const bool link = c.text.rfind("gravelock://", 0) == 0;
        const JoinReading got = link ? readJoinLink(c.text) : readJoinText(c.text);
        EXPECT_FALSE(got.target.has_value());
        EXPECT_EQ(got.problem, c.problem);
        // Pasted in the window, the line loses them before it is read.
        JoinEntry entry;
        // The entry reads text that has already lost its control characters, so its message can
        // differ from the row's. It is checked only for being there and for holding nothing that
        // printable would still change.
        EXPECT_FALSE(entry.paste(c.text).has_value());
        EXPECT_FALSE(entry.problem().empty());
        EXPECT_EQ(printable(entry.problem()), entry.problem());
        EXPECT_EQ(entry.text(), printable(c.text)) << "and the window shows it so";
    }
}

TEST(JoinLine, ReadsOnlyFourNumbersAsAnAddress) {
    struct Case {
        const char* text;
        bool address;
    } cases[] = {
        {"1.2.3.4", true},    {"255.255.255.255", true}, {"001.2.3.4", true}, {"1.2.3", false},
        {"1.2.3.4.5", false}, {"1.2.3.256", false},      {"1.2.3.-4", false}, {"1.2.3.4 ", false},
        {"localhost", false}, {"0x7f.0.0.1", false},     {"1..3.4", false},   {"1234.1.1.1", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(readIpv4(c.text).has_value(), c.address);
    }
}

TEST(JoinCode, SpacesAndDashesAreIgnoredAndABadCharacterIsNamed) {
    struct Case {
        // Spaces and dashes may stand anywhere, so K7-QM-3X-PA is good. A tab is not ignored with
        // them, even though the message shows it as a space.
        const char* typed;
        const char* code;    // nullptr: refused
        const char* problem; // then, what is said
    } cases[] = {
        {"K7QM 3XPA", "K7QM3XPA", ""},
        {" k7qm-3xpa ", "K7QM3XPA", ""},
        {"K7-QM-3X-PA", "K7QM3XPA", ""},
        {"K7QM3XP0", nullptr,
         "'K7QM3XP0' is not a join code: a code never has '0', nor any of 0, O, 1 and I (the "
         "host's window shows it, like K7QM-3XPA)"},
        {"K7QM-3XPo", nullptr, "'K7QM-3XPo' is not a join code: a code never has 'o', nor any"},
        {"K7QM_3XPA", nullptr,
         "'K7QM_3XPA' is not a join code: a code never has '_' (the host's window shows it, "
         "like K7QM-3XPA)"},
        {"K7QM\t3XPA", nullptr, "'K7QM 3XPA' is not a join code: a code never has a tab"},
        {"K7QM\x01", nullptr,
         "'K7QM' is not a join code: a code never has the control "
         "character 0x01"},
        {"K7QM\xc3\x98", nullptr,
         "'K7QM\xc3\x98' is not a join code: a code never has a "
         "character that is not a plain letter or digit"},
        {"K7QM-3XP", nullptr,
         "'K7QM-3XP' is not a join code: it has 7 letters and digits, and a code has 8 (the "
         "host's window shows it, like K7QM-3XPA)"},
        {"K7QM-3XPAB", nullptr, "'K7QM-3XPAB' is not a join code: it has 9 letters and digits"},
        {"", nullptr, "'' is not a join code: it has 0 letters and digits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::optional<std::string> code = parseJoinCode(c.typed);
        EXPECT_EQ(code.has_value(), c.code != nullptr);
        // EXPECT does not stop the test, so both sides are checked before either is used.
        if (code && c.code) {
            EXPECT_EQ(*code, c.code);
        }
        // Separators are not counted in the message: K7QM-3XP has 7 letters and digits, not 8
        // characters.
        const std::string problem = joinCodeProblem(c.typed);
        EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
        // An accepted row has "" as its prefix, which matches any message, so this check is what
        // proves that no problem is reported. It also ties the two functions together: a problem
        // is given exactly when parseJoinCode refuses.
        EXPECT_EQ(problem.empty(), c.code != nullptr);
    }
}

TEST(JoinPrompt, APasteIsReadAtOnceAndABadOneCanBeMendedOrPastedAgain) {
    JoinEntry entry;
    // Enter on an empty entry is refused with a message, not ignored.
    EXPECT_FALSE(entry.enter().has_value());
    EXPECT_EQ(entry.problem().rfind("Nothing to read yet", 0), 0u);

    // paste reads the text itself, without enter. The code here has 7 characters, one too few.
    EXPECT_FALSE(entry.paste("gravelock --join 11.26.1.1:4444 --code LYAB-XJL").has_value());
    EXPECT_EQ(entry.problem().rfind("'LYAB-XJL' is not a join code", 0), 0u);
    EXPECT_EQ(entry.text(), "gravelock --join 11.26.1.1:4444 --code LYAB-XJL")
        << "kept, to be mended";
    // Typing adds to the end of the kept text, so the M completes LYAB-XJL to LYAB-XJLM, and enter
    // then reads the whole line again.
    for (char c : std::string("M"))
        entry.type(static_cast<sf::Uint32>(c));
    std::optional<JoinTarget> target = entry.enter();
    ASSERT_TRUE(target.has_value()) << entry.problem();
    EXPECT_EQ(target->code, "LYABXJLM");
    EXPECT_EQ(entry.problem(), "");

    JoinEntry again;
    again.paste("no line here");
    EXPECT_EQ(again.problem().rfind("No address in that", 0), 0u);
    // A refused paste does not stand in the way of the next one. This text holds both the command
    // and the link, as the host prints them, and the two agree.
    target = again.paste("Players on the internet can join with gravelock --join "
                         "11.26.1.1:4444 --code LYAB-XJLM\nOr open the link "
                         "gravelock://11.26.1.1:4444/LYAB-XJLM\n");
    ASSERT_TRUE(target.has_value()) << again.problem();
    EXPECT_EQ(target->address, sf::IpAddress(11, 26, 1, 1));
    EXPECT_EQ(again.text().find('\n'), std::string::npos) << "shown on one line";
}

TEST(JoinPrompt, TypingKeepsPrintableCharactersAndBackspaceTakesTheLast) {
    JoinEntry entry;
    // Of these seven characters only 1, 0 and the full stop are kept. Control codes arrive as text
    // along with the keys that cause them, and 0xE9 is printable but outside ASCII.
    for (sf::Uint32 c : {sf::Uint32('1'), sf::Uint32(0x16) /* Ctrl+V */, sf::Uint32('0'),
                         sf::Uint32(0x1B) /* Escape */, sf::Uint32(0xE9) /* é */, sf::Uint32(0x7F),
                         sf::Uint32('.')})
        entry.type(c);
    EXPECT_EQ(entry.text(), "10.");
    entry.erase();
    EXPECT_EQ(entry.text(), "10");
    for (const char* rest : {".0.0.7", ":4450"})
        for (const char* c = rest; *c; ++c)
            entry.type(static_cast<sf::Uint32>(*c));
    const std::optional<JoinTarget> target = entry.enter();
    ASSERT_TRUE(target.has_value()) << entry.problem();
    EXPECT_EQ(target->address, sf::IpAddress(10, 0, 0, 7));
    EXPECT_EQ(target->port, 4450);
    EXPECT_EQ(target->code, "");

    JoinEntry full;
    // The 50 characters beyond the limit are dropped, so typing cannot make a text too long to be
    // read.
    for (std::size_t i = 0; i < longestJoinText + 50; ++i)
        full.type('a');
    EXPECT_EQ(full.text().size(), longestJoinText);
}

} // namespace
