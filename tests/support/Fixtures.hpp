#pragma once

#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/Texture.hpp>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <unistd.h>

// A w x h image whose texels all have the given alpha.
inline sf::Image solidImage(unsigned width, unsigned height, sf::Uint8 alpha = 255) {
    sf::Image image;
    image.create(width, height, sf::Color(200, 50, 50, alpha));
    return image;
}

// An image with one alpha per texel, row by row.
inline sf::Image alphaImage(unsigned width, unsigned height, std::initializer_list<int> alphas) {
    sf::Image image;
    image.create(width, height, sf::Color::Transparent);
    unsigned i = 0;
    for (int alpha : alphas) {
        image.setPixel(i % width, i / width,
                       sf::Color(255, 255, 255, static_cast<sf::Uint8>(alpha)));
        ++i;
    }
    return image;
}

// A texture made without the masked loader, so that its mask is built on demand.
inline void fillTexture(sf::Texture& texture, const sf::Image& image) {
    texture.loadFromImage(image);
}

// A PNG written to a temporary file for a loader to read, removed again at the end.
class ImageFile {
public:
    explicit ImageFile(const sf::Image& image)
        : path("/tmp/gravelock-image-" + std::to_string(::getpid()) + "-" +
               std::to_string(counter++) + ".png") {
        image.saveToFile(path);
    }
    ~ImageFile() { std::remove(path.c_str()); }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    const std::string path;

private:
    static inline int counter = 0;
};
