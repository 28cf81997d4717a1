// Engine/Gr/Img/Testing/ImgCodecTesting.h
// Test support of the texture containers: a writer of ATEX files with the levels the real writer
// never makes (byte-coded levels, omitted terrain borders, hand-laid bit sections), a writer of
// DDS headers in every variation, and a driver that runs the decoding front end over a file in
// chunks and keeps the levels it produced.
#pragma once

#include "Core/Basics/ByteSwap.h"
#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/ImgCodec.h"

#include <cstring>
#include <string>
#include <vector>

namespace ImgTesting {

inline void PutLe32(std::vector<u8>& out, u32 v) {
    for (u32 i = 0; i < 4; ++i)
        out.push_back(u8(v >> (8 * i)));
}
inline void PutLe16(std::vector<u8>& out, u32 v) {
    out.push_back(u8(v));
    out.push_back(u8(v >> 8));
}

// MSB-first bit stream in little-endian u32 words, as ATEX bit sections are stored.
class CAtexBits {
public:
    void Put(u32 value, u32 bits) {
        for (u32 i = bits; i-- > 0;) {
            m_acc = m_acc << 1 | ((value >> i) & 1);
            if (++m_bits == 32)
                FlushWord();
        }
    }
    // Run codes: length 1, 2-17 or 18.
    void Run(u32 length) {
        if (length == 1)
            Put(1, 1);
        else if (length == 18)
            Put(1, 2);
        else
            Put(17 - length, 6);
    }
    std::vector<u8> Bytes() {
        if (m_bits) {
            m_acc <<= 32 - m_bits;
            FlushWord();
        }
        return m_bytes;
    }

private:
    void FlushWord() {
        PutLe32(m_bytes, m_acc);
        m_acc = 0;
        m_bits = 0;
    }
    std::vector<u8> m_bytes;
    u32 m_acc = 0, m_bits = 0;
};

// The byte stream of a byte-coded level: groups of four bytes, each stored last byte first.
class CAtexRleStream {
public:
    void Byte(u8 b) { m_bytes.push_back(b); }
    void Bytes(const u8* p, u32 n) { m_bytes.insert(m_bytes.end(), p, p + n); }
    // A common run (common index 0-3) or a literal run header; length 1-8 or a power of two 8-1024.
    static u8 Code(bool literal, u32 part, u32 common, u32 length) {
        u8 c = u8((literal ? 0x80 : 0) | (part << 6) | (common << 4));
        if (length <= 8)
            return u8(c | (length - 1));
        u32 shift = 0;
        while ((8u << shift) < length)
            ++shift;
        return u8(c | 8 | shift);
    }
    std::vector<u8> Stored() const {
        std::vector<u8> padded = m_bytes;
        while (padded.size() % 4)
            padded.push_back(0);
        for (size_t i = 0; i < padded.size(); i += 4) {
            std::swap(padded[i], padded[i + 3]);
            std::swap(padded[i + 1], padded[i + 2]);
        }
        return padded;
    }

private:
    std::vector<u8> m_bytes;
};

// An ATEX file laid out by hand.
class CAtexFileWriter {
public:
    CAtexFileWriter(u32 signature, u32 code, u32 width, u32 height, u32 platform = TARGET_PLATFORM_WIN32)
        : m_swap(platform == 4 || platform == 5) {
        Put32(signature);
        Put32(code);
        Put16(width);
        Put16(height);
    }
    // One level record: its header (bytes, or the true size when 0) and data.
    void Level(u32 flags, const std::vector<u8>& data, u32 bytes = 0) {
        Put32(bytes ? bytes : u32(8 + data.size()));
        Put32(flags);
        m_file.insert(m_file.end(), data.begin(), data.end());
    }
    void Raw(const std::vector<u8>& bytes) { m_file.insert(m_file.end(), bytes.begin(), bytes.end()); }
    const std::vector<u8>& File() const { return m_file; }

    // A DXT2/DXT3 level of 64 x 64 blocks with the border blocks omitted: parts A of the inner
    // blocks, then the first and second halves of their parts B.
    static std::vector<u8> TerrainLevelData(const u8* blocks) {
        std::vector<u8> a, b0, b1;
        for (u32 i = 0; i < 64 * 64; ++i) {
            const u32 x = i % 64, y = i / 64;
            if (((1u << (x & 31)) | (1u << (y & 31))) & TERRAIN_BORDERS)
                continue;
            const u8* p = blocks + 16 * i;
            a.insert(a.end(), p, p + 8);
            b0.insert(b0.end(), p + 8, p + 12);
            b1.insert(b1.end(), p + 12, p + 16);
        }
        a.insert(a.end(), b0.begin(), b0.end());
        a.insert(a.end(), b1.begin(), b1.end());
        return a;
    }

private:
    void Put32(u32 v) { PutLe32(m_file, m_swap ? ByteSwap32(v) : v); }
    void Put16(u32 v) { PutLe16(m_file, m_swap ? ByteSwap16(u16(v)) : v); }
    bool m_swap;
    std::vector<u8> m_file;
};

// A DDS header with every field settable; Bytes() gives the 128 header bytes.
struct CDdsHeader {
    u32 magic = 0x20534444;
    u32 size = 124;
    u32 flags = 0x1007;
    u32 height = 4, width = 4;
    u32 pitch = 0, depth = 0, mipCount = 0;
    u32 pfSize = 32, pfFlags = 0, fourCC = 0, bitCount = 0;
    u32 rMask = 0, gMask = 0, bMask = 0, aMask = 0;
    u32 caps = 0x1000, caps2 = 0;

    static CDdsHeader FourCc(u32 fourCC, u32 w, u32 h) {
        CDdsHeader d;
        d.width = w;
        d.height = h;
        d.pfFlags = 0x4;
        d.fourCC = fourCC;
        return d;
    }
    static CDdsHeader Masks(u32 pfFlags, u32 bits, u32 r, u32 g, u32 b, u32 a, u32 w = 4, u32 h = 4) {
        CDdsHeader d;
        d.width = w;
        d.height = h;
        d.pfFlags = pfFlags;
        d.bitCount = bits;
        d.rMask = r;
        d.gMask = g;
        d.bMask = b;
        d.aMask = a;
        return d;
    }
    std::vector<u8> Bytes(bool swap = false) const {
        std::vector<u8> out;
        const u32 words[32] = {magic, size, flags, height, width, pitch, depth, mipCount, 0, 0, 0, 0, 0, 0, 0, 0,
                               0, 0, 0, pfSize, pfFlags, fourCC, bitCount, rMask, gMask, bMask, aMask, caps,
                               caps2, 0, 0, 0};
        for (u32 w : words)
            PutLe32(out, swap ? ByteSwap32(w) : w);
        return out;
    }
};

// What a decode produced.
struct DecodeResult {
    std::vector<u32> results;  // every step's result, NEED_INPUT included
    u32 last = IMG_DECODE_NEED_INPUT;
    u32 format = GR_FORMATS;
    ImgDims dims{0, 0};
    u32 levels = 0, flags = 0, kind = 3, depth = 0;
    std::string error;
    u32 consumed = 0;
    // [face or slice][level] bytes (one face for 2D images).
    std::vector<std::vector<std::vector<u8>>> faces;
    u32 LevelResults() const {
        u32 n = 0;
        for (u32 r : results)
            n += r == IMG_DECODE_LEVEL;
        return n;
    }
    const std::vector<u8>& Level(u32 level, u32 face = 0) const { return faces.at(face).at(level); }
};

// Runs the front end over `file` handed over in pieces of `chunk` bytes (0: whole), allocating
// buffers as the 2D, cube and volume loaders do (levels as asked, or the full chain), and copies
// the levels out. `levels` is the decoder's level count going in. With maxImageBytes set, an
// image whose level 0 (all faces) is larger ends the run before anything is allocated.
inline DecodeResult Decode(const std::vector<u8>& file, u32 chunk = 0, u32 levels = 0,
                           u32 platform = TARGET_PLATFORM_WIN32, u32 fileSize = 0, u64 maxImageBytes = 0) {
    DecodeResult r;
    ImgDecoder d{};
    d.fileSize = fileSize ? fileSize : u32(file.size());
    d.platform = platform;
    ImgDecodeInit(&d);
    d.levels = levels;
    size_t offset = 0;
    void* image = nullptr;
    u32 allocLevels = 0;
    for (u32 steps = 0; steps < 1000000; ++steps) {
        if (d.inAvail == 0 && offset < file.size()) {
            const size_t n = chunk && file.size() - offset > chunk ? chunk : file.size() - offset;
            d.in = file.data() + offset;
            d.inAvail = u32(n);
            offset += n;
        }
        const u32 result = ImgDecodeStep(&d);
        r.results.push_back(result);
        r.last = result;
        if (result == IMG_DECODE_DONE || result == IMG_DECODE_ERROR)
            break;
        if (result == IMG_DECODE_HEADER && !image) {
            if (maxImageBytes) {
                const u64 faces = d.kind == 2 ? 6 : d.kind == 1 ? d.depth : 1;
                const u64 level0 = ImgCalcLevelBytes(d.format, d.dims, 0);
                if (level0 > maxImageBytes || faces > maxImageBytes || level0 * faces > maxImageBytes)
                    break;
            }
            allocLevels = d.levels ? d.levels : ImgCalcLevelCount(d.format, d.dims);
            if (d.kind == 2) {
                image = ImgMemAllocCube(d.format, d.dims, allocLevels);
            } else if (d.kind == 1) {
                const u32 dims3[3] = {d.dims.x, d.dims.y, d.depth};
                image = ImgMemAllocSlicesBpp(ImgFmtGetBitsPerPixel(d.format), ImgFmtGetBlockDims(d.format), dims3,
                                             allocLevels);
            } else {
                image = ImgMemAllocEx(d.format, d.dims, allocLevels, false, true);
            }
            d.out = static_cast<u8**>(image);
        }
        if (result == IMG_DECODE_NEED_INPUT && offset >= file.size() && d.inAvail == 0)
            break;
    }
    r.format = d.format;
    r.dims = d.dims;
    r.levels = d.levels;
    r.flags = d.flags;
    r.kind = d.kind;
    r.depth = d.depth;
    r.error = d.error ? d.error : "";
    r.consumed = d.consumed;
    if (image) {
        const u32 faces = d.kind == 2 ? 6 : d.kind == 1 ? d.depth : 1;
        const u32 kept = d.levels < allocLevels ? d.levels : allocLevels;
        for (u32 f = 0; f < faces; ++f) {
            u8** table = d.kind == 0 ? static_cast<u8**>(image) : reinterpret_cast<u8**>(static_cast<u8**>(image)[f]);
            std::vector<std::vector<u8>> levelBytes;
            for (u32 l = 0; l < kept; ++l) {
                const u64 n = ImgCalcLevelBytes(d.format, d.dims, l);
                levelBytes.emplace_back(table[l], table[l] + n);
            }
            r.faces.push_back(std::move(levelBytes));
        }
    }
    ImgDecodeRelease(&d);
    ImgMemFree(image);
    return r;
}

}  // namespace ImgTesting
