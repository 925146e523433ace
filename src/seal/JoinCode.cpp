/*
 * Makes join codes from random bytes and reads typed ones back; parseJoinCode and codeFault skip
 * and capitalise characters alike, so the second can explain what the first refused.
 */
#include "seal/JoinCode.hpp"

#include <cctype>
#include <cstring>

namespace {

bool ignored(char c) {
    return c == ' ' || c == '-';
}

// strchr also finds the alphabet's closing null, so without the first test a typed '\0' would
// count as a code character.
bool inAlphabet(char c) {
    return c != '\0' && std::strchr(codeAlphabet, c) != nullptr;
}

} // namespace

std::string makeJoinCode(const std::array<unsigned char, 5>& random) {
    std::uint64_t bits = 0;
    for (unsigned char byte : random)
        bits = (bits << 8) | byte;
    std::string code(codeLength, ' ');
    // Five bits at a time are taken from the top, with shifts 35, 30 and so on to 0. The bytes 0,
    // 0, 0, 0, 33 end in the groups 1 and 1 and give "22222233".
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

CodeFault codeFault(const std::string& typed) {
    CodeFault fault;
    for (char typedChar : typed) {
        if (ignored(typedChar))
            continue;
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(typedChar)));
        if (!inAlphabet(c)) {
            fault.stranger = typedChar;
            return fault;
        }
        ++fault.count;
    }
    return fault;
}

std::string shownCode(const std::string& code) {
    return code.substr(0, codeLength / 2) + "-" + code.substr(codeLength / 2);
}
