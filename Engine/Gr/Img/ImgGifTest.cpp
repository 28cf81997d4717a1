#include "Engine/Gr/Img/ImgGif.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// The LZW image data our writer makes for these indices (minimum code size 8).
std::vector<u8> GifLzwOf(const std::vector<u8>& indices, ImgDims dims) {
    const u8* levels[1] = {indices.data()};
    std::vector<u8> file;
    EXPECT_TRUE(ImgGifWrite(levels, GR_FORMAT_RGB_888, dims, 1, &file, TARGET_PLATFORM_WIN32, 0));
    return std::vector<u8>(file.begin() + 791, file.end() - 1);
}

struct GifParts {
    u32 width = 0, height = 0;
    std::vector<u8> globalTable;  // RGB triples; empty for none
    std::vector<u8> beforeImage;  // extensions
    std::vector<u8> localTable;
    u8 descriptorFlags = 0;
    std::vector<u8> lzw;
    std::vector<u8> afterImage;  // more blocks before the trailer
    std::vector<u8> afterTrailer;
};

u8 TableBits(size_t bytes) {
    u8 s = 0;
    while ((2u << s) * 3 < bytes)
        ++s;
    return s;
}

std::vector<u8> BuildGif(const GifParts& p) {
    std::vector<u8> f = {'G', 'I', 'F', '8', '9', 'a', u8(p.width), u8(p.width >> 8), u8(p.height), u8(p.height >> 8),
                         u8(p.globalTable.empty() ? 0 : 0x80 | TableBits(p.globalTable.size())), 0, 0};
    f.insert(f.end(), p.globalTable.begin(), p.globalTable.end());
    f.insert(f.end(), p.beforeImage.begin(), p.beforeImage.end());
    const u8 flags = u8(p.descriptorFlags | (p.localTable.empty() ? 0 : 0x80 | TableBits(p.localTable.size())));
    f.insert(f.end(), {',', 0, 0, 0, 0, u8(p.width), u8(p.width >> 8), u8(p.height), u8(p.height >> 8), flags});
    f.insert(f.end(), p.localTable.begin(), p.localTable.end());
    f.insert(f.end(), p.lzw.begin(), p.lzw.end());
    f.insert(f.end(), p.afterImage.begin(), p.afterImage.end());
    f.push_back(';');
    f.insert(f.end(), p.afterTrailer.begin(), p.afterTrailer.end());
    return f;
}

std::vector<u8> Table(u32 entries, u32 seed) {
    std::vector<u8> t(entries * 3);
    for (u32 i = 0; i < t.size(); ++i)
        t[i] = u8(i * seed + 1);
    return t;
}

struct GifDecoded {
    bool probed = false, ok = false;
    ImgDims dims{};
    std::vector<u8> level;
};

GifDecoded ReadGif(const std::vector<u8>& f) {
    GifDecoded d;
    u32 format, levels;
    d.probed = ImgGifGetInfo(f.data(), u32(f.size()), &format, &d.dims, &levels);
    if (!d.probed)
        return d;
    EXPECT_EQ(format, u32(GR_FORMAT_RGB_888));
    d.level.assign(size_t(d.dims.x) * d.dims.y * 3, 0xCD);
    u8* out[1] = {d.level.data()};
    d.ok = ImgGifRead(f.data(), u32(f.size()), format, &d.dims, 1, TARGET_PLATFORM_WIN32, out);
    return d;
}

// Expected pixels: each index through an RGB table (entries beyond it white), stored B, G, R.
std::vector<u8> Expand(const std::vector<u8>& indices, const std::vector<u8>& table) {
    std::vector<u8> out;
    for (u8 i : indices) {
        if (size_t(i) * 3 + 2 < table.size())
            out.insert(out.end(), {table[i * 3 + 2], table[i * 3 + 1], table[i * 3]});
        else
            out.insert(out.end(), {255, 255, 255});
    }
    return out;
}

std::vector<u8> Indices(u32 count, u32 modulo) {
    std::vector<u8> v(count);
    for (u32 i = 0; i < count; ++i)
        v[i] = u8(((i * 7) / 3 + (i / 11)) % modulo);
    return v;
}

TEST(ImgGifTest, WriterFilesReadBackAsGrey) {
    const ImgDims dims{120, 90};  // enough codes to fill the table and clear it twice
    std::vector<u8> indices(120 * 90);
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = u8((i * 2654435761u) >> 24);
    std::vector<u8> level(indices);
    level.resize(indices.size() * 3);
    const u8* levels[1] = {level.data()};
    std::vector<u8> file;
    ASSERT_TRUE(ImgGifWrite(levels, GR_FORMAT_RGB_888, dims, 1, &file, TARGET_PLATFORM_WIN32, 0));
    EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF87a");
    EXPECT_EQ(file[10], 0xF7);
    EXPECT_EQ(file[13 + 3 * 200 + 1], 200);
    EXPECT_EQ(file[781], ',');
    EXPECT_EQ(file[791], 8);
    EXPECT_EQ(file.back(), ';');
    const GifDecoded d = ReadGif(file);
    ASSERT_TRUE(d.ok);
    std::vector<u8> ramp(768);
    for (u32 i = 0; i < 768; ++i)
        ramp[i] = u8(i / 3);
    EXPECT_EQ(d.level, Expand(indices, ramp));

    EXPECT_FALSE(ImgGifWrite(levels, GR_FORMAT_XRGB_8888, dims, 1, &file, TARGET_PLATFORM_WIN32, 0));
    EXPECT_FALSE(ImgGifWrite(levels, GR_FORMAT_RGB_888, ImgDims{0, 0}, 1, &file, TARGET_PLATFORM_WIN32, 0));
    EXPECT_FALSE(ImgGifWrite(levels, GR_FORMAT_RGB_888, dims, 2, &file, TARGET_PLATFORM_WIN32, 0));
}

TEST(ImgGifTest, TablesImagesAndExtensions) {
    const ImgDims dims{9, 6};
    const std::vector<u8> indices = Indices(9 * 6, 20);
    GifParts p;
    p.width = 9;
    p.height = 6;
    p.lzw = GifLzwOf(indices, dims);

    // 16 global entries: indices 16 and up come out white.
    p.globalTable = Table(16, 5);
    GifDecoded d = ReadGif(BuildGif(p));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.level, Expand(indices, p.globalTable));

    // A local table replaces the entries it gives.
    GifParts local = p;
    local.localTable = Table(8, 3);
    std::vector<u8> merged = p.globalTable;
    std::copy(local.localTable.begin(), local.localTable.end(), merged.begin());
    d = ReadGif(BuildGif(local));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.level, Expand(indices, merged));

    // Only a local table.
    GifParts onlyLocal = local;
    onlyLocal.globalTable.clear();
    d = ReadGif(BuildGif(onlyLocal));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.level, Expand(indices, local.localTable));

    // A graphic-control extension, then two images: the first is loaded.
    GifParts two = p;
    two.beforeImage = {'!', 0xF9, 4, 0, 0, 0, 0, 0};
    const std::vector<u8> second = GifLzwOf(Indices(4, 3), ImgDims{2, 2});
    two.afterImage = {',', 0, 0, 0, 0, 2, 0, 2, 0, 0};
    two.afterImage.insert(two.afterImage.end(), second.begin(), second.end());
    d = ReadGif(BuildGif(two));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.dims.x, 9u);
    EXPECT_EQ(d.dims.y, 6u);
    EXPECT_EQ(d.level, Expand(indices, p.globalTable));
}

TEST(ImgGifTest, InterlacedRowsComeOutInDisplayOrder) {
    const u32 w = 3, h = 11;
    std::vector<u8> display(w * h);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x)
            display[y * w + x] = u8(y);
    std::vector<u8> stored;
    for (u32 start : {0u, 4u, 2u, 1u})
        for (u32 y = start; y < h; y += (start == 0 || start == 4) ? 8 : start == 2 ? 4 : 2)
            stored.insert(stored.end(), display.begin() + y * w, display.begin() + (y + 1) * w);
    ASSERT_EQ(stored.size(), display.size());
    GifParts p;
    p.width = w;
    p.height = h;
    p.globalTable = Table(16, 7);
    p.descriptorFlags = 0x40;
    p.lzw = GifLzwOf(stored, ImgDims{w, h});
    const GifDecoded d = ReadGif(BuildGif(p));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.level, Expand(display, p.globalTable));
}

TEST(ImgGifTest, ProbeRefusals) {
    GifParts p;
    p.width = 4;
    p.height = 4;
    p.globalTable = Table(4, 9);
    p.lzw = GifLzwOf(Indices(16, 4), ImgDims{4, 4});
    ASSERT_TRUE(ReadGif(BuildGif(p)).ok);
    struct Case {
        const char* name;
        void (*patch)(GifParts&);
    };
    const Case cases[] = {
        {"an animation's looping extension",
         [](GifParts& g) {
             g.beforeImage = {'!', 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
         }},
        {"bytes after the trailer", [](GifParts& g) { g.afterTrailer = {0}; }},
        {"no colour table", [](GifParts& g) { g.globalTable.clear(); }},
        {"minimum code size 1", [](GifParts& g) { g.lzw[0] = 1; }},
        {"minimum code size 10", [](GifParts& g) { g.lzw[0] = 10; }},
        {"a sub-block past the end", [](GifParts& g) { g.lzw.resize(g.lzw.size() - 2); }},
        {"an unknown block", [](GifParts& g) { g.afterImage = {'x'}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifParts g = p;
        c.patch(g);
        EXPECT_FALSE(ReadGif(BuildGif(g)).probed);
    }
    std::vector<u8> f = BuildGif(p);
    f[4] = '8';
    EXPECT_FALSE(ReadGif(f).probed);
}

// A test encoder that never clears: once the table is full, codes stay 12 bits wide.
std::vector<u8> LzwWithoutClear(const std::vector<u8>& indices, u32 minimum) {
    std::vector<u8> out = {u8(minimum)};
    std::vector<u8> bytes;
    u64 acc = 0;
    u32 bits = 0;
    u32 size = minimum + 1;
    auto code = [&](u32 c) {
        acc |= u64(c) << bits;
        bits += size;
        while (bits >= 8) {
            bytes.push_back(u8(acc));
            acc >>= 8;
            bits -= 8;
        }
    };
    const u32 clear = 1u << minimum;
    u32 next = clear + 2, limit = 1u << size;
    std::map<std::pair<u32, u8>, u32> table;
    code(clear);
    u32 p = indices[0];
    for (size_t i = 1; i < indices.size(); ++i) {
        const auto it = table.find({p, indices[i]});
        if (it != table.end()) {
            p = it->second;
            continue;
        }
        code(p);
        if (next < 4096) {
            table[{p, indices[i]}] = next++;
            if (next > limit && size < 12) {
                ++size;
                limit <<= 1;
            }
        }
        p = indices[i];
    }
    code(p);
    code(clear + 1);
    if (bits)
        bytes.push_back(u8(acc));
    for (size_t i = 0; i < bytes.size(); i += 255) {
        const size_t n = std::min<size_t>(255, bytes.size() - i);
        out.push_back(u8(n));
        out.insert(out.end(), bytes.begin() + long(i), bytes.begin() + long(i + n));
    }
    out.push_back(0);
    return out;
}

TEST(ImgGifTest, FullTableWithoutClearKeepsTwelveBitCodes) {
    const u32 w = 200, h = 120;
    std::vector<u8> indices(w * h);
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = u8(((i * 2654435761u) >> 26) & 15);
    GifParts p;
    p.width = w;
    p.height = h;
    p.globalTable = Table(16, 11);
    p.lzw = LzwWithoutClear(indices, 4);
    const GifDecoded d = ReadGif(BuildGif(p));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.level, Expand(indices, p.globalTable));
}

TEST(ImgGifTest, BrokenCodeStreamsEndWithBlackPixels) {
    GifParts p;
    p.width = 4;
    p.height = 1;
    p.globalTable = Table(4, 9);
    struct Case {
        const char* name;
        std::vector<u8> lzw;  // minimum code size 2: clear 4, end 5, 3-bit codes
    };
    // Codes packed least significant bit first, three bits each.
    auto pack = [](std::initializer_list<u32> codes) {
        u32 acc = 0, bits = 0;
        std::vector<u8> bytes;
        for (u32 c : codes) {
            acc |= c << bits;
            bits += 3;
            while (bits >= 8) {
                bytes.push_back(u8(acc));
                acc >>= 8;
                bits -= 8;
            }
        }
        if (bits)
            bytes.push_back(u8(acc));
        std::vector<u8> out = {2, u8(bytes.size())};
        out.insert(out.end(), bytes.begin(), bytes.end());
        out.push_back(0);
        return out;
    };
    const Case cases[] = {
        {"a code above the next free one", pack({4, 1, 7, 1, 1})},
        {"a table code right after a clear", pack({4, 6, 1, 1, 1})},
        {"the end code early", pack({4, 1, 5})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifParts g = p;
        g.lzw = c.lzw;
        const GifDecoded d = ReadGif(BuildGif(g));
        ASSERT_TRUE(d.probed);
        EXPECT_FALSE(d.ok);
        // Pixels after the break are black, never left as they were.
        EXPECT_EQ(std::vector<u8>(d.level.end() - 3, d.level.end()), (std::vector<u8>{0, 0, 0}));
    }
    // The KwKwK case: code 6 right after it is made stands for "1 1".
    GifParts g = p;
    g.lzw = pack({4, 1, 6, 1, 5});
    const GifDecoded d = ReadGif(BuildGif(g));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.level, Expand({1, 1, 1, 1}, p.globalTable));
}

}  // namespace
