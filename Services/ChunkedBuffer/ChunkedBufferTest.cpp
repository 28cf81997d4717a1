// Services/ChunkedBuffer/ChunkedBufferTest.cpp
// Every operation is checked against a std::vector<u8> model, for chunk sizes that put chunk
// boundaries at every position and for buffers with and without caller memory for the first
// chunk (guarded by sentinel bytes).
#include "Services/ChunkedBuffer/ChunkedBuffer.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct Config {
    u32 chunkBytes;
    u32 firstBytes;  // 0: no first chunk at all
    bool inlineFirst;
};

std::string ConfigName(const ::testing::TestParamInfo<Config>& info) {
    const Config& c = info.param;
    return "Chunk" + std::to_string(c.chunkBytes) + "_First" + std::to_string(c.firstBytes) +
           (c.inlineFirst ? "Inline" : "Heap");
}

constexpr u32 GUARD = 16;
constexpr u8 SENTINEL = 0xA5;

// A buffer, its model and the caller memory of its first chunk.
class Harness {
public:
    explicit Harness(const Config& config) : m_config(config) {
        m_memory.assign(GUARD + config.firstBytes + GUARD, SENTINEL);
        void* first = config.inlineFirst ? m_memory.data() + GUARD : nullptr;
        m_buffer = std::make_unique<CChunkedBuffer>(config.firstBytes, first, config.chunkBytes);
    }

    CChunkedBuffer& Buffer() { return *m_buffer; }
    std::vector<u8>& Model() { return m_model; }
    const u8* InlineBegin() const { return m_memory.data() + GUARD; }

    // n bytes of a running pattern, written in a mix of ways; every seventh byte or so the
    // next one starts a fresh chunk, so chunks are left partly filled.
    void Fill(u32 n, bool withNewChunks = true) {
        for (u32 i = 0; i < n;) {
            if (withNewChunks && i % 7 == 3)
                m_buffer->NewChunk();
            const u32 step = std::min<u32>(1 + i % 3, n - i);
            u8 bytes[3];
            for (u32 k = 0; k < step; ++k)
                bytes[k] = Next();
            if (step == 1)
                m_buffer->PutByte(bytes[0]);
            else
                m_buffer->Write(bytes, step);
            m_model.insert(m_model.end(), bytes, bytes + step);
            i += step;
        }
    }

    u8 Next() { return u8(0x30 + (m_counter++ * 37) % 200); }

    // The buffer holds exactly the model, through CopyOut and through its pieces.
    ::testing::AssertionResult Matches() {
        if (!m_buffer->CheckIntegrity())
            return ::testing::AssertionFailure() << "integrity";
        if (m_buffer->Bytes() != m_model.size() || m_buffer->m_bytes != m_model.size())
            return ::testing::AssertionFailure()
                   << "bytes " << m_buffer->Bytes() << " model " << m_model.size();
        std::vector<u8> out(m_model.size() + 4, 0xEE);
        const u32 copied = m_buffer->CopyOut(0, out.data(), u32(out.size()));
        if (copied != m_model.size() || !std::equal(m_model.begin(), m_model.end(), out.begin()))
            return ::testing::AssertionFailure() << "CopyOut differs";
        u32 count = 0;
        const ChunkedBufferPiece* pieces =
            m_buffer->GetChunkRanges(&count, 0, u32(m_model.size()));
        std::vector<u8> joined;
        for (u32 i = 0; i < count; ++i) {
            if (!pieces[i].length)
                return ::testing::AssertionFailure() << "empty piece";
            joined.insert(joined.end(), pieces[i].data, pieces[i].data + pieces[i].length);
        }
        if (joined != m_model)
            return ::testing::AssertionFailure() << "pieces differ";
        if (m_buffer->Capacity() < m_buffer->Bytes())
            return ::testing::AssertionFailure() << "capacity below bytes";
        for (u32 i = 0; i < GUARD; ++i) {
            if (m_memory[i] != SENTINEL || m_memory[m_memory.size() - 1 - i] != SENTINEL)
                return ::testing::AssertionFailure() << "sentinel overwritten";
        }
        return ::testing::AssertionSuccess();
    }

    // Appends after an edit still land at the end.
    ::testing::AssertionResult MatchesAfterMoreWrites() {
        auto before = Matches();
        if (!before)
            return before;
        Fill(11);
        return Matches();
    }

private:
    Config m_config;
    std::vector<u8> m_memory;
    std::unique_ptr<CChunkedBuffer> m_buffer;
    std::vector<u8> m_model;
    u32 m_counter = 0;
};

class ChunkedBufferTest : public ::testing::TestWithParam<Config> {};

// Enough bytes for several chunks of every size in the table, few enough for every offset and
// length to be tried.
constexpr u32 N = 23;

TEST_P(ChunkedBufferTest, AppendingOperationsMatchTheModel) {
    Harness h(GetParam());
    CChunkedBuffer& b = h.Buffer();
    EXPECT_TRUE(h.Matches());
    h.Fill(N);
    ASSERT_TRUE(h.Matches());

    b.Write("abc\0def", CHUNKED_BUFFER_TERMINATED);  // up to the zero byte
    b.WriteString("xyz");
    b.Write("", 0);
    for (char c : std::string("abcxyz"))
        h.Model().push_back(u8(c));
    EXPECT_TRUE(h.Matches());

    for (u32 multiple : {1u, 2u, 4u, 7u, 16u, 100u}) {
        b.PutByte(0x11);
        h.Model().push_back(0x11);
        b.Align(multiple);
        while (h.Model().size() % multiple)
            h.Model().push_back(0);
        EXPECT_TRUE(h.Matches()) << multiple;
        EXPECT_EQ(b.Bytes() % multiple, 0u);
    }

    // A fresh chunk for what follows: its whole room shows in the capacity.
    b.NewChunk();
    EXPECT_EQ(b.Capacity(), b.Bytes() + GetParam().chunkBytes);
    b.NewChunk();  // the last chunk is still empty: nothing more
    EXPECT_EQ(b.Capacity(), b.Bytes() + GetParam().chunkBytes);
    EXPECT_TRUE(h.Matches());

    // Appending never moves what was written.
    const u32 at = b.Bytes();
    b.PutByte('p');
    h.Model().push_back('p');
    const u8* p = b.GetRange(at, 1);
    for (u32 i = 0; i < 5000; ++i)
        b.PutByte(u8(i));
    for (u32 i = 0; i < 5000; ++i)
        h.Model().push_back(u8(i));
    EXPECT_EQ(*p, 'p');
    EXPECT_TRUE(h.Matches());
}

TEST_P(ChunkedBufferTest, ReadingAtEveryOffsetAndLength) {
    Harness h(GetParam());
    h.Fill(N);
    CChunkedBuffer& b = h.Buffer();
    const std::vector<u8> model = h.Model();
    for (u32 offset = 0; offset <= N + 2; ++offset) {
        for (u32 length = 0; length <= N + 2 - offset; ++length) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length);
            const bool inside = offset + length <= N;
            std::vector<u8> slice;
            if (offset < N)
                slice.assign(model.begin() + offset, model.begin() + std::min(offset + length, N));

            // CopyOut clamps to what is present and leaves the rest alone.
            std::vector<u8> out(length + 2, 0xEE);
            EXPECT_EQ(b.CopyOut(offset, out.data(), length), slice.size());
            EXPECT_TRUE(std::equal(slice.begin(), slice.end(), out.begin()));
            EXPECT_EQ(out[slice.size()], 0xEE);

            // Compare: 0 when equal, -1 when short, the sign of the first difference otherwise.
            std::vector<u8> probe(length, 0);
            std::copy(slice.begin(), slice.end(), probe.begin());
            EXPECT_EQ(b.Compare(offset, probe.data(), length), inside ? 0 : -1);
            if (inside && length) {
                for (u32 k = 0; k < length; ++k) {
                    std::vector<u8> changed = probe;
                    changed[k] = u8(changed[k] + 1);
                    EXPECT_EQ(b.Compare(offset, changed.data(), length), -1);
                    changed[k] = u8(probe[k] - 1);
                    EXPECT_EQ(b.Compare(offset, changed.data(), length), 1);
                }
            }

            if (!inside)
                continue;
            u32 count = 99;
            const ChunkedBufferPiece* pieces = b.GetChunkRanges(&count, offset, length);
            std::vector<u8> joined;
            for (u32 i = 0; i < count; ++i) {
                EXPECT_NE(pieces[i].length, 0u);
                joined.insert(joined.end(), pieces[i].data, pieces[i].data + pieces[i].length);
            }
            EXPECT_EQ(joined, slice);
            if (!length) {
                EXPECT_EQ(count, 0u);
            }
            u32 aliasCount = 0;
            b.Pieces(&aliasCount, offset, length);
            EXPECT_EQ(aliasCount, count);
        }
    }
    EXPECT_TRUE(h.Matches());
}

TEST_P(ChunkedBufferTest, OverwriteEraseAndSetLengthAtEveryRange) {
    for (u32 offset = 0; offset <= N; ++offset) {
        for (u32 count = 0; count <= N - offset; ++count) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " count " << count);
            {
                Harness h(GetParam());
                h.Fill(N);
                std::vector<u8> data(count);
                for (u32 i = 0; i < count; ++i)
                    data[i] = u8(0xC0 + i);
                h.Buffer().Overwrite(offset, count, data.data());
                std::copy(data.begin(), data.end(), h.Model().begin() + offset);
                EXPECT_TRUE(h.MatchesAfterMoreWrites());
            }
            {
                Harness h(GetParam());
                h.Fill(N);
                h.Buffer().Erase(offset, count);
                h.Model().erase(h.Model().begin() + offset, h.Model().begin() + offset + count);
                EXPECT_TRUE(h.MatchesAfterMoreWrites());
            }
        }
        Harness h(GetParam());
        h.Fill(N);
        h.Buffer().SetLength(offset);
        h.Model().resize(offset);
        EXPECT_TRUE(h.MatchesAfterMoreWrites()) << "SetLength " << offset;
    }
}

TEST_P(ChunkedBufferTest, InsertAndReplaceAtEveryRange) {
    for (u32 offset = 0; offset <= N; ++offset) {
        for (u32 added : {1u, 2u, 5u, 9u, 40u}) {
            SCOPED_TRACE(testing::Message() << "insert at " << offset << " count " << added);
            Harness h(GetParam());
            h.Fill(N);
            std::vector<u8> data(added);
            for (u32 i = 0; i < added; ++i)
                data[i] = u8(0x80 + i);
            h.Buffer().Insert(offset, data.data(), added);
            h.Model().insert(h.Model().begin() + offset, data.begin(), data.end());
            EXPECT_TRUE(h.MatchesAfterMoreWrites());
            // A second insertion at the same place meets the chunk the first one made.
            h.Buffer().Insert(offset, data.data(), 1);
            h.Model().insert(h.Model().begin() + offset, data[0]);
            EXPECT_TRUE(h.Matches());
        }
        for (u32 count = 0; count <= N - offset; ++count) {
            for (u32 newCount : {0u, 1u, count, count + 3}) {
                SCOPED_TRACE(testing::Message() << "replace at " << offset << " " << count
                                                << " by " << newCount);
                Harness h(GetParam());
                h.Fill(N);
                std::vector<u8> data(newCount + 1);
                for (u32 i = 0; i < newCount; ++i)
                    data[i] = u8(0xD0 + i);
                h.Buffer().Replace(offset, count, data.data(), newCount);
                h.Model().erase(h.Model().begin() + offset, h.Model().begin() + offset + count);
                h.Model().insert(h.Model().begin() + offset, data.begin(),
                                 data.begin() + newCount);
                EXPECT_TRUE(h.MatchesAfterMoreWrites());
            }
        }
    }
}

TEST_P(ChunkedBufferTest, GetRangeJoinsAnySpanIntoOnePiece) {
    for (u32 offset = 0; offset <= N; ++offset) {
        for (u32 length = 0; length <= N - offset; ++length) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length);
            Harness h(GetParam());
            h.Fill(N);
            const u8* range = h.Buffer().GetRange(offset, length);
            if (length) {
                ASSERT_NE(range, nullptr);
                EXPECT_TRUE(std::equal(h.Model().begin() + offset,
                                       h.Model().begin() + offset + length, range));
                u32 count = 0;
                const ChunkedBufferPiece* pieces =
                    h.Buffer().GetChunkRanges(&count, offset, length);
                ASSERT_EQ(count, 1u);
                EXPECT_EQ(pieces[0].data, range);
            }
            EXPECT_TRUE(h.MatchesAfterMoreWrites());
        }
    }
}

TEST_P(ChunkedBufferTest, CopyWithinAndAppendRangeAtEveryRange) {
    for (u32 offset = 0; offset <= N + 1; ++offset) {
        for (u32 length = 0; length <= N + 3 - std::min(offset, N); ++length) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length);
            {
                // Clamped to the bytes written; nothing at or past the end.
                Harness h(GetParam());
                h.Fill(N);
                h.Buffer().CopyWithin(offset, length);
                if (offset < N) {
                    const u32 n = std::min(length, N - offset);
                    std::vector<u8> copy(h.Model().begin() + offset,
                                         h.Model().begin() + offset + n);
                    h.Model().insert(h.Model().end(), copy.begin(), copy.end());
                }
                EXPECT_TRUE(h.MatchesAfterMoreWrites());
            }
            if (offset + length > N)
                continue;
            {
                Harness from(GetParam());
                Harness to(GetParam());
                from.Fill(N);
                to.Fill(5);
                from.Buffer().AppendRangeTo(&to.Buffer(), offset, length);
                to.Model().insert(to.Model().end(), from.Model().begin() + offset,
                                  from.Model().begin() + offset + length);
                EXPECT_TRUE(to.MatchesAfterMoreWrites());
                EXPECT_TRUE(from.Matches());
                // The same onto itself.
                from.Buffer().AppendSpanTo(&from.Buffer(), offset, length);
                std::vector<u8> copy(from.Model().begin() + offset,
                                     from.Model().begin() + offset + length);
                from.Model().insert(from.Model().end(), copy.begin(), copy.end());
                EXPECT_TRUE(from.MatchesAfterMoreWrites());
            }
        }
    }
}

TEST_P(ChunkedBufferTest, AppendBufferFlattenAndReset) {
    const Config config = GetParam();
    for (u32 n = 0; n <= N; ++n) {
        SCOPED_TRACE(testing::Message() << "bytes " << n);
        Harness h(config);
        Harness other(config);
        h.Fill(n);
        other.Fill(N - n + 2);
        h.Buffer().AppendBuffer(other.Buffer());
        h.Model().insert(h.Model().end(), other.Model().begin(), other.Model().end());
        EXPECT_TRUE(h.Matches());
        h.Buffer().AppendBuffer(h.Buffer());  // doubles
        std::vector<u8> twice = h.Model();
        h.Model().insert(h.Model().end(), twice.begin(), twice.end());
        EXPECT_TRUE(h.Matches());

        Harness f(config);
        f.Fill(n);
        const u8* flat = f.Buffer().Flatten();
        if (n) {
            ASSERT_NE(flat, nullptr);
            EXPECT_TRUE(std::equal(f.Model().begin(), f.Model().end(), flat));
            u32 count = 0;
            f.Buffer().GetChunkRanges(&count, 0, n);
            EXPECT_EQ(count, 1u);
            // Bytes that fit the first chunk are joined there, in the caller's memory.
            if (config.inlineFirst && n <= config.firstBytes) {
                EXPECT_EQ(flat, f.InlineBegin());
            }
        }
        EXPECT_TRUE(f.MatchesAfterMoreWrites());

        // Reset keeps only the first chunk.
        f.Buffer().Reset();
        f.Model().clear();
        EXPECT_EQ(f.Buffer().Bytes(), 0u);
        EXPECT_EQ(f.Buffer().Capacity(), config.firstBytes);
        EXPECT_TRUE(f.MatchesAfterMoreWrites());
        f.Buffer().Clear();
        f.Model().clear();
        EXPECT_TRUE(f.Matches());
    }
}

// A long random mix of every operation against the model.
TEST_P(ChunkedBufferTest, RandomOperationsMatchTheModel) {
    Harness h(GetParam());
    CChunkedBuffer& b = h.Buffer();
    std::vector<u8>& m = h.Model();
    std::mt19937 rng(12345 + GetParam().chunkBytes);
    auto pick = [&](u32 limit) { return u32(rng() % (limit + 1)); };
    std::vector<u8> data(64);
    for (u32 step = 0; step < 3000; ++step) {
        for (u8& d : data)
            d = u8(rng());
        const u32 size = u32(m.size());
        const u32 offset = pick(size);
        const u32 count = pick(std::min(size - offset, 40u));
        const u32 n = pick(40);
        switch (rng() % 12) {
        case 0:
            b.Write(data.data(), n);
            m.insert(m.end(), data.begin(), data.begin() + n);
            break;
        case 1:
            b.PutByte(data[0]);
            m.push_back(data[0]);
            break;
        case 2:
            b.NewChunk();
            break;
        case 3:
            b.Insert(offset, data.data(), n);
            m.insert(m.begin() + offset, data.begin(), data.begin() + n);
            break;
        case 4:
            b.Erase(offset, count);
            m.erase(m.begin() + offset, m.begin() + offset + count);
            break;
        case 5:
            b.Replace(offset, count, data.data(), n);
            m.erase(m.begin() + offset, m.begin() + offset + count);
            m.insert(m.begin() + offset, data.begin(), data.begin() + n);
            break;
        case 6:
            b.Overwrite(offset, count, data.data());
            std::copy(data.begin(), data.begin() + count, m.begin() + offset);
            break;
        case 7: {
            b.CopyWithin(offset, count);
            std::vector<u8> copy(m.begin() + offset, m.begin() + offset + count);
            m.insert(m.end(), copy.begin(), copy.end());
            break;
        }
        case 8: {
            const u8* range = b.GetRange(offset, count);
            if (count) {
                EXPECT_TRUE(std::equal(m.begin() + offset, m.begin() + offset + count, range));
            }
            break;
        }
        case 9:
            if (rng() % 8 == 0) {
                b.SetLength(offset);
                m.resize(offset);
            }
            break;
        case 10:
            if (rng() % 16 == 0) {
                const u8* flat = b.Flatten();
                if (size) {
                    EXPECT_TRUE(std::equal(m.begin(), m.end(), flat));
                }
            }
            break;
        case 11: {
            const u32 multiple = 1 + rng() % 8;
            b.Align(multiple);
            while (m.size() % multiple)
                m.push_back(0);
            break;
        }
        }
        ASSERT_TRUE(h.Matches()) << "step " << step;
        if (m.size() > 3000) {
            b.Reset();
            m.clear();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChunkedBufferTest,
                         ::testing::Values(Config{1, 0, false}, Config{2, 0, false},
                                           Config{3, 0, false}, Config{7, 0, false},
                                           Config{4000, 0, false}, Config{1, 5, true},
                                           Config{2, 5, true}, Config{3, 5, true},
                                           Config{7, 5, true}, Config{4000, 5, true},
                                           Config{3, 4, false}),
                         ConfigName);

TEST(ChunkedBuffer, ChunkSizeZeroMeansTheLargerOfTheFirstChunkAnd4000) {
    struct Case {
        u32 firstBytes;
        u32 expectedChunk;
    } cases[] = {{0, 4000}, {100, 4000}, {4000, 4000}, {5000, 5000}};
    for (const Case& c : cases) {
        CChunkedBuffer b(c.firstBytes, nullptr, 0);
        EXPECT_EQ(b.Capacity(), c.firstBytes);
        std::vector<u8> bytes(c.firstBytes + 1, 7);
        b.Write(bytes.data(), u32(bytes.size()));
        EXPECT_EQ(b.Capacity(), c.firstBytes + c.expectedChunk) << c.firstBytes;
    }
}

TEST(ChunkedBuffer, CreateInPlaceUsesTheCallerMemoryForObjectAndFirstChunk) {
    alignas(16) u8 memory[512 + 16];
    for (u32 misalign = 0; misalign < 8; ++misalign) {
        SCOPED_TRACE(misalign);
        u8* start = memory + misalign;
        std::memset(memory, SENTINEL, sizeof(memory));
        CChunkedBuffer* b = ChunkedBufferCreateInPlace(512, start, 7);
        ASSERT_NE(b, nullptr);
        const u8* object = reinterpret_cast<const u8*>(b);
        EXPECT_GE(object, start);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(object) % alignof(CChunkedBuffer), 0u);
        const u32 first = b->Capacity();
        EXPECT_EQ(object + sizeof(CChunkedBuffer) + first, start + 512);

        std::vector<u8> model;
        for (u32 i = 0; i < first + 50; ++i) {
            b->PutByte(u8(i));
            model.push_back(u8(i));
        }
        EXPECT_EQ(b->Capacity(), first + 7 * 8);  // 50 bytes spill into 7-byte chunks
        std::vector<u8> out(model.size());
        EXPECT_EQ(b->CopyOut(0, out.data(), u32(out.size())), model.size());
        EXPECT_EQ(out, model);
        b->SetLength(first - 3);
        const u8* flat = b->Flatten();
        EXPECT_EQ(flat, object + sizeof(CChunkedBuffer));
        b->~CChunkedBuffer();  // frees the spilled chunks
        for (u32 i = 512 + misalign; i < sizeof(memory); ++i)
            EXPECT_EQ(memory[i], SENTINEL);
    }

    // Memory that cannot hold the object gives no buffer; exactly enough gives one with an
    // empty first chunk, whose writes go to allocated chunks.
    EXPECT_EQ(ChunkedBufferCreateInPlace(sizeof(CChunkedBuffer) - 1, memory, 0), nullptr);
    EXPECT_EQ(ChunkedBufferCreateInPlace(sizeof(CChunkedBuffer), memory + 1, 0), nullptr);
    EXPECT_EQ(ChunkedBufferCreateInPlace(100, nullptr, 0), nullptr);
    CChunkedBuffer* b = ChunkedBufferCreateInPlace(sizeof(CChunkedBuffer), memory, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Capacity(), 0u);
    b->WriteString("spilled");
    EXPECT_EQ(b->Compare(0, "spilled", 7), 0);
    EXPECT_EQ(b->Capacity(), 4000u);
    b->~CChunkedBuffer();
}

TEST(ChunkedBuffer, RangesPastTheEndAssertAndWorkOnWhatExists) {
    CChunkedBuffer b(4, nullptr, 3);
    b.WriteString("0123456789");
    u8 data[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    EXPECT_ASSERT(b.Overwrite(8, 4, data), "offset + count <= m_bytes");
    EXPECT_EQ(b.Compare(0, "01234567", 8), 0);
    EXPECT_ASSERT(b.Erase(12, 1), "offset + count <= m_bytes");
    EXPECT_ASSERT(b.Insert(11, data, 1), "offset <= m_bytes");
    EXPECT_ASSERT(b.SetLength(11), "bytes <= m_bytes");
    EXPECT_ASSERT(b.Replace(9, 2, data, 1), "offset + count <= m_bytes");
    EXPECT_ASSERT(b.GetRange(5, 6), "offset + count <= m_bytes");
    u32 count = 0;
    EXPECT_ASSERT(b.GetChunkRanges(&count, 11, 0), "offset + count <= m_bytes");
    CChunkedBuffer other(0, nullptr, 0);
    EXPECT_ASSERT(b.AppendRangeTo(&other, 4, 7), "offset + count <= m_bytes");
    EXPECT_ASSERT(b.Align(0), "multiple");
    EXPECT_ASSERT(b.Write(nullptr, 3), "data");
    EXPECT_TRUE(b.CheckIntegrity());
    EXPECT_EQ(other.Bytes(), 0u);

    // With the assertion returning, each works on the part that exists.
    ::Testing::CAssertReturns returns;
    b.Overwrite(8, 4, data);
    EXPECT_EQ(b.Compare(0, "01234567ab", 10), 0);
    b.Erase(8, 5);
    EXPECT_EQ(b.Compare(0, "01234567", 8), 0);
    EXPECT_EQ(b.Bytes(), 8u);
    b.Insert(20, "xy", 2);
    EXPECT_EQ(b.Compare(0, "01234567xy", 10), 0);
    b.AppendRangeTo(&other, 4, 100);
    EXPECT_EQ(other.Compare(0, "4567xy", 6), 0);
    EXPECT_EQ(other.Bytes(), 6u);
    EXPECT_TRUE(b.CheckIntegrity());
    ::Testing::TakeReports();
}

}  // namespace
