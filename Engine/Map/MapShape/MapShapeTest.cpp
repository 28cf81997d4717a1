#include "Engine/Map/MapShape/MapShape.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr f32 SENTINEL = -7.0f;

struct WeightCase {
    const char* what;
    Vector3 point;
    bool inside;
    f32 weight;  // checked when inside
};

void CheckWeights(const CMapShape& shape, const std::vector<WeightCase>& cases, const char* shapeName) {
    for (const WeightCase& c : cases) {
        f32 weight = SENTINEL;
        EXPECT_EQ(shape.GetWeight(c.point, &weight), c.inside) << shapeName << ": " << c.what;
        // Outside, a compound reports weight 0; the other shapes leave the weight alone.
        const f32 expected = c.inside ? c.weight : shape.GetKind() == MAP_SHAPE_COMPOUND ? 0.0f : SENTINEL;
        EXPECT_NEAR(weight, expected, 1e-5f) << shapeName << ": " << c.what;
    }
}

TEST(MapShapeTest, SphereWeights) {
    const Vector3 c = {1, 2, 3};
    CMapShapeSphere sphere(c, 2, 4);
    CheckWeights(sphere,
                 {
                     {"centre", c, true, 1},
                     {"inside the inner radius", {c.x + 1.9f, c.y, c.z}, true, 1},
                     {"at sqrt 7", {c.x, c.y + std::sqrt(7.0f), c.z}, true, 0.75f},
                     {"at 3 on a diagonal", {c.x + std::sqrt(4.5f), c.y, c.z - std::sqrt(4.5f)}, true, 7.0f / 12},
                     {"on the outer radius", {c.x, c.y, c.z + 4}, true, 0},
                     {"at 4.01", {c.x - 4.01f, c.y, c.z}, false, 0},
                     {"not a number", {NAN, c.y, c.z}, false, 0},
                 },
                 "sphere 2..4");

    // Equal radii: no shell, so the surface is inside at full weight rather than 0 / 0.
    CMapShapeSphere hard(c, 3, 3);
    CheckWeights(hard,
                 {
                     {"inside", {c.x + 2, c.y, c.z}, true, 1},
                     {"on the surface", {c.x + 3, c.y, c.z}, true, 1},
                     {"just outside", {c.x + 3.01f, c.y, c.z}, false, 0},
                 },
                 "sphere 3..3");

    CMapShapeSphere inverted(c, 5, 3);
    CheckWeights(inverted,
                 {
                     {"inside the outer radius", {c.x + 2.9f, c.y, c.z}, true, 1},
                     {"beyond it", {c.x + 4, c.y, c.z}, false, 0},
                 },
                 "sphere 5..3");
}

TEST(MapShapeTest, CylinderWeights) {
    CMapShapeCylinder cylinder({0, 0, 10}, 5, 1, 3);
    CheckWeights(cylinder,
                 {
                     {"axis", {0, 0, 10}, true, 1},
                     {"axis at the bottom", {0, 0, 5}, true, 1},
                     {"axis at the top", {0, 0, 15}, true, 1},
                     {"below", {0, 0, 4.9f}, false, 0},
                     {"above", {0, 0, 15.1f}, false, 0},
                     {"in the shell", {2, 0, 12}, true, 0.625f},
                     {"shell on a diagonal", {std::sqrt(2.0f), std::sqrt(2.0f), 6}, true, 0.625f},
                     {"on the outer radius", {0, -3, 10}, true, 0},
                     {"outside radially", {3.01f, 0, 10}, false, 0},
                     {"height does not fade", {0.5f, 0, 14.99f}, true, 1},
                     {"not a number", {0, 0, NAN}, false, 0},
                 },
                 "cylinder");

    CMapShapeCylinder hard({0, 0, 0}, 1, 2, 2);
    CheckWeights(hard, {{"on the radius, equal radii", {2, 0, 0}, true, 1}}, "cylinder 2..2");
}

const std::vector<Vector2> kSquare = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
// A "U" open at the top between x 3 and 7, from y 3 up.
const std::vector<Vector2> kU = {{0, 0}, {10, 0}, {10, 10}, {7, 10}, {7, 3}, {3, 3}, {3, 10}, {0, 10}};

TEST(MapShapeTest, PolygonWeights) {
    // Edge fade 2 (squared: 4), z fade 4 over z 0..20.
    CMapShapePolygon square(kSquare.data(), u32(kSquare.size()), 2, 4, {0, 20});
    CheckWeights(square,
                 {
                     {"deep inside", {5, 5, 10}, true, 1},
                     {"1 from the left edge", {1, 5, 10}, true, 0.25f},
                     {"1 from the bottom", {5, 5, 1}, true, 0.25f},
                     {"near edge and bottom: the smaller", {0.5f, 5, 3}, true, 0.0625f},
                     {"near the top limit", {5, 5, 18}, true, 0.5f},
                     {"corner region, nearest edge counts", {1, 1, 10}, true, 0.25f},
                     {"on the bottom limit", {5, 5, 0}, true, 0},
                     {"on the left edge", {0, 5, 10}, true, 0},
                     {"below", {5, 5, -0.1f}, false, 0},
                     {"above", {5, 5, 20.1f}, false, 0},
                     {"beside", {11, 5, 10}, false, 0},
                     {"not a number", {5, NAN, 10}, false, 0},
                 },
                 "square fade 2/4");

    // The closing edge (last point to first) is the left side of the U.
    CMapShapePolygon u(kU.data(), u32(kU.size()), 2, 4, {0, 20});
    CheckWeights(u,
                 {
                     {"in the notch", {5, 6, 10}, false, 0},
                     {"left arm, 1 from the notch", {2, 6, 10}, true, 0.25f},
                     {"left arm, 0.5 from the closing edge", {0.5f, 6, 10}, true, 0.0625f},
                     {"base under the notch", {5, 1.5f, 10}, true, 2.25f / 4},
                 },
                 "U fade 2/4");

    // No edge fade: full weight strictly inside the z range, whatever the z fade.
    CMapShapePolygon noEdgeFade(kSquare.data(), u32(kSquare.size()), 0, 4, {0, 20});
    CheckWeights(noEdgeFade,
                 {
                     {"near the bottom", {5, 5, 0.5f}, true, 1},
                     {"on the edge", {0, 5, 10}, true, 1},
                     {"on the bottom limit", {5, 5, 0}, true, 0},
                 },
                 "square fade 0/4");

    // Fades of no length are no fades: 0 / 0 on the limits gives full weight.
    CMapShapePolygon noFades(kSquare.data(), u32(kSquare.size()), 0, 0, {0, 20});
    CheckWeights(noFades,
                 {
                     {"on the top limit", {5, 5, 20}, true, 1},
                     {"on the edge at the limit", {0, 5, 0}, true, 1},
                 },
                 "square fade 0/0");
    CMapShapePolygon noZFade(kSquare.data(), u32(kSquare.size()), 2, 0, {0, 20});
    CheckWeights(noZFade,
                 {
                     {"on the bottom limit", {1, 5, 0}, true, 0.25f},
                     {"deep inside on the limit", {5, 5, 20}, true, 1},
                 },
                 "square fade 2/0");
    CMapShapePolygon negativeZFade(kSquare.data(), u32(kSquare.size()), 2, -3, {0, 20});
    CheckWeights(negativeZFade, {{"near the bottom", {5, 5, 1}, true, 1}}, "square fade 2/-3");
}

TEST(MapShapeTest, PlanarPolygonWeights) {
    // A triangle on the plane z = 0.2 x + 1: it faces z, so it is tested in x, y.
    const Vector3 tri[] = {{0, 0, 1}, {10, 0, 3}, {0, 10, 1}};
    CMapShapePlanarPolygon planar(tri, 3);
    CheckWeights(planar,
                 {
                     {"on the plane", {2, 2, 1.4f}, true, 1},
                     {"above the plane, same x y", {2, 2, 50}, true, 1},
                     {"beyond the hypotenuse", {6, 6, 2.2f}, false, 0},
                     {"not a number", {NAN, 2, 1}, false, 0},
                 },
                 "planar");
    // A wall on x = 4 faces x: tested in y, z.
    const Vector3 wall[] = {{4, 0, 0}, {4, 5, 0}, {4, 5, 3}, {4, 0, 3}};
    CMapShapePlanarPolygon planarWall(wall, 4);
    CheckWeights(planarWall,
                 {
                     {"on the wall", {4, 2, 1}, true, 1},
                     {"in front of it", {-20, 2, 1}, true, 1},
                     {"beside it", {4, 6, 1}, false, 0},
                 },
                 "wall");
    CMapShapePlanarPolygon tooFew(tri, 2);
    CheckWeights(tooFew, {{"two points hold nothing", {1, 0, 1}, false, 0}}, "two points");
}

TEST(MapShapeTest, CompoundTakesTheLargestWeightOfItsChildren) {
    CMapShapeCompound empty;
    f32 weight = SENTINEL;
    EXPECT_FALSE(empty.GetWeight({0, 0, 0}, &weight));
    EXPECT_EQ(weight, 0.0f);

    CMapShapeCompound compound;
    compound.Add(new CMapShapeSphere({0, 0, 0}, 2, 4));    // 0.75 at sqrt 7 from its centre
    compound.Add(new CMapShapeSphere({1, 0, 0}, 0, 4));    // a soft ball
    compound.Add(new CMapShapeCylinder({20, 0, 0}, 1, 1, 2));
    const f32 r7 = std::sqrt(7.0f);
    CheckWeights(compound,
                 {
                     {"both spheres, first larger", {0, r7, 0}, true, 0.75f},
                     {"both spheres, second larger", {3.5f, 0, 0}, true, (16 - 6.25f) / 16},
                     {"second sphere only", {4.5f, 0, 0}, true, (16 - 12.25f) / 16},
                     {"cylinder only", {20, 1.5f, 0}, true, (4 - 2.25f) / 3},
                     {"no child", {10, 0, 0}, false, 0},
                     {"only on a child's surface: weight 0", {-4, 0, 0}, false, 0},
                 },
                 "compound");
}

void ExpectBounds(const CMapShape& shape, MapShapeBounds expected, const char* what) {
    MapShapeBounds b;
    shape.GetBounds(&b);
    const f32 got[] = {b.minX, b.minY, b.minZ, b.maxX, b.maxY, b.maxZ};
    const f32 want[] = {expected.minX, expected.minY, expected.minZ, expected.maxX, expected.maxY, expected.maxZ};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(got[i], want[i]) << what << " bound " << i;
    MapShapeRect r;
    shape.GetBounds2d(&r);
    EXPECT_EQ(r.minX, b.minX) << what;
    EXPECT_EQ(r.minY, b.minY) << what;
    EXPECT_EQ(r.maxX, b.maxX) << what;
    EXPECT_EQ(r.maxY, b.maxY) << what;
    Vector3 centre;
    shape.GetCenter(&centre);
    EXPECT_FLOAT_EQ(centre.x, (b.minX + b.maxX) / 2) << what;
    EXPECT_FLOAT_EQ(centre.y, (b.minY + b.maxY) / 2) << what;
    EXPECT_FLOAT_EQ(centre.z, (b.minZ + b.maxZ) / 2) << what;
}

TEST(MapShapeTest, BoundsOfEveryKind) {
    ExpectBounds(CMapShapeSphere({1, 2, 3}, 2, 4), {-3, -2, -1, 5, 6, 7}, "sphere");
    ExpectBounds(CMapShapeCylinder({1, 2, 3}, 5, 1, 2), {-1, 0, -2, 3, 4, 8}, "cylinder");
    ExpectBounds(CMapShapePolygon(kU.data(), u32(kU.size()), 1, 1, {-2, 6}), {0, 0, -2, 10, 10, 6}, "polygon");
    const Vector3 tri[] = {{0, 5, 1}, {10, -1, 3}, {-4, 10, 2}};
    ExpectBounds(CMapShapePlanarPolygon(tri, 3), {-4, -1, 1, 10, 10, 3}, "planar");

    const f32 far = 16777215.0f;
    ExpectBounds(CMapShapePolygon(nullptr, 0, 1, 1, {-2, 6}), {far, far, -2, -far, -far, 6}, "empty polygon");

    CMapShapeCompound compound;
    compound.Add(new CMapShapeSphere({0, 0, 0}, 1, 1));
    compound.Add(new CMapShapeCylinder({10, 0, 0}, 4, 1, 2));
    ExpectBounds(compound, {-1, -2, -4, 12, 2, 4}, "compound");
}

TEST(MapShapeTest, CompoundChildren) {
    CMapShapeCompound compound;
    CMapShape* a = new CMapShapeSphere({0, 0, 0}, 1, 1);
    CMapShape* b = new CMapShapeSphere({10, 0, 0}, 1, 1);
    CMapShape* c = new CMapShapeSphere({0, 20, 0}, 1, 1);
    compound.Add(a);
    compound.Add(b);
    compound.Add(c);
    compound.Add(b);  // already a child: ignored
    EXPECT_EQ(compound.GetChildCount(), 3u);
    ExpectBounds(compound, {-1, -1, -1, 11, 21, 1}, "three");

    // Remove hands the child back and leaves the bounds alone; the last child fills the hole.
    EXPECT_TRUE(compound.Remove(a));
    EXPECT_EQ(compound.GetChildCount(), 2u);
    EXPECT_EQ(compound.GetChild(0), c);
    ExpectBounds(compound, {-1, -1, -1, 11, 21, 1}, "after Remove");
    EXPECT_FALSE(compound.Remove(a));
    std::unique_ptr<CMapShape> given(a);

    CMapShape* stranger = a;
    EXPECT_FALSE(compound.RemoveAndDelete(&stranger));
    EXPECT_EQ(stranger, a);

    // RemoveAndDelete deletes, clears the pointer and recomputes the bounds.
    CMapShape* victim = c;
    EXPECT_TRUE(compound.RemoveAndDelete(&victim));
    EXPECT_EQ(victim, nullptr);
    EXPECT_EQ(compound.GetChildCount(), 1u);
    ExpectBounds(compound, {9, -1, -1, 11, 1, 1}, "after RemoveAndDelete");

    compound.DeleteAll();
    EXPECT_EQ(compound.GetChildCount(), 0u);
    f32 weight;
    EXPECT_FALSE(compound.GetWeight({10, 0, 0}, &weight));
}

TEST(MapShapeTest, CompoundRefusesCycles) {
    auto* outer = new CMapShapeCompound;
    auto* inner = new CMapShapeCompound;
    outer->Add(inner);
    EXPECT_ASSERT(inner->Add(outer), "!Holds(shape)");
    EXPECT_ASSERT(inner->Add(inner), "!Holds(shape)");
    EXPECT_ASSERT(outer->Add(nullptr), "shape");
    EXPECT_EQ(inner->GetChildCount(), 0u);
    f32 weight;
    EXPECT_FALSE(outer->GetWeight({0, 0, 0}, &weight));  // would not return with a cycle
    delete outer;
}

// A shape kind with no runtime shape, or a shape that claims a kind it is not.
class CFakeShape : public CMapShape {
public:
    explicit CFakeShape(u32 kind) : m_kind(kind) {}
    bool GetWeight(const Vector3&, f32* weight) const override {
        *weight = 1;
        return true;
    }
    u32 GetKind() const override { return m_kind; }

private:
    u32 m_kind;
};

TEST(MapShapeTest, CreateRefusesKindsWithoutRuntimeShape) {
    EXPECT_EQ(MapShapeCreate(nullptr), nullptr);
    for (u32 kind : {1u, 2u, 7u, 0xFFFFFFFFu, u32(MAP_SHAPE_SPHERE), u32(MAP_SHAPE_COMPOUND)}) {
        CFakeShape fake(kind);
        CMapShape* copy = reinterpret_cast<CMapShape*>(1);
        EXPECT_ASSERT(copy = MapShapeCreate(&fake), "false");
        (void)copy;
    }
}

// Random shapes of every kind, degenerate ones included: the copy answers like its definition,
// and no weight is ever outside [0, 1] or not a number.
TEST(MapShapeTest, CopiesAnswerLikeTheirDefinitionsAndWeightsStayInRange) {
    std::mt19937 rng(404);
    std::uniform_real_distribution<f32> coord(-10, 10);
    std::uniform_real_distribution<f32> size(0, 6);
    auto radius = [&](void) { return rng() % 5 == 0 ? 0.0f : size(rng); };

    auto makeShape = [&](auto& self, int depth) -> CMapShape* {
        switch (rng() % (depth > 1 ? 4 : 5)) {
            case 0: {
                const f32 inner = radius();
                return new CMapShapeSphere({coord(rng), coord(rng), coord(rng)}, inner, rng() % 4 ? inner + radius() : inner);
            }
            case 1: {
                const f32 inner = radius();
                return new CMapShapeCylinder({coord(rng), coord(rng), coord(rng)}, size(rng), inner,
                                             rng() % 4 ? inner + radius() : inner);
            }
            case 2: {
                std::vector<Vector2> points;
                const u32 n = 3 + rng() % 6;
                for (u32 i = 0; i < n; ++i)
                    points.push_back({coord(rng), coord(rng)});
                const f32 z0 = coord(rng);
                return new CMapShapePolygon(points.data(), n, radius(), radius(), {z0, z0 + size(rng)});
            }
            case 3: {
                std::vector<Vector3> points;
                const u32 n = 3 + rng() % 4;
                for (u32 i = 0; i < n; ++i)
                    points.push_back({coord(rng), coord(rng), coord(rng)});
                return new CMapShapePlanarPolygon(points.data(), n);
            }
            default: {
                auto* compound = new CMapShapeCompound;
                const u32 n = rng() % 4;
                for (u32 i = 0; i < n; ++i)
                    compound->Add(self(self, depth + 1));
                return compound;
            }
        }
    };

    u32 insideCount = 0;
    for (int round = 0; round < 200; ++round) {
        std::unique_ptr<CMapShape> shape(makeShape(makeShape, 0));
        std::unique_ptr<CMapShape> copy(MapShapeCreate(shape.get()));
        ASSERT_NE(copy, nullptr);
        ASSERT_NE(copy.get(), shape.get());
        EXPECT_EQ(copy->GetKind(), shape->GetKind());
        MapShapeBounds a, b;
        shape->GetBounds(&a);
        copy->GetBounds(&b);
        EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a))) << "round " << round;
        if (shape->GetKind() == MAP_SHAPE_COMPOUND) {
            auto* original = static_cast<CMapShapeCompound*>(shape.get());
            auto* copied = static_cast<CMapShapeCompound*>(copy.get());
            ASSERT_EQ(copied->GetChildCount(), original->GetChildCount());
            for (u32 i = 0; i < original->GetChildCount(); ++i)
                EXPECT_NE(copied->GetChild(i), original->GetChild(i)) << "child shared, not copied";
        }
        for (int k = 0; k < 200; ++k) {
            const Vector3 p = {coord(rng) * 1.5f, coord(rng) * 1.5f, coord(rng) * 1.5f};
            f32 w1 = SENTINEL, w2 = SENTINEL;
            const bool in1 = shape->GetWeight(p, &w1);
            const bool in2 = copy->GetWeight(p, &w2);
            ASSERT_EQ(in1, in2) << "round " << round;
            if (!in1)
                continue;
            ++insideCount;
            ASSERT_EQ(w1, w2) << "round " << round;
            ASSERT_GE(w1, 0.0f) << "round " << round;
            ASSERT_LE(w1, 1.0f) << "round " << round;
        }
    }
    EXPECT_GT(insideCount, 1000u);
}

}  // namespace
