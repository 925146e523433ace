/*
 * Feeds the console prompts from string streams, so a test sets what the player types, compares
 * what is printed and looks at what input is left. askRole and waitForExit read the same stream
 * one after the other, so what the first leaves behind is what the second meets. The port report
 * only writes, and its text is checked for form and for the parts a player needs.
 */
#include "app/Console.hpp"
#include "app/Words.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

TEST(Console, RoleIsClientOnlyForALowerCaseC) {
    struct Case {
        const char* input;
        bool client;
        const char* left;
    } cases[] = {{"c\n", true, "\n"},           {"s\n", false, "\n"}, {"S\n", false, "\n"},
                 {"C\n", false, "\n"},          {"x\n", false, "\n"}, {"   c\n", true, "\n"},
                 {"client\n", true, "lient\n"}, {"", false, ""},      {"\n\n", false, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.input << '"');
        std::istringstream in(c.input);
        std::ostringstream out;
        const char who = askRole(in, out);
        EXPECT_EQ(out.str(), "Do you want to create a server (s) or join a game (c)? ");
        EXPECT_EQ(who == 'c', c.client);
        in.clear();
        // The rest is read raw from the buffer, blanks included, which shows that one character is
        // taken: "client\n" leaves "lient\n".
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.left);
    }
}

TEST(Console, ExitConsumesTheRoleLineAndOneMoreLine) {
    // askRole takes the 's', then waitForExit uses up " rest of role" and the line "enter".
    std::istringstream in("s rest of role\nenter\nnot read\n");
    std::ostringstream out;
    askRole(in, out);
    out.str("");
    waitForExit(in, out);
    EXPECT_EQ(out.str(), "Press enter to exit...\n");
    std::string left;
    std::getline(in, left);
    EXPECT_EQ(left, "not read");
}

TEST(Console, APortTakenIsOneLineThatNamesBothHoldersAndHowToFindWhich) {
    std::ostringstream out;
    reportPortTaken(out, 4444);
    const std::string line = out.str();
    // The first newline is also the last character, so the report is one finished line.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    for (const char* part :
         {"Port 4444 is taken", "another copy of the game already serving", "another program",
          "client cannot reach this copy", "ss -ulpn 'sport = :4444'"})
        EXPECT_NE(line.find(part), std::string::npos) << part << " in: " << line;
}

TEST(Console, ExitReturnsAtEndOfInput) {
    // With no line to wait for, the call must return and not hang.
    std::istringstream in("");
    std::ostringstream out;
    waitForExit(in, out);
    EXPECT_EQ(out.str(), "Press enter to exit...\n");
}

} // namespace
