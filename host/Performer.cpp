// Procedural performer: a front-facing dancer built from capsules, composited back to front.
#include "host/Performer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fxhost {

namespace {
constexpr double kPi = 3.14159265358979323846;

struct Vec {
    double x, y;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }

struct Colour {
    double r, g, b;  // straight, 0..1
};

const Colour kSkin{0.88, 0.67, 0.55};
const Colour kShirt{0.16, 0.55, 0.86};
const Colour kTrousers{0.20, 0.20, 0.28};
const Colour kShoes{0.80, 0.24, 0.16};
const Colour kHair{0.22, 0.13, 0.08};

// A segment with a radius, in figure units (height 1, y up, feet at 0).
struct Capsule {
    Vec a, b;
    double radius;
    Colour colour;
};

double Smoothstep(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// Direction hanging from a joint, `angle` radians away from straight down; side -1 is the
// figure's right (image left), +1 its left.
Vec Hang(double angle, double side) { return {side * std::sin(angle), -std::cos(angle)}; }

std::vector<Capsule> Pose(double t) {
    const double w = 2.0 * kPi * 1.1 * t;  // one dance step ~ every 0.9 s
    std::vector<Capsule> body;
    const Vec hip{0.02 * std::sin(w * 0.5), 0.50 + 0.015 * std::cos(2.0 * w)};
    const Vec neck = hip + Vec{0.035 * std::sin(w * 0.5 + 0.4), 0.31};
    const Vec head = neck + Vec{0.01 * std::sin(w), 0.105};

    // Legs behind everything: thigh, shin, shoe.
    for (double side : {-1.0, 1.0}) {
        const double lift = std::max(0.0, std::sin(w + (side > 0 ? kPi : 0.0)));
        const Vec h = hip + Vec{side * 0.055, 0.0};
        const Vec knee = h + Hang(0.06 + 0.35 * lift, side) * 0.25;
        const Vec ankle = knee + Hang(0.06 - 0.30 * lift, side) * 0.23;
        body.push_back({h, knee, 0.046, kTrousers});
        body.push_back({knee, ankle, 0.038, kTrousers});
        body.push_back({ankle, ankle + Vec{side * 0.06, -0.012}, 0.026, kShoes});
    }
    body.push_back({neck - Vec{0, 0.03}, neck + Vec{0, 0.05}, 0.03, kSkin});              // neck
    body.push_back({hip + Vec{0, 0.04}, neck - Vec{0, 0.03}, 0.085, kShirt});           // torso
    body.push_back({neck + Vec{-0.085, -0.035}, neck + Vec{0.085, -0.035}, 0.05, kShirt});  // shoulders
    body.push_back({head + Vec{0, 0.012}, head + Vec{0, 0.012}, 0.068, kHair});
    body.push_back({head - Vec{0, 0.006}, head - Vec{0, 0.006}, 0.062, kSkin});
    // Arms in front: sleeve, forearm, hand. The two arms swing out of phase and rise high.
    for (double side : {-1.0, 1.0}) {
        const double s = 0.5 + 0.5 * std::sin(w + (side > 0 ? kPi * 0.6 : 0.0));
        const double upper = 0.25 + 1.9 * s;
        const double lower = upper + 0.2 + 0.7 * (0.5 + 0.5 * std::sin(w * 2.0 + side));
        const Vec shoulder = neck + Vec{side * 0.1, -0.035};
        const Vec elbow = shoulder + Hang(upper, side) * 0.16;
        const Vec wrist = elbow + Hang(lower, side) * 0.15;
        body.push_back({shoulder, elbow, 0.034, kShirt});
        body.push_back({elbow, wrist, 0.027, kSkin});
        body.push_back({wrist, wrist + Hang(lower, side) * 0.02, 0.03, kSkin});
    }
    return body;
}
}  // namespace

Image RenderPerformer(int width, int height, double seconds) {
    Image out(width, height);
    if (out.Empty()) return out;
    // Figure units to pixels: 80 % of the frame height tall, feet near the bottom, swaying
    // across the middle half of the frame every 6 s.
    const double scale = 0.8 * height;
    const double groundY = 0.93 * height;
    const double centreX = width * (0.5 + 0.22 * std::sin(2.0 * kPi * seconds / 6.0));
    auto toPixels = [&](Vec v) { return Vec{centreX + v.x * scale, groundY - v.y * scale}; };

    std::vector<float> acc(static_cast<std::size_t>(width) * height * 4, 0.0f);
    for (const Capsule& c : Pose(seconds)) {
        const Vec a = toPixels(c.a), b = toPixels(c.b);
        const double r = c.radius * scale;
        const Vec ab = b - a;
        const double len2 = std::max(Dot(ab, ab), 1e-12);
        const int x0 = std::max(0, static_cast<int>(std::floor(std::min(a.x, b.x) - r - 2)));
        const int x1 = std::min(width - 1, static_cast<int>(std::ceil(std::max(a.x, b.x) + r + 2)));
        const int y0 = std::max(0, static_cast<int>(std::floor(std::min(a.y, b.y) - r - 2)));
        const int y1 = std::min(height - 1, static_cast<int>(std::ceil(std::max(a.y, b.y) + r + 2)));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const Vec p{x + 0.5, y + 0.5};
                const double h = std::clamp(Dot(p - a, ab) / len2, 0.0, 1.0);
                const Vec d = p - (a + ab * h);
                const double dist = std::sqrt(Dot(d, d));
                // Soft edge: coverage falls over the two pixels around the surface.
                const double cover = 1.0 - Smoothstep(-1.0, 1.0, dist - r);
                if (cover <= 0.0) continue;
                // Rounded look: brighter along the axis, a little light from the upper left.
                const double across = std::min(1.0, dist / std::max(r, 1e-6));
                const double light = 0.72 + 0.28 * (1.0 - across * across) + 0.06 * ((a.x - p.x) / std::max(r, 1.0));
                const double shade = std::clamp(light, 0.5, 1.1);
                float* o = &acc[(static_cast<std::size_t>(y) * width + x) * 4];
                const double keep = 1.0 - cover;
                o[0] = static_cast<float>(std::min(1.0, c.colour.r * shade) * cover + o[0] * keep);
                o[1] = static_cast<float>(std::min(1.0, c.colour.g * shade) * cover + o[1] * keep);
                o[2] = static_cast<float>(std::min(1.0, c.colour.b * shade) * cover + o[2] * keep);
                o[3] = static_cast<float>(cover + o[3] * keep);
            }
        }
    }
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
        const long a = std::lround(std::clamp(acc[i + 3], 0.0f, 1.0f) * 255.0f);
        out.rgba[i + 3] = static_cast<std::uint8_t>(a);
        // Quantised colour never exceeds quantised alpha, so the picture stays premultiplied.
        for (int c = 0; c < 3; ++c)
            out.rgba[i + c] = static_cast<std::uint8_t>(std::min(a, std::lround(std::clamp(acc[i + c], 0.0f, 1.0f) * 255.0f)));
    }
    return out;
}

}  // namespace fxhost
