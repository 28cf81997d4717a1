// Engine/Gr/Img/ImgJpeg.cpp
// Sequential Huffman JPEG decoding into whole component planes, then upsampling and colour
// conversion row by row. Reads past the end of the data yield zero bytes.
#include "Engine/Gr/Img/ImgJpeg.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Log.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr u8 kZigzag[64 + 15] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

struct Huffman {
    u8 fast[512];
    u8 values[256];
    u8 sizes[257];
    u16 codes[256];
    u32 maxCode[18];
    i32 delta[17];
    u32 count;
    bool present;
};

struct Component {
    u32 id, h, v, tq, td, ta;
    i32 dc;
    u32 planeW, planeH, stride;
    u8* plane;
    std::unique_ptr<u8[]> owner;
};

struct Jpeg {
    const u8* pos;
    const u8* end;
    u32 width, height, components;
    Component comp[3];
    u32 hMax, vMax, mcuW, mcuH, mcusX, mcusY;
    u8 quant[4][64];
    Huffman dcTables[4], acTables[4];
    u32 codeBuffer, codeBits;
    u8 marker;  // 0xFF when none
    bool noMore;
    u32 restartInterval, todo;
    u32 scanCount;
    u32 order[4];

    u8 Byte() { return pos < end ? *pos++ : 0; }
    u32 U16() {
        const u32 hi = Byte();
        return hi << 8 | Byte();
    }
    bool AtEnd() const { return pos >= end; }
};

bool BuildHuffman(Huffman* h, const u8 counts[16]) {
    u32 k = 0;
    for (u32 i = 0; i < 16; ++i)
        for (u32 j = 0; j < counts[i]; ++j) {
            if (k >= 256)
                return false;
            h->sizes[k++] = u8(i + 1);
        }
    h->sizes[k] = 0;
    h->count = k;
    u32 code = 0;
    k = 0;
    for (u32 j = 1; j <= 16; ++j) {
        h->delta[j] = i32(k) - i32(code);
        while (h->sizes[k] == j)
            h->codes[k++] = u16(code++);
        if (code > (1u << j))
            return false;
        h->maxCode[j] = code << (16 - j);
        code <<= 1;
    }
    h->maxCode[17] = 0xFFFFFFFFu;
    std::memset(h->fast, 255, sizeof(h->fast));
    for (u32 i = 0; i < k; ++i) {
        const u32 s = h->sizes[i];
        if (s <= 9) {
            const u32 c = u32(h->codes[i]) << (9 - s);
            for (u32 j = 0; j < (1u << (9 - s)); ++j)
                h->fast[c + j] = u8(i);
        }
    }
    return true;
}

// Fills the bit buffer past 24 bits; a marker stops the data and zero bits follow.
void Refill(Jpeg* j) {
    while (j->codeBits <= 24) {
        u32 b = 0;
        if (!j->noMore) {
            b = j->Byte();
            if (b == 0xFF) {
                u32 c = j->Byte();
                while (c == 0xFF && !j->AtEnd())
                    c = j->Byte();
                if (c != 0) {
                    j->marker = u8(c);
                    j->noMore = true;
                    b = 0;
                }
            }
        }
        j->codeBuffer |= b << (24 - j->codeBits);
        j->codeBits += 8;
    }
}

// The next symbol, or -1 when no code matches.
i32 DecodeSymbol(Jpeg* j, const Huffman* h) {
    if (j->codeBits < 16)
        Refill(j);
    const u32 k = h->fast[j->codeBuffer >> 23];
    if (k < 255) {
        const u32 s = h->sizes[k];
        j->codeBuffer <<= s;
        j->codeBits -= s;
        return h->values[k];
    }
    const u32 temp = j->codeBuffer >> 16;
    u32 len = 10;
    while (temp >= h->maxCode[len])
        ++len;
    if (len == 17)
        return -1;
    const i32 c = i32((j->codeBuffer >> (32 - len)) & ((1u << len) - 1)) + h->delta[len];
    if (c < 0 || u32(c) >= h->count)
        return -1;
    j->codeBuffer <<= len;
    j->codeBits -= len;
    return h->values[c];
}

i32 Receive(Jpeg* j, u32 n) {
    if (n == 0)
        return 0;
    if (j->codeBits < n)
        Refill(j);
    const u32 v = j->codeBuffer >> (32 - n);
    j->codeBuffer <<= n;
    j->codeBits -= n;
    return v < (1u << (n - 1)) ? i32(v) - i32(1u << n) + 1 : i32(v);
}

inline u8 Clamp(i32 x) {
    return x < 0 ? 0 : x > 255 ? 255 : u8(x);
}
inline i32 Bound(i32 x) {
    return x < -32767 ? -32767 : x > 32767 ? 32767 : x;
}

// The LLM factorisation in 12-bit fixed point.
#define IDCT_1D(s0, s1, s2, s3, s4, s5, s6, s7)                           \
    i32 t0, t1, t2, t3, p1, p2, p3, p4, p5, x0, x1, x2, x3;                \
    p2 = s2;                                                               \
    p3 = s6;                                                               \
    p1 = (p2 + p3) * 2217;                                                 \
    t2 = p1 + p3 * -7567;                                                  \
    t3 = p1 + p2 * 3135;                                                   \
    p2 = s0;                                                               \
    p3 = s4;                                                               \
    t0 = (p2 + p3) * 4096;                                                 \
    t1 = (p2 - p3) * 4096;                                                 \
    x0 = t0 + t3;                                                          \
    x3 = t0 - t3;                                                          \
    x1 = t1 + t2;                                                          \
    x2 = t1 - t2;                                                          \
    t0 = s7;                                                               \
    t1 = s5;                                                               \
    t2 = s3;                                                               \
    t3 = s1;                                                               \
    p3 = t0 + t2;                                                          \
    p4 = t1 + t3;                                                          \
    p1 = t0 + t3;                                                          \
    p2 = t1 + t2;                                                          \
    p5 = (p3 + p4) * 4816;                                                 \
    t0 = t0 * 1223;                                                        \
    t1 = t1 * 8410;                                                        \
    t2 = t2 * 12586;                                                       \
    t3 = t3 * 6149;                                                        \
    p1 = p5 + p1 * -3685;                                                  \
    p2 = p5 + p2 * -10497;                                                 \
    p3 = p3 * -8034;                                                       \
    p4 = p4 * -1597;                                                       \
    t3 += p1 + p4;                                                         \
    t2 += p2 + p3;                                                         \
    t1 += p2 + p4;                                                         \
    t0 += p1 + p3;

void Idct(u8* out, u32 stride, const i32 data[64]) {
    i32 v[64];
    for (u32 i = 0; i < 8; ++i) {
        const i32* d = data + i;
        i32* o = v + i;
        if (d[8] == 0 && d[16] == 0 && d[24] == 0 && d[32] == 0 && d[40] == 0 && d[48] == 0 &&
            d[56] == 0) {
            const i32 dc = d[0] * 4;
            for (u32 r = 0; r < 8; ++r)
                o[r * 8] = dc;
        } else {
            IDCT_1D(d[0], d[8], d[16], d[24], d[32], d[40], d[48], d[56])
            x0 += 512;
            x1 += 512;
            x2 += 512;
            x3 += 512;
            o[0] = Bound((x0 + t3) >> 10);
            o[56] = Bound((x0 - t3) >> 10);
            o[8] = Bound((x1 + t2) >> 10);
            o[48] = Bound((x1 - t2) >> 10);
            o[16] = Bound((x2 + t1) >> 10);
            o[40] = Bound((x2 - t1) >> 10);
            o[24] = Bound((x3 + t0) >> 10);
            o[32] = Bound((x3 - t0) >> 10);
        }
    }
    for (u32 i = 0; i < 8; ++i) {
        const i32* r = v + i * 8;
        u8* o = out + u64(i) * stride;
        IDCT_1D(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7])
        const i32 bias = 65536 + (128 << 17);
        x0 += bias;
        x1 += bias;
        x2 += bias;
        x3 += bias;
        o[0] = Clamp((x0 + t3) >> 17);
        o[7] = Clamp((x0 - t3) >> 17);
        o[1] = Clamp((x1 + t2) >> 17);
        o[6] = Clamp((x1 - t2) >> 17);
        o[2] = Clamp((x2 + t1) >> 17);
        o[5] = Clamp((x2 - t1) >> 17);
        o[3] = Clamp((x3 + t0) >> 17);
        o[4] = Clamp((x3 - t0) >> 17);
    }
}
#undef IDCT_1D

bool DecodeBlock(Jpeg* j, Component* c, u8* out) {
    const Huffman* dcT = &j->dcTables[c->td];
    const Huffman* acT = &j->acTables[c->ta];
    if (!dcT->present || !acT->present)
        return false;
    const u8* q = j->quant[c->tq];
    i32 data[64] = {};
    const i32 t = DecodeSymbol(j, dcT);
    if (t < 0 || t > 16)
        return false;
    c->dc += Receive(j, u32(t));
    data[0] = Bound(c->dc * q[0]);
    u32 k = 1;
    while (k < 64) {
        const i32 rs = DecodeSymbol(j, acT);
        if (rs < 0)
            return false;
        const u32 s = u32(rs) & 15, r = u32(rs) >> 4;
        if (s == 0) {
            if (rs != 0xF0)
                break;
            k += 16;
        } else {
            k += r;
            const u32 zig = kZigzag[k < 64 + 14 ? k : 64 + 14];
            data[zig] = Bound(Receive(j, s) * q[zig]);
            ++k;
        }
    }
    Idct(out, c->stride, data);
    return true;
}

void ResetEntropy(Jpeg* j) {
    j->codeBuffer = 0;
    j->codeBits = 0;
    j->marker = 0xFF;
    j->noMore = false;
    for (Component& c : j->comp)
        c.dc = 0;
    j->todo = j->restartInterval ? j->restartInterval : 0x7FFFFFFF;
}

// After each MCU: false when the scan ends here.
bool CountRestart(Jpeg* j, bool* ended) {
    if (--j->todo > 0)
        return true;
    if (j->codeBits < 24)
        Refill(j);
    if (j->marker < 0xD0 || j->marker > 0xD7) {
        *ended = true;
        return true;
    }
    ResetEntropy(j);
    return true;
}

bool DecodeScan(Jpeg* j) {
    ResetEntropy(j);
    bool ended = false;
    if (j->scanCount == 1) {
        Component* c = &j->comp[j->order[0]];
        const u32 bw = (c->planeW + 7) / 8, bh = (c->planeH + 7) / 8;
        for (u32 y = 0; y < bh && !ended; ++y)
            for (u32 x = 0; x < bw && !ended; ++x) {
                if (!DecodeBlock(j, c, c->plane + u64(y) * 8 * c->stride + x * 8))
                    return false;
                CountRestart(j, &ended);
            }
        return true;
    }
    for (u32 my = 0; my < j->mcusY && !ended; ++my)
        for (u32 mx = 0; mx < j->mcusX && !ended; ++mx) {
            for (u32 s = 0; s < j->scanCount; ++s) {
                Component* c = &j->comp[j->order[s]];
                for (u32 by = 0; by < c->v; ++by)
                    for (u32 bx = 0; bx < c->h; ++bx) {
                        const u64 x = (u64(mx) * c->h + bx) * 8, y = (u64(my) * c->v + by) * 8;
                        if (!DecodeBlock(j, c, c->plane + y * c->stride + x))
                            return false;
                    }
            }
            CountRestart(j, &ended);
        }
    return true;
}

// The next marker code; 0 at the end of the data.
u32 NextMarker(Jpeg* j) {
    while (!j->AtEnd()) {
        if (j->Byte() != 0xFF)
            continue;
        u32 c = j->Byte();
        while (c == 0xFF && !j->AtEnd())
            c = j->Byte();
        if (c != 0xFF && c != 0)
            return c;
    }
    return 0;
}

bool HandleMarker(Jpeg* j, u32 m) {
    if (m == 0xC4) {
        i32 left = i32(j->U16()) - 2;
        while (left > 0) {
            const u32 tc = j->Byte();
            const u32 cls = tc >> 4, idx = tc & 15;
            if (cls > 1 || idx > 3)
                return false;
            u8 counts[16];
            u32 total = 0;
            for (u8& c : counts) {
                c = j->Byte();
                total += c;
            }
            // A table holds at most 256 symbols.
            if (total > 256)
                return false;
            Huffman* h = cls == 0 ? &j->dcTables[idx] : &j->acTables[idx];
            if (!BuildHuffman(h, counts))
                return false;
            for (u32 i = 0; i < total; ++i)
                h->values[i] = j->Byte();
            h->present = true;
            left -= i32(17 + total);
        }
        return left == 0;
    }
    if (m == 0xDB) {
        i32 left = i32(j->U16()) - 2;
        while (left > 0) {
            const u32 pq = j->Byte();
            if ((pq >> 4) != 0 || (pq & 15) > 3)
                return false;
            for (u32 i = 0; i < 64; ++i)
                j->quant[pq & 15][kZigzag[i]] = j->Byte();
            left -= 65;
        }
        return left == 0;
    }
    if (m == 0xDD) {
        if (j->U16() != 4)
            return false;
        j->restartInterval = j->U16();
        return true;
    }
    if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
        const u32 len = j->U16();
        if (len < 2)
            return false;
        const u32 skip = len - 2;
        j->pos = u64(j->end - j->pos) < skip ? j->end : j->pos + skip;
        return true;
    }
    return false;
}

// Markers up to and including the frame header.
bool ReadHeader(Jpeg* j) {
    if (j->Byte() != 0xFF || j->Byte() != 0xD8)
        return false;
    for (;;) {
        const u32 m = NextMarker(j);
        if (m == 0)
            return false;
        if (m == 0xC0 || m == 0xC1)
            break;
        if (!HandleMarker(j, m))
            return false;
    }
    const u32 len = j->U16();
    if (len < 11 || j->Byte() != 8)
        return false;
    j->height = j->U16();
    j->width = j->U16();
    j->components = j->Byte();
    if (j->width == 0 || j->height == 0 || (j->components != 1 && j->components != 3) ||
        len != 8 + 3 * j->components)
        return false;
    for (u32 i = 0; i < j->components; ++i) {
        Component& c = j->comp[i];
        c.id = j->Byte();
        const u32 hv = j->Byte();
        c.h = hv >> 4;
        c.v = hv & 15;
        c.tq = j->Byte();
        if ((c.id != i && c.id != i + 1) || c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.tq > 3)
            return false;
    }
    return true;
}

bool ReadScanHeader(Jpeg* j) {
    const u32 len = j->U16();
    const u32 ns = j->Byte();
    if (ns < 1 || ns > 4 || ns > j->components || len != 6 + 2 * ns)
        return false;
    j->scanCount = ns;
    for (u32 i = 0; i < ns; ++i) {
        const u32 id = j->Byte(), tables = j->Byte();
        u32 which = 0;
        while (which < j->components && j->comp[which].id != id)
            ++which;
        if (which == j->components || (tables >> 4) > 3 || (tables & 15) > 3)
            return false;
        j->comp[which].td = tables >> 4;
        j->comp[which].ta = tables & 15;
        j->order[i] = which;
    }
    const u32 ss = j->Byte();
    j->Byte();  // Se
    const u32 a = j->Byte();
    return ss == 0 && a == 0;
}

bool AllocatePlanes(Jpeg* j) {
    if ((0x40000000u / j->width) / j->components < j->height)
        return false;
    j->hMax = j->vMax = 1;
    for (u32 i = 0; i < j->components; ++i) {
        j->hMax = j->comp[i].h > j->hMax ? j->comp[i].h : j->hMax;
        j->vMax = j->comp[i].v > j->vMax ? j->comp[i].v : j->vMax;
    }
    j->mcuW = 8 * j->hMax;
    j->mcuH = 8 * j->vMax;
    j->mcusX = (j->width + j->mcuW - 1) / j->mcuW;
    j->mcusY = (j->height + j->mcuH - 1) / j->mcuH;
    for (u32 i = 0; i < j->components; ++i) {
        Component& c = j->comp[i];
        c.planeW = (j->width * c.h + j->hMax - 1) / j->hMax;
        c.planeH = (j->height * c.v + j->vMax - 1) / j->vMax;
        c.stride = j->mcusX * c.h * 8;
        const u64 bytes = u64(c.stride) * j->mcusY * c.v * 8;
        c.owner.reset(new (std::nothrow) u8[size_t(bytes) + 15]);
        if (!c.owner)
            return false;
        std::memset(c.owner.get(), 0, size_t(bytes) + 15);
        c.plane = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(c.owner.get()) + 15) & ~uintptr_t(15));
    }
    return true;
}

void Upsample(u8* out, const u8* near, const u8* far, u32 w, u32 hs, u32 vs) {
    if (hs == 1 && vs == 1) {
        std::memcpy(out, near, w);
    } else if (hs == 1 && vs == 2) {
        for (u32 i = 0; i < w; ++i)
            out[i] = u8((3 * near[i] + far[i] + 2) >> 2);
    } else if (hs == 2 && vs == 1) {
        if (w == 1) {
            out[0] = out[1] = near[0];
            return;
        }
        out[0] = near[0];
        out[1] = u8((3 * near[0] + near[1] + 2) >> 2);
        u32 i = 1;
        for (; i < w - 1; ++i) {
            const u32 n = 3 * near[i] + 2;
            // Left halves round with +1, right halves with +2, so the row keeps no bias.
            out[2 * i] = u8((n - 1 + near[i - 1]) >> 2);
            out[2 * i + 1] = u8((n + near[i + 1]) >> 2);
        }
        // The last pair centres on the last sample, as the rest of the row does.
        out[2 * i] = u8((3 * near[w - 1] + near[w - 2] + 1) >> 2);
        out[2 * i + 1] = near[w - 1];
    } else if (hs == 2 && vs == 2) {
        u32 t1 = 3 * near[0] + far[0];
        if (w == 1) {
            out[0] = out[1] = u8((t1 + 2) >> 2);
            return;
        }
        out[0] = u8((t1 + 2) >> 2);
        for (u32 i = 1; i < w; ++i) {
            const u32 t0 = t1;
            t1 = 3 * near[i] + far[i];
            out[2 * i - 1] = u8((3 * t0 + t1 + 8) >> 4);
            out[2 * i] = u8((3 * t1 + t0 + 8) >> 4);
        }
        out[2 * w - 1] = u8((t1 + 2) >> 2);
    } else {
        for (u32 i = 0; i < w; ++i)
            for (u32 k = 0; k < hs; ++k)
                out[i * hs + k] = near[i];
    }
}

void Output(Jpeg* j, u8* level) {
    const u32 n = j->components;
    const u32 rowLen = j->mcusX * j->mcuW + 8;
    std::unique_ptr<u8[]> rows(new u8[size_t(rowLen) * n]);
    struct Resample {
        const u8* line0;
        const u8* line1;
        u32 step, hs, vs, ypos;
    } rs[3];
    for (u32 i = 0; i < n; ++i) {
        const Component& c = j->comp[i];
        // The step starts half-way, so the first output row sits on plane row 0 and later rows
        // blend towards the nearer plane row.
        rs[i] = {c.plane, c.plane, (j->vMax / c.v) >> 1, j->hMax / c.h, j->vMax / c.v, 0};
    }
    for (u32 y = 0; y < j->height; ++y) {
        for (u32 i = 0; i < n; ++i) {
            Resample& r = rs[i];
            const Component& c = j->comp[i];
            const bool bottom = r.step >= (r.vs >> 1);
            Upsample(rows.get() + size_t(i) * rowLen, bottom ? r.line1 : r.line0, bottom ? r.line0 : r.line1,
                     c.planeW, r.hs, r.vs);
            if (++r.step >= r.vs) {
                r.step = 0;
                r.line0 = r.line1;
                if (++r.ypos < c.planeH)
                    r.line1 += c.stride;
            }
        }
        if (n == 1) {
            std::memcpy(level + u64(y) * j->width, rows.get(), j->width);
            continue;
        }
        const u8* yr = rows.get();
        const u8* cbr = yr + rowLen;
        const u8* crr = cbr + rowLen;
        u8* o = level + u64(y) * j->width * 4;
        for (u32 x = 0; x < j->width; ++x) {
            const i32 yy = i32(yr[x]) << 16, cb = i32(cbr[x]) - 128, cr = i32(crr[x]) - 128;
            o[x * 4 + 0] = Clamp((yy + 116130 * cb + 0x8000) >> 16);
            o[x * 4 + 1] = Clamp((yy - 22554 * cb - 46802 * cr + 0x8000) >> 16);
            o[x * 4 + 2] = Clamp((yy + 91881 * cr + 0x8000) >> 16);
            o[x * 4 + 3] = 255;
        }
    }
}

bool Decode(Jpeg* j, u8* level, ImgDims dims, u32 bpp) {
    if (!ReadHeader(j) || j->width != dims.x || j->height != dims.y || (j->components == 3) != (bpp == 4) ||
        !AllocatePlanes(j))
        return false;
    j->restartInterval = 0;
    u32 m = NextMarker(j);
    for (;;) {
        if (m == 0xD9)
            break;
        if (m == 0xDA) {
            if (!ReadScanHeader(j) || !DecodeScan(j))
                return false;
            m = j->marker != 0xFF ? j->marker : NextMarker(j);
            continue;
        }
        // A file that ends without its end marker keeps what was decoded.
        if (m == 0)
            break;
        if (!HandleMarker(j, m))
            return false;
        m = NextMarker(j);
    }
    Output(j, level);
    return true;
}

}  // namespace

bool ImgJpegGetInfo(const u8* data, u32 size, u32* format, ImgDims* dims, u32* levels) {
    if (!data)
        return false;
    auto j = std::make_unique<Jpeg>();
    j->pos = data;
    j->end = data + size;
    if (!ReadHeader(j.get()))
        return false;
    *format = j->components == 3 ? GR_FORMAT_XRGB_8888 : GR_FORMAT_L_8;
    *dims = ImgDims{j->width, j->height};
    *levels = 1;
    return true;
}

bool ImgJpegRead(const u8* data, u32 size, u32 format, ImgDims* dims, u32 levels, u32 platform,
                 u8** levelBits) {
    ASSERT(levels == 1);
    ASSERT(format == GR_FORMAT_XRGB_8888 || format == GR_FORMAT_L_8);
    ASSERT(platform == TARGET_PLATFORM_WIN32);
    ASSERT(levelBits && levelBits[0] && dims);
    const u32 bpp = format == GR_FORMAT_XRGB_8888 ? 4 : 1;
    u8* level = levelBits[0];
    auto j = std::make_unique<Jpeg>();
    j->pos = data;
    j->end = data + size;
    if (!Decode(j.get(), level, *dims, bpp)) {
        // Opaque black rather than whatever the heap held.
        for (u64 i = 0, n = u64(dims->x) * dims->y; i < n; ++i) {
            if (bpp == 4) {
                u8* p = level + i * 4;
                p[0] = p[1] = p[2] = 0;
                p[3] = 255;
            } else {
                level[i] = 0;
            }
        }
        LogWrite(LOG_ERROR, "Error decoding JPEG data!");
        return false;
    }
    return true;
}

void ImgJpegRegister() {
    ImgServiceSetReader(IMG_READER_JPEG, &ImgJpegGetInfo, &ImgJpegRead);
}
