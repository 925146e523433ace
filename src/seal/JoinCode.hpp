#pragma once

#include <array>
#include <optional>
#include <string>

// The code that a server hosting over the internet makes at each start and shows its host, who
// reads it out to the friend who joins: 8 characters of 5 bits each (40 bits) from an alphabet
// without look-alikes (no 0 or O, no 1 or I), shown as two groups of four, K7QM-3XPA. It is
// typed in any case, with or without the dash; spaces and dashes anywhere are ignored.
constexpr const char* codeAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::size_t codeLength = 8;

// The code made of five random bytes, as the game keeps it (eight characters, no dash).
std::string makeJoinCode(const std::array<unsigned char, 5>& random);

// The code as typed, made canonical; nothing when it cannot be a code.
std::optional<std::string> parseJoinCode(const std::string& typed);

// What was typed as a code holds: the first character that a code never has, if any, else how
// many letters and digits (spaces and dashes do not count).
struct CodeFault {
    std::optional<char> stranger;
    std::size_t count = 0;
};
CodeFault codeFault(const std::string& typed);

// The code as shown and printed: two groups of four.
std::string shownCode(const std::string& code);
