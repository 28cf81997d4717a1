// Services/Packfile/Testing/PackFileTesting.h
// Test support of the pack files: the registry reset, and a writer of pack-file images byte by
// byte (independent of the pack file's own serialiser) that can also make them wrong on purpose.
// Test programs only.
#pragma once

#include "Core/Basics/Mem.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Services/Packfile/PackFile.h"

#include <memory>
#include <string>
#include <vector>

// Forgets every registered definition table.
void PackDefRegistryResetForTests();

namespace PackTest {

struct CRelease {
    void operator()(CPackFile* file) const {
        if (file)
            file->Release();
    }
};
using PackFilePtr = std::unique_ptr<CPackFile, CRelease>;

// A chunk of an image. Overrides make it inconsistent on purpose.
struct Chunk {
    u32 fourCC = 0;
    u32 version = 0;
    std::vector<u8> data;
    std::vector<u32> refs;
    u32 headerBytes = PACKFILE_CHUNK_HEADER_BYTES;  // bytes between the chunk start and the data
    i64 sizeDelta = 0;    // added to the stored "size of the rest"
    i64 dataDelta = 0;    // added to the stored data size
    i64 refCountDelta = 0;
    u32 trailing = 0;     // bytes after the reference table inside the chunk
};

class CImageWriter {
public:
    explicit CImageWriter(u32 fileType) : m_type(fileType) {}
    CImageWriter& Header(u16 signature2, u16 word4, u16 headerBytes) {
        m_word2 = signature2;
        m_word4 = word4;
        m_word6 = headerBytes;
        return *this;
    }
    CImageWriter& Add(const Chunk& chunk) {
        m_chunks.push_back(chunk);
        return *this;
    }
    // The chunk of a memory record packed by the reflection walkers.
    CImageWriter& Add(u32 fourCC, u32 version, const PackFieldDef* def, const void* root) {
        TArray<u8> data;
        TArray<u32> refs;
        PackRecordPack(def, root, &data, &refs);
        Chunk chunk;
        chunk.fourCC = fourCC;
        chunk.version = version;
        chunk.data.assign(data.Ptr(), data.Ptr() + data.Count());
        chunk.refs.assign(refs.Ptr(), refs.Ptr() + refs.Count());
        return Add(chunk);
    }

    std::vector<u8> Bytes() const {
        std::vector<u8> out;
        out.push_back('P');
        out.push_back('F');
        Put(&out, m_word2, 2);
        Put(&out, m_word4, 2);
        Put(&out, m_word6, 2);
        Put(&out, m_type, 4);
        for (const Chunk& c : m_chunks) {
            const u64 rest = c.headerBytes - 8 + c.data.size() + 4 + 4 * c.refs.size() + c.trailing;
            Put(&out, c.fourCC, 4);
            Put(&out, u64(i64(rest) + c.sizeDelta), 4);
            Put(&out, c.version, 2);
            Put(&out, c.headerBytes, 2);
            Put(&out, u64(i64(c.data.size()) + c.dataDelta), 4);
            for (u32 i = PACKFILE_CHUNK_HEADER_BYTES; i < c.headerBytes; ++i)
                out.push_back(0xEE);
            out.insert(out.end(), c.data.begin(), c.data.end());
            Put(&out, u64(i64(c.refs.size()) + c.refCountDelta), 4);
            for (u32 r : c.refs)
                Put(&out, r, 4);
            out.insert(out.end(), c.trailing, 0xDD);
        }
        return out;
    }

    // Offsets where each chunk ends in Bytes(): the lengths at which a cut image is whole.
    std::vector<u32> ChunkEnds() const {
        std::vector<u32> ends;
        u32 at = PACKFILE_HEADER_BYTES;
        ends.push_back(at);
        for (const Chunk& c : m_chunks) {
            at += u32(c.headerBytes + c.data.size() + 4 + 4 * c.refs.size() + c.trailing);
            ends.push_back(at);
        }
        return ends;
    }

private:
    static void Put(std::vector<u8>* out, u64 v, u32 bytes) {
        for (u32 i = 0; i < bytes; ++i)
            out->push_back(u8(v >> (8 * i)));
    }

    u32 m_type;
    u16 m_word2 = PACKFILE_VERSION;
    u16 m_word4 = 0;
    u16 m_word6 = PACKFILE_HEADER_BYTES;
    std::vector<Chunk> m_chunks;
};

// A MemAlloc copy of bytes, as a buffer handed over with PACKFILE_FLAG_OWN_BUFFER must be.
inline void* MemCopyOf(const std::vector<u8>& bytes) {
    void* p = MemAlloc(u32(bytes.size() ? bytes.size() : 1));
    if (!bytes.empty())
        MemCopy(p, bytes.data(), u32(bytes.size()));
    return p;
}

}  // namespace PackTest
