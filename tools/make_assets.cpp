// make_assets: generates Gravelock's art and sound from code.
//
// Build and run by hand from the repository root:
//   g++ -std=c++17 -O2 -Wall -Wextra tools/make_assets.cpp -o /tmp/make_assets
//       -lsfml-graphics -lsfml-audio -lsfml-system && /tmp/make_assets resources
// (one command line; it is split here only for width).
//
// Output (under argv[1], default "resources"):
//   background.png                 ground texture, 480 x 736, opaque
//   gun-pointer.png                aiming crosshair, 32 x 32, centred
//   Survivor 1/survivor1_gun.png   local soldier, 50 x 43, gun along +x
//   Soldier 1/soldier1_gun.png     remote soldier, 50 x 43, gun along +x
//   bullet_1.png                   projectile, 8 x 24, nose at the top
//   gun_shot_sound.wav             0.2 s mono 44.1 kHz 16-bit shot
//   hit_sound.wav                  0.15 s mono 44.1 kHz 16-bit thud of a bullet striking
//   icon.png                       window and desktop icon, 64 x 64
//   icons/SxS/gravelock.png        desktop icons, S = 48, 64, 128, 256 (64 is icon.png)
//
// Everything is deterministic: random numbers come from std::mt19937 with fixed seeds and
// are mapped to floats here (no std::uniform_*_distribution), noise comes from an integer
// hash. Soldier and bullet sprites only use alpha 0 or 255 because the game decides hits
// on alpha > 0.

#include <SFML/Audio/OutputSoundFile.hpp>
#include <SFML/Graphics/Image.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr float kPi = 3.14159265358979f;

// ---------------------------------------------------------------------------------------------
// Random numbers and noise
// ---------------------------------------------------------------------------------------------

// Uniform float in [0, 1) from the top 24 bits of one mt19937 draw.
float unit(std::mt19937& rng) {
    return static_cast<float>(rng() >> 8) * (1.0f / 16777216.0f);
}

float range(std::mt19937& rng, float lo, float hi) {
    return lo + (hi - lo) * unit(rng);
}

std::uint32_t hash3(std::int32_t x, std::int32_t y, std::uint32_t seed) {
    std::uint32_t h = seed * 0x9E3779B9u;
    h ^= static_cast<std::uint32_t>(x) * 0x85EBCA6Bu;
    h = (h << 13) | (h >> 19);
    h ^= static_cast<std::uint32_t>(y) * 0xC2B2AE35u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

// Hash mapped to [0, 1).
float hashUnit(int x, int y, std::uint32_t seed) {
    return static_cast<float>(hash3(x, y, seed) >> 8) * (1.0f / 16777216.0f);
}

float smooth(float t) {
    return t * t * (3.0f - 2.0f * t);
}

float lerp(float a, float b, float t) {
    return a + (b - a) * t;
}

float clamp01(float v) {
    return std::min(1.0f, std::max(0.0f, v));
}

// Where sample `sub` of `of` across pixel `pixel` lies.
float subpixel(int pixel, int sub, int of) {
    return static_cast<float>(pixel) + (static_cast<float>(sub) + 0.5f) / static_cast<float>(of);
}

float smoothstep(float e0, float e1, float v) {
    return smooth(clamp01((v - e0) / (e1 - e0)));
}

// Value noise in [0, 1).
float valueNoise(float x, float y, std::uint32_t seed) {
    const float fx = std::floor(x);
    const float fy = std::floor(y);
    const int ix = static_cast<int>(fx);
    const int iy = static_cast<int>(fy);
    const float tx = smooth(x - fx);
    const float ty = smooth(y - fy);
    const float a = hashUnit(ix, iy, seed);
    const float b = hashUnit(ix + 1, iy, seed);
    const float c = hashUnit(ix, iy + 1, seed);
    const float d = hashUnit(ix + 1, iy + 1, seed);
    return lerp(lerp(a, b, tx), lerp(c, d, tx), ty);
}

// Fractal noise in roughly [0, 1); `scale` is the size of the largest feature in pixels.
float fbm(float x, float y, float scale, int octaves, std::uint32_t seed) {
    float sum = 0.0f;
    float amp = 0.5f;
    float norm = 0.0f;
    float f = 1.0f / scale;
    for (int i = 0; i < octaves; ++i) {
        sum += amp * valueNoise(x * f, y * f, seed + 101u * static_cast<std::uint32_t>(i));
        norm += amp;
        amp *= 0.5f;
        f *= 2.0f;
    }
    return sum / norm;
}

// ---------------------------------------------------------------------------------------------
// Colours and images
// ---------------------------------------------------------------------------------------------

struct Col {
    float r = 0, g = 0, b = 0;
};

Col operator*(Col c, float k) {
    return {c.r * k, c.g * k, c.b * k};
}

Col mix(Col a, Col b, float t) {
    return {lerp(a.r, b.r, t), lerp(a.g, b.g, t), lerp(a.b, b.b, t)};
}

Col rgb(int r, int g, int b) {
    return {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)};
}

sf::Uint8 toByte(float v) {
    return static_cast<sf::Uint8>(std::lround(std::min(255.0f, std::max(0.0f, v))));
}

bool save(const sf::Image& img, const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    if (!img.saveToFile(path.string())) {
        std::fprintf(stderr, "make_assets: cannot write %s\n", path.string().c_str());
        return false;
    }
    std::printf("wrote %s (%ux%u)\n", path.string().c_str(), img.getSize().x, img.getSize().y);
    return true;
}

// An opaque float RGB canvas (used for the ground).
struct Canvas {
    int w, h;
    std::vector<Col> px;
    Canvas(int width, int height) : w(width), h(height), px(static_cast<size_t>(w * h)) {}
    Col& at(int x, int y) { return px[static_cast<size_t>(y * w + x)]; }
    // Blend `c` into pixel (x, y) with weight `a`; ignores pixels outside the canvas.
    void blend(int x, int y, Col c, float a) {
        if (x < 0 || y < 0 || x >= w || y >= h || a <= 0.0f)
            return;
        Col& p = at(x, y);
        p = mix(p, c, std::min(1.0f, a));
    }
    sf::Image toImage() const {
        sf::Image img;
        img.create(static_cast<unsigned>(w), static_cast<unsigned>(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Col& c = px[static_cast<size_t>(y * w + x)];
                img.setPixel(static_cast<unsigned>(x), static_cast<unsigned>(y),
                             sf::Color(toByte(c.r), toByte(c.g), toByte(c.b), 255));
            }
        return img;
    }
};

// ---------------------------------------------------------------------------------------------
// Signed distance shapes (negative inside, in pixels)
// ---------------------------------------------------------------------------------------------

using Sdf = std::function<float(float, float)>;

Sdf circle(float cx, float cy, float r) {
    return [=](float x, float y) { return std::hypot(x - cx, y - cy) - r; };
}

Sdf ellipse(float cx, float cy, float rx, float ry, float angle = 0.0f) {
    const float c = std::cos(angle), s = std::sin(angle);
    return [=](float x, float y) {
        const float lx = (x - cx) * c + (y - cy) * s;
        const float ly = -(x - cx) * s + (y - cy) * c;
        const float k = std::hypot(lx / rx, ly / ry);
        return (k - 1.0f) * std::min(rx, ry);
    };
}

// A segment from (ax, ay) to (bx, by) with round ends of radius r.
Sdf capsule(float ax, float ay, float bx, float by, float r) {
    return [=](float x, float y) {
        const float px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
        const float t = clamp01((px * dx + py * dy) / (dx * dx + dy * dy));
        return std::hypot(px - dx * t, py - dy * t) - r;
    };
}

// A rectangle with half sizes (hw, hh), rotated by `angle` radians, corners rounded by `round`.
Sdf box(float cx, float cy, float hw, float hh, float angle = 0.0f, float round = 0.0f) {
    const float c = std::cos(angle), s = std::sin(angle);
    return [=](float x, float y) {
        const float lx = (x - cx) * c + (y - cy) * s;
        const float ly = -(x - cx) * s + (y - cy) * c;
        const float qx = std::abs(lx) - (hw - round);
        const float qy = std::abs(ly) - (hh - round);
        const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
        return outside + std::min(std::max(qx, qy), 0.0f) - round;
    };
}

Sdf subtract(Sdf a, Sdf b) {
    return [=](float x, float y) { return std::max(a(x, y), -b(x, y)); };
}

// ---------------------------------------------------------------------------------------------
// Hard-edged sprites: every pixel is either fully set or empty
// ---------------------------------------------------------------------------------------------

struct Material {
    Col base;
    float dome = 3.0f;   // depth (pixels) over which the surface curves away at the edge
    float grain = 0.05f; // per-pixel brightness jitter (cloth, wood)
    float gloss = 0.0f;  // specular highlight strength (metal, helmet)
    float rim = 0.72f;   // brightness of the outermost pixel ring of the part
    std::uint32_t seed = 1;
};

// A sprite is drawn in its own pixel units; `scale` output pixels make one of them, so the
// same shapes give the game's sprite at 1 and a larger picture of it for the icons.
struct Sprite {
    int w, h;
    float scale;
    std::vector<Col> px;
    std::vector<std::uint8_t> on;
    Sprite(int width, int height, float pixelsPerUnit = 1.0f)
        : w(static_cast<int>(std::lround(static_cast<float>(width) * pixelsPerUnit))),
          h(static_cast<int>(std::lround(static_cast<float>(height) * pixelsPerUnit))),
          scale(pixelsPerUnit), px(static_cast<size_t>(w * h)), on(static_cast<size_t>(w * h), 0) {}
    size_t idx(int x, int y) const { return static_cast<size_t>(y * w + x); }
    bool isOn(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h && on[idx(x, y)]; }

    // Fill every pixel whose centre is inside `sd`, lit from the upper left.
    void paint(const Sdf& sd, const Material& m) {
        const float lx = -0.45f, ly = -0.6f, lz = 0.66f; // light direction, normalised
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float fx = static_cast<float>(x), fy = static_cast<float>(y);
                const float cx = (fx + 0.5f) / scale, cy = (fy + 0.5f) / scale;
                const float d = sd(cx, cy);
                if (d >= 0.0f)
                    continue;
                // Outward direction from the distance gradient.
                float gx = sd(cx + 0.25f, cy) - sd(cx - 0.25f, cy);
                float gy = sd(cx, cy + 0.25f) - sd(cx, cy - 0.25f);
                const float gl = std::hypot(gx, gy);
                if (gl > 1e-6f) {
                    gx /= gl;
                    gy /= gl;
                }
                const float slope = 1.0f - clamp01(-d / m.dome);
                const float nz = std::sqrt(std::max(0.0f, 1.0f - slope * slope));
                const float nx = gx * slope, ny = gy * slope;
                const float lambert = std::max(0.0f, nx * lx + ny * ly + nz * lz);
                float k = 0.42f + 0.78f * lambert;
                const int gx0 = static_cast<int>(std::floor(fx / scale));
                const int gy0 = static_cast<int>(std::floor(fy / scale));
                k *= 1.0f + m.grain * (2.0f * hashUnit(gx0, gy0, m.seed) - 1.0f);
                if (d > -1.0f)
                    k *= m.rim;
                Col c = m.base * k;
                if (m.gloss > 0.0f) {
                    // Blinn-style highlight with the viewer straight above.
                    float hx = lx, hy = ly, hz = lz + 1.0f;
                    const float hl = std::sqrt(hx * hx + hy * hy + hz * hz);
                    hx /= hl;
                    hy /= hl;
                    hz /= hl;
                    const float spec = std::pow(std::max(0.0f, nx * hx + ny * hy + nz * hz), 24.0f);
                    c = mix(c, rgb(255, 255, 255), clamp01(m.gloss * spec));
                }
                px[idx(x, y)] = c;
                on[idx(x, y)] = 1;
            }
    }

    // Surround the silhouette with a one pixel dark line so it reads on any ground. Scaled, the
    // line grows a ring at a time, rings of 8 and of 4 neighbours in turn, to stay round.
    void outline(Col c) {
        const int rings = std::max(1, static_cast<int>(std::lround(scale)));
        for (int ring = 0; ring < rings; ++ring) {
            const bool diagonals = ring % 2 == 0;
            std::vector<std::uint8_t> add(on.size(), 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    if (on[idx(x, y)])
                        continue;
                    for (int dy = -1; dy <= 1 && !add[idx(x, y)]; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            if ((diagonals || dx == 0 || dy == 0) && isOn(x + dx, y + dy)) {
                                add[idx(x, y)] = 1;
                                break;
                            }
                }
            for (size_t i = 0; i < on.size(); ++i)
                if (add[i]) {
                    px[i] = c;
                    on[i] = 1;
                }
        }
    }

    sf::Image toImage() const {
        sf::Image img;
        img.create(static_cast<unsigned>(w), static_cast<unsigned>(h), sf::Color(0, 0, 0, 0));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (on[idx(x, y)]) {
                    const Col& c = px[idx(x, y)];
                    img.setPixel(static_cast<unsigned>(x), static_cast<unsigned>(y),
                                 sf::Color(toByte(c.r), toByte(c.g), toByte(c.b), 255));
                }
        return img;
    }
};

// ---------------------------------------------------------------------------------------------
// Ground
// ---------------------------------------------------------------------------------------------

// Trodden dirt with patches of dry grass, pebbles, cracks and a few tufts. Kept dark and
// low in saturation so that soldiers, bullets and white text stand out.
sf::Image makeBackground() {
    const int w = 480, h = 736;
    Canvas cv(w, h);
    std::mt19937 rng(0x6A7E1u);

    const Col dirtDark = rgb(58, 49, 39);
    const Col dirtLight = rgb(92, 79, 62);
    const Col grassDark = rgb(40, 49, 34);
    const Col grassLight = rgb(72, 80, 52);

    // grassMask[i] is 1 where grass grows, 0 on bare dirt.
    std::vector<float> grassMask(static_cast<size_t>(w * h));

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            // Warp the patch noise a little so the edges are ragged, not blobby.
            // The patch noise is sampled on a rotated grid to hide the lattice axes.
            const float wx = fx + 40.0f * (fbm(fx, fy, 60.0f, 3, 11u) - 0.5f);
            const float wy = fy + 40.0f * (fbm(fx, fy, 60.0f, 3, 12u) - 0.5f);
            const float patch = fbm(0.8f * wx - 0.6f * wy, 0.6f * wx + 0.8f * wy, 150.0f, 5, 7u);
            const float grass = smoothstep(0.45f, 0.58f, patch);
            grassMask[static_cast<size_t>(y * w + x)] = grass;

            // Dirt: mottled, with clods, fine grain and a sprinkle of light and dark sand.
            const float mottle = fbm(fx, fy, 60.0f, 4, 21u);
            const float grain = hashUnit(x, y, 22u);
            const float fine = fbm(fx, fy, 4.0f, 2, 23u);
            const float clods = fbm(fx, fy, 14.0f, 3, 24u);
            Col dirt = mix(dirtDark, dirtLight, clamp01(0.6f + 0.9f * (mottle - 0.5f)));
            dirt = dirt * (0.78f + 0.22f * fine + 0.1f * grain + 0.3f * (clods - 0.5f));
            const float sand = hashUnit(x, y, 25u);
            if (sand < 0.03f)
                dirt = dirt * 0.85f;
            else if (sand > 0.98f)
                dirt = mix(dirt, rgb(128, 114, 92), 0.3f);

            // Grass: short blades as noise stretched along a gently varying direction, plus
            // clumps and single dark or light blades.
            const float ang = 0.6f + 1.4f * (fbm(fx, fy, 120.0f, 2, 31u) - 0.5f);
            const float ca = std::cos(ang), sa = std::sin(ang);
            const float u = fx * ca + fy * sa, v = -fx * sa + fy * ca;
            const float blades = valueNoise(u * 0.8f, v * 0.3f, 32u);
            const float blades2 = valueNoise(u * 1.5f, v * 0.5f, 33u);
            const float clump = fbm(fx, fy, 7.0f, 2, 35u);
            const float lush = fbm(fx, fy, 45.0f, 3, 34u);
            Col grassCol = mix(grassDark, grassLight,
                               clamp01(0.55f * blades + 0.3f * blades2 + 0.4f * (clump - 0.5f)));
            grassCol = mix(grassCol, rgb(78, 76, 50), clamp01((0.45f - lush) * 2.0f)); // dry
            grassCol = grassCol * (0.8f + 0.3f * lush + 0.08f * grain);
            const float blade = hashUnit(x, y, 36u);
            if (blade < 0.04f)
                grassCol = grassCol * 0.85f;
            else if (blade > 0.97f)
                grassCol = mix(grassCol, rgb(104, 112, 62), 0.3f);

            // Sparse grass near patch edges lets dirt show through.
            const float thin =
                smoothstep(0.3f, 0.7f, grass + 0.5f * (clump - 0.5f) + 0.3f * (blades - 0.5f));
            cv.at(x, y) = mix(dirt, grassCol, thin);
        }

    auto grassAt = [&](int x, int y) {
        x = std::min(w - 1, std::max(0, x));
        y = std::min(h - 1, std::max(0, y));
        return grassMask[static_cast<size_t>(y * w + x)];
    };

    // Cracks in the bare dirt: wandering dark lines with a faint light lip.
    for (int i = 0; i < 46; ++i) {
        float x = range(rng, 0.0f, static_cast<float>(w));
        float y = range(rng, 0.0f, static_cast<float>(h));
        if (grassAt(static_cast<int>(x), static_cast<int>(y)) > 0.3f)
            continue;
        float dir = range(rng, 0.0f, 2.0f * kPi);
        const int steps = 18 + static_cast<int>(unit(rng) * 50.0f);
        for (int s = 0; s < steps; ++s) {
            // Mostly straight runs with an occasional sharp kink.
            dir += unit(rng) < 0.12f ? range(rng, -0.9f, 0.9f) : range(rng, -0.12f, 0.12f);
            x += std::cos(dir);
            y += std::sin(dir);
            const int ix = static_cast<int>(x), iy = static_cast<int>(y);
            const float bare = 1.0f - grassAt(ix, iy);
            const float fade = std::min(1.0f, static_cast<float>(std::min(s, steps - s)) / 6.0f);
            cv.blend(ix, iy, rgb(30, 25, 20), 0.6f * bare * fade);
            cv.blend(ix + 1, iy + 1, rgb(104, 92, 74), 0.25f * bare * fade);
            if (unit(rng) < 0.05f) // short branch
                for (int b = 0, bx = ix, by = iy; b < 6; ++b) {
                    bx += unit(rng) < 0.5f ? 1 : -1;
                    by += unit(rng) < 0.5f ? 1 : 0;
                    cv.blend(bx, by, rgb(34, 28, 22), 0.45f * bare);
                }
        }
    }

    // Pebbles: small lit ellipses with a soft shadow, mostly on dirt.
    for (int i = 0; i < 520; ++i) {
        const float cx = range(rng, -4.0f, w + 4.0f);
        const float cy = range(rng, -4.0f, h + 4.0f);
        const float onGrass = grassAt(static_cast<int>(cx), static_cast<int>(cy));
        if (unit(rng) < onGrass * 0.85f)
            continue;
        const bool big = unit(rng) < 0.12f;
        const float rx = big ? range(rng, 2.6f, 4.2f) : range(rng, 0.9f, 2.2f);
        const float ry = rx * range(rng, 0.6f, 1.0f);
        const float rot = range(rng, 0.0f, kPi);
        const float tone = range(rng, 0.0f, 1.0f);
        const Col stone = mix(rgb(96, 92, 84), rgb(128, 116, 98), tone) * range(rng, 0.8f, 1.05f);
        const float c = std::cos(rot), s = std::sin(rot);
        const int x0 = static_cast<int>(cx - rx - 3), x1 = static_cast<int>(cx + rx + 3);
        const int y0 = static_cast<int>(cy - rx - 3), y1 = static_cast<int>(cy + rx + 3);
        // Shadow first, offset down-right.
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const float dx = static_cast<float>(x) + 0.5f - cx - 1.0f,
                            dy = static_cast<float>(y) + 0.5f - cy - 1.2f;
                const float u = (dx * c + dy * s) / (rx + 0.6f),
                            v = (-dx * s + dy * c) / (ry + 0.6f);
                const float k = std::sqrt(u * u + v * v);
                cv.blend(x, y, rgb(22, 18, 14), 0.45f * (1.0f - smoothstep(0.7f, 1.1f, k)));
            }
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const float dx = static_cast<float>(x) + 0.5f - cx,
                            dy = static_cast<float>(y) + 0.5f - cy;
                const float u = (dx * c + dy * s) / rx, v = (-dx * s + dy * c) / ry;
                const float k = std::sqrt(u * u + v * v);
                if (k > 1.15f)
                    continue;
                // Fake sphere normal in screen space for the light from the upper left.
                const float nx = dx / (rx + 0.5f), ny = dy / (ry + 0.5f);
                const float lit = clamp01(0.7f - 0.55f * nx - 0.65f * ny);
                const Col col = stone * (0.55f + 0.6f * lit) *
                                (0.92f + 0.16f * hashUnit(x, y, static_cast<std::uint32_t>(i)));
                cv.blend(x, y, col, 1.0f - smoothstep(0.85f, 1.15f, k));
            }
    }

    // Tufts of taller grass: little fans of blades, mostly where the grass is thick.
    for (int i = 0; i < 150; ++i) {
        const float cx = range(rng, 0.0f, static_cast<float>(w));
        const float cy = range(rng, 0.0f, static_cast<float>(h));
        const float g = grassAt(static_cast<int>(cx), static_cast<int>(cy));
        if (unit(rng) > 0.15f + 0.85f * g)
            continue;
        const int blades = 6 + static_cast<int>(unit(rng) * 7.0f);
        const Col tip = mix(rgb(96, 104, 58), rgb(112, 104, 66), unit(rng));
        // Dark base so the tuft sits on the ground.
        for (int y = -3; y <= 3; ++y)
            for (int x = -3; x <= 3; ++x) {
                const float d = std::hypot(static_cast<float>(x), static_cast<float>(y));
                cv.blend(static_cast<int>(cx) + x, static_cast<int>(cy) + y, rgb(24, 30, 18),
                         0.35f * (1.0f - smoothstep(1.0f, 3.5f, d)));
            }
        for (int b = 0; b < blades; ++b) {
            const float a = range(rng, 0.0f, 2.0f * kPi);
            const float len = range(rng, 4.0f, 9.0f);
            const float bend = range(rng, -0.5f, 0.5f);
            for (float t = 0.0f; t <= 1.0f; t += 0.5f / len) {
                const float aa = a + bend * t;
                const float x = cx + std::cos(aa) * len * t;
                const float y = cy + std::sin(aa) * len * t;
                const Col col = mix(rgb(42, 56, 30), tip, t);
                cv.blend(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)), col,
                         0.85f * (1.0f - 0.4f * t));
            }
        }
    }

    return cv.toImage();
}

// ---------------------------------------------------------------------------------------------
// Crosshair
// ---------------------------------------------------------------------------------------------

// A red ring with four ticks and a centre dot, outlined in near black. The picture is
// symmetric about (16, 16), the point between the four middle pixels. The edges are
// antialiased by 4x4 supersampling; the pointer is only drawn, never hit-tested. `scale` as
// for sprites: 32 * scale pixels a side.
sf::Image makeCrosshair(float scale = 1.0f) {
    const int size = static_cast<int>(std::lround(32 * scale));
    const float c = 16.0f;
    // Distance from (x, y) to the red shape (negative inside).
    auto shape = [c](float x, float y) {
        const float dx = x - c, dy = y - c;
        const float r = std::hypot(dx, dy);
        float d = std::abs(r - 9.5f) - 1.0f; // ring
        const float ax = std::abs(dx), ay = std::abs(dy);
        // Ticks: 2 px wide, from radius 5 to 14 on both axes.
        const float tickH = std::max(ay - 1.0f, std::max(5.0f - ax, ax - 14.0f));
        const float tickV = std::max(ax - 1.0f, std::max(5.0f - ay, ay - 14.0f));
        d = std::min(d, std::min(tickH, tickV));
        d = std::min(d, std::max(ax, ay) - 1.0f); // 2 x 2 centre dot
        return d;
    };
    sf::Image img;
    img.create(static_cast<unsigned>(size), static_cast<unsigned>(size), sf::Color(0, 0, 0, 0));
    const int ss = 4;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float red = 0.0f, dark = 0.0f;
            for (int sy = 0; sy < ss; ++sy)
                for (int sx = 0; sx < ss; ++sx) {
                    const float px = subpixel(x, sx, ss) / scale;
                    const float py = subpixel(y, sy, ss) / scale;
                    const float d = shape(px, py);
                    if (d <= 0.0f)
                        red += 1.0f;
                    else if (d <= 1.2f)
                        dark += 1.0f;
                }
            const float n = static_cast<float>(ss * ss);
            red /= n;
            dark /= n;
            const float a = red + dark * 0.85f;
            if (a <= 0.0f)
                continue;
            const Col fg = rgb(255, 52, 40);
            const Col bg = rgb(20, 10, 8);
            const Col col = mix(bg, fg, red / (red + dark));
            img.setPixel(
                static_cast<unsigned>(x), static_cast<unsigned>(y),
                sf::Color(toByte(col.r), toByte(col.g), toByte(col.b), toByte(a * 255.0f)));
        }
    return img;
}

// ---------------------------------------------------------------------------------------------
// Soldiers (seen from above, facing +x, gun along the row y = 28)
// ---------------------------------------------------------------------------------------------

constexpr int kSoldierW = 50;
constexpr int kSoldierH = 43;
constexpr float kGunY = 28.0f;

// The local player: a survivor in an olive-brown field jacket with a canvas backpack,
// bare head with short dark hair, and a rifle with a wooden stock and handguard.
// Both soldiers share the pose: shoulders turned slightly so the left shoulder leads, the
// left hand on the handguard, the right hand on the grip, the stock in the right shoulder.
sf::Image makeSurvivor(float scale = 1.0f) {
    Sprite sp(kSoldierW, kSoldierH, scale);
    const Col jacket = rgb(132, 110, 62);
    const Col sleeve = rgb(146, 122, 70);
    const Col skin = rgb(206, 158, 118);
    const Col hair = rgb(66, 44, 28);
    const Col wood = rgb(132, 80, 38);
    const Col steel = rgb(66, 68, 74);

    // Backpack behind the shoulders, with a flap and a rolled blanket on top.
    sp.paint(box(11.0f, 21.0f, 4.0f, 8.0f, 0.2f, 2.5f), {rgb(88, 76, 50), 2.5f, 0.08f, 0, 0.7f, 3});
    sp.paint(box(9.5f, 21.0f, 1.8f, 5.5f, 0.2f, 1.2f), {rgb(74, 62, 40), 1.5f, 0.08f, 0, 0.75f, 4});
    sp.paint(capsule(8.8f, 13.0f, 6.2f, 27.0f, 1.9f), {rgb(88, 58, 44), 1.9f, 0.06f, 0, 0.75f, 2});
    // Shoulders and torso, then the collar.
    sp.paint(ellipse(19.5f, 21.5f, 7.0f, 15.0f, 0.2f), {jacket, 5.0f, 0.07f, 0, 0.7f, 5});
    sp.paint(ellipse(19.5f, 21.5f, 3.8f, 8.2f, 0.2f), {jacket * 0.82f, 2.0f, 0.05f, 0, 0.8f, 6});
    // Left arm reaches forward to the handguard, right arm bends to the grip.
    sp.paint(capsule(23.5f, 9.5f, 31.0f, 16.5f, 2.7f), {sleeve, 2.7f, 0.07f, 0, 0.72f, 7});
    sp.paint(capsule(31.0f, 16.5f, 38.5f, 24.5f, 2.4f), {sleeve, 2.4f, 0.07f, 0, 0.72f, 8});
    sp.paint(capsule(17.0f, 33.0f, 24.0f, 35.5f, 2.7f), {sleeve, 2.7f, 0.07f, 0, 0.72f, 9});
    sp.paint(capsule(24.0f, 35.5f, 29.5f, 31.5f, 2.4f), {sleeve, 2.4f, 0.07f, 0, 0.72f, 10});
    // Rifle: wooden stock, steel receiver, magazine, wooden handguard, barrel.
    sp.paint(box(25.5f, kGunY, 3.5f, 1.8f, 0.0f, 0.8f), {wood, 1.5f, 0.1f, 0.2f, 0.75f, 11});
    sp.paint(box(33.0f, kGunY, 5.0f, 2.0f, 0.0f, 0.5f), {steel, 1.5f, 0.04f, 0.6f, 0.7f, 12});
    sp.paint(box(35.0f, 31.2f, 1.3f, 2.2f, 0.2f, 0.4f),
             {steel * 0.8f, 1.0f, 0.03f, 0.3f, 0.8f, 13});
    sp.paint(box(40.5f, kGunY, 3.0f, 1.6f, 0.0f, 0.6f), {wood, 1.5f, 0.1f, 0.2f, 0.75f, 14});
    sp.paint(box(45.75f, kGunY, 2.75f, 1.0f), {steel * 0.9f, 1.0f, 0.0f, 0.6f, 0.85f, 15});
    // Hands.
    sp.paint(circle(40.0f, 26.5f, 2.2f), {skin, 2.0f, 0.03f, 0, 0.8f, 16});
    sp.paint(circle(30.5f, 29.8f, 2.2f), {skin, 2.0f, 0.03f, 0, 0.8f, 17});
    // Head: ears, face, nose, then short hair over the back of the skull.
    sp.paint(circle(21.5f, 15.7f, 1.5f), {skin, 1.5f, 0.02f, 0, 0.8f, 18});
    sp.paint(circle(20.5f, 27.3f, 1.5f), {skin, 1.5f, 0.02f, 0, 0.8f, 19});
    sp.paint(circle(21.8f, 21.5f, 5.8f), {skin, 4.0f, 0.03f, 0, 0.75f, 20});
    sp.paint(circle(27.2f, 21.5f, 1.2f), {skin * 0.95f, 1.2f, 0.0f, 0, 0.85f, 21});
    sp.paint(subtract(circle(20.5f, 21.5f, 5.8f), circle(27.0f, 21.5f, 4.2f)),
             {hair, 4.0f, 0.2f, 0.15f, 0.75f, 22});
    sp.outline(rgb(24, 20, 14));
    return sp.toImage();
}

// The remote player: a soldier in a blue-grey uniform with a dark plate vest and shoulder
// pads, a rounded steel-blue helmet, black gloves and an all-black rifle with a scope.
sf::Image makeSoldier() {
    Sprite sp(kSoldierW, kSoldierH);
    const Col uniform = rgb(92, 116, 148);
    const Col vest = rgb(54, 66, 90);
    const Col helmet = rgb(90, 112, 138);
    const Col glove = rgb(36, 36, 40);
    const Col black = rgb(52, 54, 60);

    // Radio on the back.
    sp.paint(box(12.0f, 25.0f, 3.0f, 4.5f, 0.2f, 1.2f),
             {vest * 0.9f, 2.0f, 0.05f, 0.2f, 0.72f, 31});
    // Shoulders and torso, vest, shoulder pads.
    sp.paint(ellipse(19.5f, 21.5f, 7.0f, 15.0f, 0.2f), {uniform, 5.0f, 0.05f, 0, 0.7f, 33});
    sp.paint(box(19.5f, 21.5f, 5.5f, 10.0f, 0.2f, 3.0f), {vest, 3.0f, 0.06f, 0.15f, 0.75f, 36});
    sp.paint(ellipse(22.5f, 8.5f, 3.6f, 3.2f, 0.2f), {vest * 1.2f, 2.5f, 0.04f, 0.3f, 0.72f, 34});
    sp.paint(ellipse(16.5f, 34.5f, 3.6f, 3.2f, 0.2f), {vest * 1.2f, 2.5f, 0.04f, 0.3f, 0.72f, 35});
    // Arms.
    sp.paint(capsule(24.0f, 10.0f, 31.0f, 16.5f, 2.7f), {uniform, 2.7f, 0.05f, 0, 0.72f, 37});
    sp.paint(capsule(31.0f, 16.5f, 39.0f, 24.5f, 2.4f), {uniform, 2.4f, 0.05f, 0, 0.72f, 38});
    sp.paint(capsule(17.5f, 33.5f, 24.0f, 35.5f, 2.7f), {uniform, 2.7f, 0.05f, 0, 0.72f, 39});
    sp.paint(capsule(24.0f, 35.5f, 29.5f, 31.5f, 2.4f), {uniform, 2.4f, 0.05f, 0, 0.72f, 40});
    // Rifle: stock, long receiver, magazine, scope on top, barrel with a muzzle brake.
    sp.paint(box(26.0f, kGunY, 3.0f, 1.6f, 0.0f, 0.6f), {black, 1.5f, 0.03f, 0.4f, 0.75f, 41});
    sp.paint(box(36.5f, kGunY, 7.5f, 2.0f, 0.0f, 0.5f), {black, 1.5f, 0.03f, 0.6f, 0.7f, 42});
    sp.paint(box(33.0f, 31.2f, 1.3f, 2.2f, -0.2f, 0.4f),
             {black * 0.8f, 1.0f, 0.0f, 0.3f, 0.8f, 43});
    sp.paint(box(35.0f, kGunY, 3.5f, 1.0f, 0.0f, 1.0f),
             {rgb(96, 102, 112), 1.0f, 0.0f, 0.9f, 0.8f, 44});
    sp.paint(box(46.0f, kGunY, 2.0f, 1.0f), {black * 0.9f, 1.0f, 0.0f, 0.6f, 0.85f, 45});
    sp.paint(box(48.0f, kGunY, 0.5f, 1.5f), {black, 1.0f, 0.0f, 0.4f, 1.0f, 46});
    // Gloves.
    sp.paint(circle(40.5f, 26.5f, 2.2f), {glove, 2.0f, 0.03f, 0.3f, 0.8f, 47});
    sp.paint(circle(30.5f, 29.8f, 2.2f), {glove, 2.0f, 0.03f, 0.3f, 0.8f, 48});
    // Helmet: wide brim ring, glossy dome, a small visor band at the front.
    sp.paint(circle(21.5f, 21.5f, 7.3f), {helmet * 0.72f, 1.5f, 0.04f, 0.2f, 0.7f, 49});
    sp.paint(circle(21.0f, 21.5f, 6.0f), {helmet, 6.0f, 0.04f, 0.6f, 0.85f, 50});
    sp.paint(box(27.0f, 21.5f, 0.6f, 2.5f), {rgb(34, 40, 52), 1.0f, 0.0f, 0, 1.0f, 51});
    sp.outline(rgb(14, 16, 22));
    return sp.toImage();
}

// ---------------------------------------------------------------------------------------------
// Bullet
// ---------------------------------------------------------------------------------------------

// An 8 x 24 brass round with its nose at the top and a short tracer flame at the base.
sf::Image makeBullet() {
    Sprite sp(8, 24);
    // Ogive nose and body as one shape: half width 3 below y = 9, tapering to a point at y = 1.
    const Sdf body = [](float x, float y) {
        const float dx = std::abs(x - 4.0f);
        float half = 3.0f;
        if (y < 9.0f) {
            const float t = clamp01((9.0f - y) / 8.0f);
            half = 3.0f * std::pow(1.0f - t, 0.55f) + 0.2f;
        }
        return std::max(std::max(dx - half, 1.0f - y), y - 17.0f);
    };
    // Tracer: yellow-white core tapering away under an orange flame.
    const Sdf flame = [](float x, float y) {
        const float t = clamp01((y - 17.0f) / 6.0f);
        const float half = 2.6f * (1.0f - t) + 0.6f;
        return std::max(std::max(std::abs(x - 4.0f) - half, 16.0f - y), y - 23.0f);
    };
    sp.paint(flame, {rgb(255, 140, 40), 1.0f, 0.0f, 0.0f, 1.0f, 61});
    sp.paint(
        [](float x, float y) {
            return std::abs(x - 4.0f) - 1.0f + std::max(0.0f, y - 21.0f) +
                   std::max(0.0f, 16.0f - y);
        },
        {rgb(255, 236, 150), 1.0f, 0.0f, 0.0f, 1.0f, 62});
    sp.paint(body, {rgb(250, 196, 70), 2.5f, 0.0f, 0.9f, 0.85f, 63});
    // Copper jacket on the nose.
    sp.paint([&](float x, float y) { return std::max(body(x, y), y - 7.0f); },
             {rgb(232, 128, 60), 2.5f, 0.0f, 0.9f, 0.85f, 64});
    // Case rim near the base.
    sp.paint([&](float x, float y) { return std::max(body(x, y), std::abs(y - 15.5f) - 0.6f); },
             {rgb(190, 140, 50), 2.5f, 0.0f, 0.6f, 0.85f, 65});
    sp.outline(rgb(40, 24, 10));
    return sp.toImage();
}

// ---------------------------------------------------------------------------------------------
// Icon
// ---------------------------------------------------------------------------------------------

// 64 x 64: a tile of the ground with rounded corners and a dark rim, the survivor in the
// middle and the crosshair at the upper right, all cut from the game's own art.
sf::Image makeIcon(const sf::Image& ground, const sf::Image& survivor, const sf::Image& crosshair) {
    const int size = 64;
    sf::Image img;
    img.create(size, size, sf::Color(0, 0, 0, 0));
    // Rounded square, 4 x 4 samples a pixel for smooth corners.
    auto tile = [](float x, float y) { return box(32.0f, 32.0f, 31.5f, 31.5f, 0.0f, 11.0f)(x, y); };
    const int ss = 4;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float inside = 0.0f, rim = 0.0f;
            for (int sy = 0; sy < ss; ++sy)
                for (int sx = 0; sx < ss; ++sx) {
                    const float d = tile(subpixel(x, sx, ss), subpixel(y, sy, ss));
                    if (d <= -2.0f)
                        inside += 1.0f;
                    else if (d <= 0.0f)
                        rim += 1.0f;
                }
            const float n = static_cast<float>(ss * ss);
            if (inside + rim <= 0.0f)
                continue;
            const sf::Color g =
                ground.getPixel(static_cast<unsigned>(x + 200), static_cast<unsigned>(y + 300));
            const Col col = mix(rgb(18, 16, 12), rgb(g.r, g.g, g.b), inside / (inside + rim));
            img.setPixel(static_cast<unsigned>(x), static_cast<unsigned>(y),
                         sf::Color(toByte(col.r), toByte(col.g), toByte(col.b),
                                   toByte((inside + rim) / n * 255.0f)));
        }
    img.copy(survivor, 4, 14, sf::IntRect(0, 0, 0, 0), true);
    img.copy(crosshair, 31, 1, sf::IntRect(0, 0, 0, 0), true);
    return img;
}

// The ground's colour at (x, y), between pixel centres, blended from the four nearest.
Col groundAt(const sf::Image& ground, float x, float y) {
    const float fx = std::floor(x), fy = std::floor(y);
    const unsigned x0 = static_cast<unsigned>(fx), y0 = static_cast<unsigned>(fy);
    const float tx = x - fx, ty = y - fy;
    auto at = [&](unsigned px, unsigned py) {
        const sf::Color g = ground.getPixel(px, py);
        return rgb(g.r, g.g, g.b);
    };
    return mix(mix(at(x0, y0), at(x0 + 1, y0), tx), mix(at(x0, y0 + 1), at(x0 + 1, y0 + 1), tx),
               ty);
}

// The 64 x 64 icon's picture at `size` (a multiple of 16) pixels a side: drawn at four times
// that size, where the sprites and the 64-pixel layout scale by whole pixels, then each 4 x 4
// block averaged into one pixel.
sf::Image makeIconAt(int size, const sf::Image& ground) {
    const int big = 4 * size;
    const int k = big / 64; // big pixels per pixel of the 64 x 64 icon
    sf::Image img;
    img.create(static_cast<unsigned>(big), static_cast<unsigned>(big), sf::Color(0, 0, 0, 0));
    const Sdf tile = box(32.0f, 32.0f, 31.5f, 31.5f, 0.0f, 11.0f);
    const float scale = static_cast<float>(k);
    for (int y = 0; y < big; ++y)
        for (int x = 0; x < big; ++x) {
            const float ix = (static_cast<float>(x) + 0.5f) / scale,
                        iy = (static_cast<float>(y) + 0.5f) / scale;
            const float d = tile(ix, iy);
            if (d > 0.0f)
                continue;
            const Col col = d <= -2.0f ? groundAt(ground, ix - 0.5f + 200.0f, iy - 0.5f + 300.0f)
                                       : rgb(18, 16, 12);
            img.setPixel(static_cast<unsigned>(x), static_cast<unsigned>(y),
                         sf::Color(toByte(col.r), toByte(col.g), toByte(col.b), 255));
        }
    img.copy(makeSurvivor(scale), static_cast<unsigned>(4 * k), static_cast<unsigned>(14 * k),
             sf::IntRect(0, 0, 0, 0), true);
    img.copy(makeCrosshair(scale), static_cast<unsigned>(31 * k), static_cast<unsigned>(k),
             sf::IntRect(0, 0, 0, 0), true);

    sf::Image out;
    out.create(static_cast<unsigned>(size), static_cast<unsigned>(size), sf::Color(0, 0, 0, 0));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f; // colours weighted by their alpha
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    const sf::Color c = img.getPixel(static_cast<unsigned>(4 * x + sx),
                                                     static_cast<unsigned>(4 * y + sy));
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            if (a <= 0.0f)
                continue;
            out.setPixel(static_cast<unsigned>(x), static_cast<unsigned>(y),
                         sf::Color(toByte(r / a), toByte(g / a), toByte(b / a), toByte(a / 16.0f)));
        }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Gun shot sound
// ---------------------------------------------------------------------------------------------

// 0.2 s: a sharp crack (bright noise with a very fast decay), a body of low-passed noise with
// an exponential tail and a low thump whose pitch drops. Normalised to a peak of 0.7.
bool makeGunShot(const std::filesystem::path& path) {
    const unsigned rate = 44100;
    const std::size_t n = rate / 5;
    std::vector<float> s(n);
    std::mt19937 rng(0x5407u);
    float lp1 = 0.0f, lp2 = 0.0f, phase = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / rate;
        const float white = 2.0f * unit(rng) - 1.0f;
        // The noise gets darker as it decays: the low-pass cutoff falls over time.
        const float cut = 0.08f + 0.75f * std::exp(-t / 0.012f);
        lp1 += cut * (white - lp1);
        lp2 += cut * (lp1 - lp2);
        const float crack = white * std::exp(-t / 0.004f);
        const float body = lp2 * 2.2f * std::exp(-t / 0.045f);
        const float freq = 55.0f + 75.0f * std::exp(-t / 0.03f);
        phase += 2.0f * kPi * freq / rate;
        const float thump = std::sin(phase) * 0.55f * std::exp(-t / 0.06f);
        const float attack = std::min(1.0f, static_cast<float>(i) / 22.0f);        // ~0.5 ms
        const float tail = std::min(1.0f, static_cast<float>(n - 1 - i) / 441.0f); // 10 ms fade
        s[i] = attack * tail * (0.6f * crack + body + thump);
    }
    float peak = 0.0f;
    for (float v : s)
        peak = std::max(peak, std::abs(v));
    std::vector<sf::Int16> pcm(n);
    for (std::size_t i = 0; i < n; ++i)
        pcm[i] = static_cast<sf::Int16>(std::lround(s[i] / peak * 0.7f * 32767.0f));

    // OutputSoundFile writes the WAV directly and needs no audio device.
    sf::OutputSoundFile file;
    if (!file.openFromFile(path.string(), rate, 1)) {
        std::fprintf(stderr, "make_assets: cannot write %s\n", path.string().c_str());
        return false;
    }
    file.write(pcm.data(), pcm.size());
    std::printf("wrote %s (%zu samples)\n", path.string().c_str(), n);
    return true;
}

// 0.15 s: a dull thud (a sine falling from 190 to 90 Hz with a quick decay) under a short
// burst of dark noise, the slap of the strike. Normalised to a peak of 0.6, quieter than the
// shot it answers.
bool makeHit(const std::filesystem::path& path) {
    const unsigned rate = 44100;
    const std::size_t n = rate * 15 / 100;
    std::vector<float> s(n);
    std::mt19937 rng(0x41e7u);
    float lp1 = 0.0f, lp2 = 0.0f, phase = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / rate;
        const float white = 2.0f * unit(rng) - 1.0f;
        lp1 += 0.18f * (white - lp1);
        lp2 += 0.18f * (lp1 - lp2);
        const float slap = lp2 * 3.0f * std::exp(-t / 0.012f);
        const float freq = 90.0f + 100.0f * std::exp(-t / 0.025f);
        phase += 2.0f * kPi * freq / rate;
        const float thud = std::sin(phase) * std::exp(-t / 0.04f);
        const float attack = std::min(1.0f, static_cast<float>(i) / 44.0f);        // ~1 ms
        const float tail = std::min(1.0f, static_cast<float>(n - 1 - i) / 441.0f); // 10 ms fade
        s[i] = attack * tail * (slap + thud);
    }
    float peak = 0.0f;
    for (float v : s)
        peak = std::max(peak, std::abs(v));
    std::vector<sf::Int16> pcm(n);
    for (std::size_t i = 0; i < n; ++i)
        pcm[i] = static_cast<sf::Int16>(std::lround(s[i] / peak * 0.6f * 32767.0f));

    sf::OutputSoundFile file;
    if (!file.openFromFile(path.string(), rate, 1)) {
        std::fprintf(stderr, "make_assets: cannot write %s\n", path.string().c_str());
        return false;
    }
    file.write(pcm.data(), pcm.size());
    std::printf("wrote %s (%zu samples)\n", path.string().c_str(), n);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path out = argc > 1 ? argv[1] : "resources";
    std::filesystem::create_directories(out);
    bool ok = true;
    const sf::Image background = makeBackground();
    const sf::Image crosshair = makeCrosshair();
    const sf::Image survivor = makeSurvivor();
    ok = save(background, out / "background.png") && ok;
    ok = save(crosshair, out / "gun-pointer.png") && ok;
    ok = save(survivor, out / "Survivor 1" / "survivor1_gun.png") && ok;
    ok = save(makeSoldier(), out / "Soldier 1" / "soldier1_gun.png") && ok;
    ok = save(makeBullet(), out / "bullet_1.png") && ok;
    ok = makeGunShot(out / "gun_shot_sound.wav") && ok;
    ok = makeHit(out / "hit_sound.wav") && ok;
    const sf::Image icon = makeIcon(background, survivor, crosshair);
    ok = save(icon, out / "icon.png") && ok;
    // The desktop's icon theme: 64 is the window icon itself, pixel for pixel the game's
    // sprites; the other sizes draw the same shapes at their scale.
    for (const int size : {48, 64, 128, 256}) {
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        ok = save(size == 64 ? icon : makeIconAt(size, background),
                  out / "icons" / dir / "gravelock.png") &&
             ok;
    }
    return ok ? 0 : 1;
}
