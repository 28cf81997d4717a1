#include "Services/Color/Color.h"

#include "Testing/Testing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// python3's colorsys over a grid, one line per conversion:
//   "hls r g b h l s", "hsv r g b h s v", "hls2rgb h s l r g b", "hsv2rgb h s v r g b".
const char* const COLORSYS_SCRIPT = R"(
import colorsys, sys
steps = [i / 10 for i in range(11)] + [1 / 60, 0.999, 1 / 3, 2 / 3, 0.55]
text = lambda v: repr(float(v))
out = []
for r in steps:
    for g in steps:
        for b in steps:
            h, l, s = colorsys.rgb_to_hls(r, g, b)
            out.append(' '.join(['hls'] + list(map(text, (r, g, b, h, l, s)))))
            h, s, v = colorsys.rgb_to_hsv(r, g, b)
            out.append(' '.join(['hsv'] + list(map(text, (r, g, b, h, s, v)))))
            # (r, g, b) read as (h, s, l) and (h, s, v); colorsys takes h, l, s
            out.append(' '.join(['hls2rgb'] + list(map(text, (r, g, b) + colorsys.hls_to_rgb(r, b, g)))))
            out.append(' '.join(['hsv2rgb'] + list(map(text, (r, g, b) + colorsys.hsv_to_rgb(r, g, b)))))
sys.stdout.write('\n'.join(out) + '\n')
)";

struct Row {
    std::string kind;
    f64 v[6];
};

std::vector<Row> RunColorsys() {
    Testing::CTempDir dir;
    dir.WriteFile("colorsys_grid.py", COLORSYS_SCRIPT);
    const std::string command = std::string(Testing::Python3()) + " '" + dir.File("colorsys_grid.py") + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::vector<Row> rows;
    if (!pipe)
        return rows;
    char line[512];
    while (fgets(line, sizeof(line), pipe)) {
        std::istringstream in(line);
        Row row;
        in >> row.kind;
        for (f64& v : row.v)
            in >> v;
        if (in)
            rows.push_back(row);
    }
    pclose(pipe);
    return rows;
}

// Hue is a fraction of a circle: 0 and 1 are the same.
f64 HueDistance(f64 a, f64 b) {
    const f64 d = std::fabs(a - b);
    return std::min(d, 1 - d);
}

TEST(ColorTest, ConversionsMatchPythonsColorsys) {
    const std::vector<Row> rows = RunColorsys();
    ASSERT_EQ(rows.size(), 16u * 16 * 16 * 4) << "python3 with colorsys is needed";
    for (const Row& row : rows) {
        const f32 a = f32(row.v[0]), b = f32(row.v[1]), c = f32(row.v[2]);
        f32 x, y, z;
        if (row.kind == "hls") {
            ColorRgbToHsl(a, b, c, &x, &y, &z);  // h, s, l; colorsys gives h, l, s
            EXPECT_LT(HueDistance(x, row.v[3]), 2e-6) << a << " " << b << " " << c;
            EXPECT_NEAR(z, row.v[4], 1e-6);
            EXPECT_NEAR(y, row.v[5], 2e-6) << a << " " << b << " " << c;
        } else if (row.kind == "hsv") {
            ColorRgbToHsv(a, b, c, &x, &y, &z);
            EXPECT_LT(HueDistance(x, row.v[3]), 2e-6) << a << " " << b << " " << c;
            EXPECT_NEAR(y, row.v[4], 2e-6);
            EXPECT_NEAR(z, row.v[5], 1e-6);
        } else if (row.kind == "hls2rgb") {
            // The six-digit thirds (in the channel's hue and in the falling sixth) together
            // move the hue by up to 1e-6, on slopes of up to 6.
            ColorHslToRgb(a, b, c, &x, &y, &z);
            EXPECT_NEAR(x, row.v[3], 7e-6) << a << " " << b << " " << c;
            EXPECT_NEAR(y, row.v[4], 7e-6) << a << " " << b << " " << c;
            EXPECT_NEAR(z, row.v[5], 7e-6) << a << " " << b << " " << c;
        } else {
            ColorHsvToRgb(a, b, c, &x, &y, &z);
            EXPECT_NEAR(x, row.v[3], 2e-6) << a << " " << b << " " << c;
            EXPECT_NEAR(y, row.v[4], 2e-6) << a << " " << b << " " << c;
            EXPECT_NEAR(z, row.v[5], 2e-6) << a << " " << b << " " << c;
        }
    }
}

TEST(ColorTest, EdgeValues) {
    f32 r, g, b, h, s, l, v;
    ColorHslToRgb(0, 1, 0.5f, &r, &g, &b);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 0);
    for (f32 hue : {0.0f, 0.4f, 0.9f, 7.0f}) {
        ColorHslToRgb(hue, 0, 0.3f, &r, &g, &b);
        EXPECT_EQ(r, 0.3f);
        EXPECT_EQ(g, 0.3f);
        EXPECT_EQ(b, 0.3f);
    }
    ColorHsvToRgb(1, 1, 1, &r, &g, &b);  // hue 1 is hue 0
    EXPECT_EQ(r, 1);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 0);
    ColorHsvToRgb(-0.1f, 1, 1, &r, &g, &b);  // a negative hue takes the last sector's colours
    EXPECT_EQ(r, 1);
    EXPECT_EQ(g, 0);
    EXPECT_FLOAT_EQ(b, 0.6f);
    ColorRgbToHsl(0.5f, 0.5f, 0.5f, &h, &s, &l);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(l, 0.5f);
    ColorRgbToHsv(0, 0, 0, &h, &s, &v);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(v, 0);
    // Ties favour red, then green: yellow is read from red's side.
    ColorRgbToHsl(1, 1, 0, &h, &s, &l);
    EXPECT_NEAR(h, 1.0 / 6, 1e-6);
}

TEST(ColorTest, HueToChannelWrapsOnceAndClamps) {
    struct Case {
        f32 p, q, t, expected;
    };
    const Case cases[] = {
        {0.2f, 0.8f, 0.1f, 0.2f + 0.6f * 0.6f},                    // rising sixth
        {0.2f, 0.8f, 0.3f, 0.8f},                                  // plateau
        {0.2f, 0.8f, 0.6f, 0.2f + 0.6f * (0.666666f - 0.6f) * 6},  // falling sixth
        {0.2f, 0.8f, 0.9f, 0.2f},                                  // floor
        {0.2f, 0.8f, -0.9f, 0.2f + 0.6f * 0.6f},                   // wrapped up by one
        {0.2f, 0.8f, 1.3f, 0.8f},                                  // wrapped down by one
        {0.2f, 0.8f, 2.3f, 0.2f},  // wrapped once only: 1.3 is the floor
        {-0.5f, 1.5f, 0.3f, 1},    // clamped high
        {-0.5f, 1.5f, 0.9f, 0},    // clamped low
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(ColorHueToChannel(c.p, c.q, c.t), c.expected) << c.t;
}

TEST(ColorTest, PackedColours) {
    struct Case {
        f32 r, g, b, a;
        ColorBgra expected;
    };
    const Case cases[] = {
        {1, 0.5f, 0, 1, {0, 128, 255, 255}},               // 127.5 rounds to 128
        {2.5f / 255, 3.5f / 255, 0.2f, 0, {51, 4, 2, 0}},  // ties go to even
        {1.004f, 0, 0, 1, {0, 0, 0, 255}},                 // 256: only the low 8 bits are kept
    };
    for (const Case& c : cases) {
        const ColorBgra out = ColorRgbaToBgra(c.r, c.g, c.b, c.a);
        EXPECT_EQ(out.b, c.expected.b) << c.r;
        EXPECT_EQ(out.g, c.expected.g) << c.r;
        EXPECT_EQ(out.r, c.expected.r) << c.r;
        EXPECT_EQ(out.a, c.expected.a) << c.r;
    }
    EXPECT_ASSERT(ColorRgbaToBgra(-0.01f, 0, 0, 0), "val >= -0.5f");

    const ColorBgra green = ColorHslaToBgra(1.0f / 3, 1, 0.5f, 0.5f);
    EXPECT_EQ(green.b, 0);
    EXPECT_EQ(green.g, 255);
    EXPECT_EQ(green.r, 0);
    EXPECT_EQ(green.a, 128);

    f32 h, s, l, a;
    ColorBgraToHsla({0, 0, 255, 255}, &h, &s, &l, &a);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(l, 0.5f);
    EXPECT_EQ(a, 1);
    // Every byte colour survives the trip through HSL and back.
    for (u32 k = 0; k < 4096; ++k) {
        const ColorBgra c = {u8(k * 37), u8(k * 101 >> 2), u8(k * 13 + 5), u8(k)};
        ColorBgraToHsla(c, &h, &s, &l, &a);
        const ColorBgra back = ColorHslaToBgra(h, s, l, a);
        EXPECT_EQ(back.b, c.b) << k;
        EXPECT_EQ(back.g, c.g) << k;
        EXPECT_EQ(back.r, c.r) << k;
        EXPECT_EQ(back.a, c.a) << k;
    }
}

}  // namespace
