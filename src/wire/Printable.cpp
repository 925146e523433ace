/*
 * Prepares outside text for display by walking it one UTF-8 sequence at a time: sequenceLength
 * checks and measures the sequence, and printable copies, replaces or drops it. Each step adds no
 * more bytes than it consumes, so the result never outgrows the input and the reserved space
 * suffices.
 */
#include "wire/Printable.hpp"

#include <cstdint>

namespace {

// The length of the well-formed UTF-8 sequence that starts at text[at], or 0.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    std::uint32_t low = 0; // the smallest code point of that length (no overlong forms)
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        low = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    // Keeps the lead byte's payload bits: for length 2 the mask is 0x1F, so C3 A9 gives 3, then (3
    // << 6) | 0x29 = 0xE9.
    std::uint32_t point = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    return point < low || point > 0x10FFFF || surrogate ? 0 : length;
}

} // namespace

std::string printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequenceLength(text, at);
        if (length == 0) {
            shown += '?';
            ++at;
            continue;
        }
        const auto lead = static_cast<std::uint8_t>(text[at]);
        const auto next = length > 1 ? static_cast<std::uint8_t>(text[at + 1]) : 0;
        const bool c0 = lead < 0x20 || lead == 0x7F;
        const bool c1 = lead == 0xC2 && next >= 0x80 && next <= 0x9F; // U+0080 to U+009F
        if (lead == '\t' || lead == '\n' || lead == '\r')
            shown += ' ';
        else if (!c0 && !c1)
            shown.append(text.substr(at, length));
        at += length;
    }
    return shown;
}
