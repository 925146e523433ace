#include "seal/JoinCode.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

bool ignored(char c) {
    return c == ' ' || c == '-';
}

bool inAlphabet(char c) {
    return c != '\0' && std::strchr(codeAlphabet, c) != nullptr;
}

// The character as a player can read it back: '0', or its number when it cannot be shown.
std::string named(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F)
        return std::string("'") + c + "'";
    if (byte == '\t')
        return "a tab";
    if (byte >= 0x80)
        return "a character that is not a plain letter or digit";
    char number[8];
    std::snprintf(number, sizeof number, "0x%02X", byte);
    return std::string("the control character ") + number;
}

} // namespace

std::string makeJoinCode(const std::array<unsigned char, 5>& random) {
    std::uint64_t bits = 0;
    for (unsigned char byte : random)
        bits = (bits << 8) | byte;
    std::string code(codeLength, ' ');
    for (std::size_t i = 0; i < codeLength; ++i)
        code[i] = codeAlphabet[(bits >> (5 * (codeLength - 1 - i))) & 31];
    return code;
}

std::optional<std::string> parseJoinCode(const std::string& typed) {
    std::string code;
    for (char typedChar : typed) {
        if (ignored(typedChar))
            continue;
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(typedChar)));
        if (!inAlphabet(c) || code.size() == codeLength)
            return std::nullopt;
        code += c;
    }
    if (code.size() != codeLength)
        return std::nullopt;
    return code;
}

std::string joinCodeProblem(const std::string& typed) {
    if (parseJoinCode(typed))
        return "";
    constexpr std::size_t shown = 24;
    const std::string start = "'" +
                              (typed.size() > shown ? typed.substr(0, shown) + "..." : typed) +
                              "' is not a join code: ";
    const std::string like = " (the host's window shows it, like K7QM-3XPA)";
    std::size_t count = 0;
    for (char typedChar : typed) {
        if (ignored(typedChar))
            continue;
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(typedChar)));
        if (!inAlphabet(c)) {
            const bool lookAlike = c == '0' || c == 'O' || c == '1' || c == 'I';
            return start + "a code never has " + named(typedChar) +
                   (lookAlike ? ", nor any of 0, O, 1 and I" : "") + like;
        }
        ++count;
    }
    return start + "it has " + std::to_string(count) + " letters and digits, and a code has " +
           std::to_string(codeLength) + like;
}

std::string shownCode(const std::string& code) {
    return code.substr(0, codeLength / 2) + "-" + code.substr(codeLength / 2);
}
