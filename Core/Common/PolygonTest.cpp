#include "Core/Common/Polygon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Winding number in double precision: an independent reference for points off the edges of a
// simple polygon.
int WindingNumber(const Vector2& p, const std::vector<Vector2>& ring) {
    int winding = 0;
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i) {
        const Vector2& a = ring[i];
        const Vector2& b = ring[(i + 1) % n];
        const double cross = (double(b.x) - a.x) * (double(p.y) - a.y) - (double(p.x) - a.x) * (double(b.y) - a.y);
        if (a.y <= p.y) {
            if (b.y > p.y && cross > 0)
                ++winding;
        } else if (b.y <= p.y && cross < 0) {
            --winding;
        }
    }
    return winding;
}

double DistToRing(const Vector2& p, const std::vector<Vector2>& ring) {
    double best = INFINITY;
    for (size_t i = 0; i < ring.size(); ++i) {
        const Vector2& a = ring[i];
        const Vector2& b = ring[(i + 1) % ring.size()];
        const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
        double t = ((double(p.x) - a.x) * dx + (double(p.y) - a.y) * dy) / (dx * dx + dy * dy);
        t = std::fmax(0.0, std::fmin(1.0, t));
        best = std::fmin(best, std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y));
    }
    return best;
}

bool Contains(const Vector2& p, const std::vector<Vector2>& ring) {
    return PolygonContainsPoint2d(p, ring.data(), u32(ring.size()));
}

TEST(PolygonTest, ContainsPoint2dTable) {
    const std::vector<Vector2> square = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    const std::vector<Vector2> squareClockwise = {{0, 0}, {0, 4}, {4, 4}, {4, 0}};
    // A "U": the notch between x 1..3 above y 1 is outside.
    const std::vector<Vector2> u = {{0, 0}, {4, 0}, {4, 4}, {3, 4}, {3, 1}, {1, 1}, {1, 4}, {0, 4}};
    // A pentagram drawn in one stroke: the centre is crossed twice, so it is outside.
    std::vector<Vector2> star;
    for (int k = 0; k < 5; ++k) {
        const double angle = M_PI / 2 + k * 4 * M_PI / 5;
        star.push_back({f32(10 * std::cos(angle)), f32(10 * std::sin(angle))});
    }
    struct Case {
        const char* what;
        const std::vector<Vector2>* ring;
        Vector2 point;
        bool inside;
    } const cases[] = {
        {"square centre", &square, {2, 2}, true},
        {"square outside right", &square, {5, 2}, false},
        {"square outside left", &square, {-1, 2}, false},
        {"square outside above", &square, {2, 4.5f}, false},
        {"square left edge", &square, {0, 2}, true},
        {"square right edge", &square, {4, 2}, false},
        {"square bottom edge", &square, {2, 0}, true},
        {"square top edge", &square, {2, 4}, false},
        {"clockwise ring, same answers", &squareClockwise, {2, 2}, true},
        {"clockwise left edge", &squareClockwise, {0, 2}, true},
        {"clockwise right edge", &squareClockwise, {4, 2}, false},
        {"U left arm", &u, {0.5f, 3}, true},
        {"U notch", &u, {2, 3}, false},
        {"U base", &u, {2, 0.5f}, true},
        {"U right arm", &u, {3.5f, 3}, true},
        {"U level with the notch's inner corners", &u, {2, 1}, false},
        {"star point", &star, {0, 8}, true},
        {"star centre", &star, {0, 0}, false},
        {"star outside", &star, {9, 9}, false},
        {"not a number", &square, {NAN, 2}, false},
        {"not a number in y", &square, {2, NAN}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Contains(c.point, *c.ring), c.inside) << c.what;
}

TEST(PolygonTest, FewerThanThreePointsIsNeverInside) {
    const Vector2 points[] = {{0, 0}, {4, 0}, {4, 4}};
    for (u32 count = 0; count < 3; ++count)
        EXPECT_FALSE(PolygonContainsPoint2d({0.1f, 0.05f}, points, count)) << count;
    EXPECT_TRUE(PolygonContainsPoint2d({3, 1}, points, 3));
}

// Random simple polygons (star-shaped around the origin) against the winding number, for points
// farther than a small margin from every edge.
TEST(PolygonTest, RandomPolygonsMatchWindingNumber) {
    std::mt19937 rng(31337);
    std::uniform_real_distribution<f32> unit(0.0f, 1.0f);
    u32 checked = 0, inside = 0;
    for (int round = 0; round < 300; ++round) {
        const u32 n = 3 + rng() % 20;
        std::vector<f32> angles(n);
        for (f32& a : angles)
            a = unit(rng) * f32(2 * M_PI);
        std::sort(angles.begin(), angles.end());
        std::vector<Vector2> ring;
        const f32 cx = unit(rng) * 200 - 100, cy = unit(rng) * 200 - 100;
        for (f32 a : angles) {
            const f32 r = 1 + unit(rng) * 50;
            ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
        }
        if (rng() % 2)
            std::reverse(ring.begin(), ring.end());
        for (int k = 0; k < 100; ++k) {
            const Vector2 p = {cx + unit(rng) * 120 - 60, cy + unit(rng) * 120 - 60};
            if (DistToRing(p, ring) < 1e-3)
                continue;
            const bool expected = WindingNumber(p, ring) != 0;
            ASSERT_EQ(Contains(p, ring), expected) << "round " << round << " point " << p.x << "," << p.y;
            ++checked;
            inside += expected;
        }
    }
    EXPECT_GT(inside, checked / 10);
    EXPECT_LT(inside, checked - checked / 10);
}

// A jittered grid of quads covers its square without gaps or overlaps: every point in it, on the
// shared edges and corners too, belongs to exactly one quad.
TEST(PolygonTest, TilingClaimsEveryPointOnce) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<f32> jitter(-0.3f, 0.3f);
    constexpr int N = 6;
    Vector2 grid[N + 1][N + 1];
    for (int j = 0; j <= N; ++j) {
        for (int i = 0; i <= N; ++i) {
            const bool border = i == 0 || j == 0 || i == N || j == N;
            grid[j][i] = {f32(i) + (border ? 0 : jitter(rng)), f32(j) + (border ? 0 : jitter(rng))};
        }
    }
    std::vector<std::vector<Vector2>> quads;
    for (int j = 0; j < N; ++j) {
        for (int i = 0; i < N; ++i) {
            std::vector<Vector2> q = {grid[j][i], grid[j][i + 1], grid[j + 1][i + 1], grid[j + 1][i]};
            if (rng() % 4 == 0)  // mostly the same winding, so shared edges run both ways
                std::reverse(q.begin(), q.end());
            quads.push_back(q);
        }
    }
    std::vector<Vector2> samples;
    std::uniform_real_distribution<f32> inner(0.01f, f32(N) - 0.01f);
    for (int k = 0; k < 3000; ++k)
        samples.push_back({inner(rng), inner(rng)});
    for (int j = 1; j < N; ++j) {
        for (int i = 1; i < N; ++i) {
            samples.push_back(grid[j][i]);  // shared corners
            // On (or within rounding of) the shared edges, where a sloppy crossing would count a
            // point for both neighbours or for neither.
            const Vector2 a = grid[j][i], b = grid[j][i + 1], c = grid[j + 1][i];
            for (int k = 1; k < 64; ++k) {
                const f32 t = f32(k) / 64;
                samples.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
                samples.push_back({a.x + t * (c.x - a.x), a.y + t * (c.y - a.y)});
            }
        }
    }
    for (const Vector2& p : samples) {
        int claims = 0;
        for (const auto& q : quads)
            claims += Contains(p, q);
        ASSERT_EQ(claims, 1) << "point " << p.x << "," << p.y;
    }
}

TEST(PolygonTest, ContainsPoint3dUsesTheDominantAxis) {
    // One 2D ring (a concave arrow head) laid on a tilted plane facing each axis; the test must
    // give the 2D answer of the coordinates it keeps, whatever the point's offset along the axis
    // it drops.
    const std::vector<Vector2> ring = {{0, 0}, {6, 3}, {0, 6}, {2, 3}};
    struct Plane3 {
        const char* what;
        Vector3 (*embed)(f32 u, f32 v, f32 off);
    } const planes[] = {
        {"facing z", [](f32 u, f32 v, f32 off) { return Vector3{u, v, 0.3f * u - 0.2f * v + 5 + off}; }},
        {"facing x", [](f32 u, f32 v, f32 off) { return Vector3{0.4f * u + 0.1f * v - 2 + off, u, v}; }},
        {"facing y", [](f32 u, f32 v, f32 off) { return Vector3{v, -0.5f * u + 0.2f * v + off, u}; }},
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<f32> coord(-1.0f, 7.0f);
    for (const Plane3& plane : planes) {
        std::vector<Vector3> ring3;
        for (const Vector2& p : ring)
            ring3.push_back(plane.embed(p.x, p.y, 0));
        for (int k = 0; k < 500; ++k) {
            const f32 u = coord(rng), v = coord(rng);
            const f32 off = k % 3 == 0 ? 0.0f : coord(rng) * 10;
            const Vector3 p = plane.embed(u, v, off);
            ASSERT_EQ(PolygonContainsPoint3d(p, ring3.data(), u32(ring3.size())), Contains({u, v}, ring))
                << plane.what << " at " << u << "," << v << " offset " << off;
        }
        EXPECT_FALSE(PolygonContainsPoint3d(plane.embed(2, 3, 0), ring3.data(), 2)) << plane.what;
        EXPECT_FALSE(PolygonContainsPoint3d({NAN, NAN, NAN}, ring3.data(), u32(ring3.size())))
            << plane.what;
    }
}

}  // namespace
