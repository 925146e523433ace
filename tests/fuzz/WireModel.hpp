#pragma once

// The datagram layouts read straight off the bytes by offset, written apart from the game's
// readers so that the fuzzers can hold the real network steps to them.
#include <SFML/Config.hpp>
#include <SFML/Graphics/Transformable.hpp>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>

struct ModelBytes {
    const unsigned char* data;
    std::size_t size;

    bool has(std::size_t offset, std::size_t length) const {
        return offset <= size && length <= size - offset;
    }
    sf::Int16 i16(std::size_t at) const {
        return static_cast<sf::Int16>((data[at] << 8) | data[at + 1]);
    }
    sf::Int32 i32(std::size_t at) const {
        const sf::Uint32 v = (sf::Uint32(data[at]) << 24) | (sf::Uint32(data[at + 1]) << 16) |
                             (sf::Uint32(data[at + 2]) << 8) | sf::Uint32(data[at + 3]);
        return static_cast<sf::Int32>(v);
    }
    float f32(std::size_t at) const {
        float v;
        std::memcpy(&v, data + at, 4);
        return v;
    }
    // Three floats from `at`, all finite.
    bool finite3(std::size_t at) const {
        return std::isfinite(f32(at)) && std::isfinite(f32(at + 4)) && std::isfinite(f32(at + 8));
    }
};

struct ModelPlacement {
    float x, y, rotation;
};

inline void require(bool condition) {
    if (!condition)
        std::abort();
}

// A rotation as a sprite keeps it, in [0, 360).
inline float turned(float rotation) {
    sf::Transformable t;
    t.setRotation(rotation);
    return t.getRotation();
}
