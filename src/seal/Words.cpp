/*
 * Turns link news and mistyped join codes into finished sentences; nothing here prints them.
 * codeNewsLine picks a sentence by the kind of news and hands on its endpoint or its counts, while
 * joinCodeProblem works on typed text: parseJoinCode settles whether it is a code, and codeFault
 * is asked only when it is not. From both, an empty string means that there is nothing to say.
 */
#include "seal/Words.hpp"

#include "seal/JoinCode.hpp"
#include "wire/Printable.hpp"

#include <cctype>
#include <cstdio>

namespace {

// The character as a player can read it back: '0', or its number when it cannot be shown.
std::string named(char c) {
    // Unsigned first: where char is signed, a byte from 0x80 up would be negative, miss every
    // range test below and be called a control character.
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F)
        return std::string("'") + c + "'";
    if (byte == '\t')
        return "a tab";
    if (byte >= 0x80)
        return "a character that is not a plain letter or digit";
    // "0x1B" takes four characters and the closing zero, so eight are enough for any byte.
    char number[8];
    std::snprintf(number, sizeof number, "0x%02X", byte);
    return std::string("the control character ") + number;
}

std::string where(const Endpoint& endpoint) {
    return endpoint.address.withPort(endpoint.port);
}

} // namespace

std::string wrongCodeLine(const Endpoint& server) {
    return "The server at " + where(server) + " did not accept the code";
}

std::string restartedLine(const Endpoint& server) {
    return "The server at " + where(server) +
           " started again with a new code: ask the host for the new join line";
}

std::string codeNeededLine(const Endpoint& server) {
    return "The server at " + where(server) +
           " needs the join code: add --code CODE from the host's join line";
}

std::string triedWrongCodeLine(const Endpoint& player) {
    return "A player at " + where(player) + " tried a wrong code";
}

std::string triedWithoutCodeLine(const Endpoint& player) {
    return "A player at " + where(player) + " tried to join without the code";
}

std::string moreTriesLine(int tries, int seconds) {
    return std::to_string(tries) + (tries == 1 ? " more try" : " more tries") +
           " to join without the code or with a wrong one in the last " + std::to_string(seconds) +
           " s";
}

std::string joinCodeProblem(const std::string& typed) {
    if (parseJoinCode(typed))
        return "";
    constexpr std::size_t shown = 24;
    // The cut comes before printable and counts the bytes typed: of 30 characters the first 24 are
    // shown, then three dots.
    const std::string start =
        "'" + printable(typed.size() > shown ? typed.substr(0, shown) + "..." : typed) +
        "' is not a join code: ";
    const std::string like = " (the host's window shows it, like K7QM-3XPA)";
    const CodeFault fault = codeFault(typed);
    // A character that no code has is told before the length, even when both are wrong.
    if (fault.stranger) {
        // Upper case serves the comparison only, so that a typed 'o' or 'i' gets the hint too; the
        // message shows the character as it was typed.
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*fault.stranger)));
        const bool lookAlike = c == '0' || c == 'O' || c == '1' || c == 'I';
        return start + "a code never has " + named(*fault.stranger) +
               (lookAlike ? ", nor any of 0, O, 1 and I" : "") + like;
    }
    return start + "it has " + std::to_string(fault.count) +
           " letters and digits, and a code has " + std::to_string(codeLength) + like;
}

std::string codeNewsLine(const LinkNews& news) {
    switch (news.kind) {
    case LinkNews::Kind::TriedWithoutCode:
        return triedWithoutCodeLine(news.who);
    case LinkNews::Kind::TriedWrongCode:
        return triedWrongCodeLine(news.who);
    case LinkNews::Kind::MoreTries:
        return moreTriesLine(news.count, news.seconds);
    case LinkNews::Kind::CodeNeeded:
        return codeNeededLine(news.who);
    case LinkNews::Kind::CodeRefused:
        return wrongCodeLine(news.who);
    case LinkNews::Kind::HostStartedAgain:
        return restartedLine(news.who);
    case LinkNews::Kind::SendFailed:
        break;
    }
    return "";
}
