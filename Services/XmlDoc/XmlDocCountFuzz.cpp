// Fuzz target: BXML2 images of up to 4 GiB whose declared counts are as large as the format
// allows, built from a few bytes. Most of the image is filler read from one small shared block
// mapped over and over, so it costs next to nothing: the first 256 KiB after the input's bytes
// are zeros (empty short descriptors and references to the empty string, so that large counts
// have entries to read and write), the rest 0xFF, which reads as a long descriptor with four
// billion attributes and as a reference past the end, so that no count makes the reader build
// more than that zeroed stretch can describe. What loads must write an image that loads alike.
//
// Input: u32 string-table offset, u16 bytes after it, u8 signature ("bxm2", or reversed when
// odd), then the bytes placed at offset 10.
#include "Core/Platform/Error.h"
#include "Services/XmlDoc/XmlDoc.h"

#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr u64 IMAGE_SPAN = 1ull << 32;
constexpr u64 BLOCK_BYTES = 1 << 20;
constexpr u32 INPUT_HEADER = 7;
constexpr u8 FILLER = 0xFF;
constexpr u64 ZERO_SPAN = 256 * 1024;

u8* s_image;
int s_block = -1;

// Maps the filler block again over the whole blocks of the image that [from, to) touches,
// dropping what a run wrote or read there; each block stays one mapping of its own.
void Refill(u64 from, u64 to) {
    for (u64 at = from - from % BLOCK_BYTES; at < to; at += BLOCK_BYTES) {
        if (mmap(s_image + at, BLOCK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED,
                 s_block, 0) == MAP_FAILED)
            __builtin_trap();
    }
}

u32 Le32(const u8* p) {
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

}  // namespace

// Crashes go to libFuzzer, which keeps the input: the error core's signal handlers step aside.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    s_block = memfd_create("bxml2-filler", 0);
    if (s_block < 0 || ftruncate(s_block, off_t(BLOCK_BYTES)) != 0)
        __builtin_trap();
    u8* block = static_cast<u8*>(
        mmap(nullptr, BLOCK_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, s_block, 0));
    if (block == MAP_FAILED)
        __builtin_trap();
    std::memset(block, FILLER, BLOCK_BYTES);
    munmap(block, BLOCK_BYTES);
    void* span = mmap(nullptr, IMAGE_SPAN, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                      -1, 0);
    if (span == MAP_FAILED)
        __builtin_trap();
    s_image = static_cast<u8*>(span);
    Refill(0, IMAGE_SPAN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < INPUT_HEADER || size > 1 << 16)
        return 0;
    const u32 table = Le32(data);
    const u32 tail = u32(data[4] | data[5] << 8);
    const bool reversed = data[6] & 1;
    const u8* payload = data + INPUT_HEADER;
    const u32 payloadBytes = u32(size - INPUT_HEADER);
    const u64 filled = 10 + u64(payloadBytes);
    u64 bytes = u64(table) + 1 + tail;
    if (bytes < filled)
        bytes = filled;
    if (bytes >= IMAGE_SPAN)
        return 0;
    // Header, descriptors, the string table's last bytes (zeros, the last byte of all among them).
    const u8 head[10] = {'b', 'x', 'm', '2', 0, 0, u8(table), u8(table >> 8), u8(table >> 16),
                         u8(table >> 24)};
    std::memcpy(s_image, head, 10);
    if (reversed) {
        const u8 back[10] = {'2', 'm', 'x', 'b', 0, 0, head[9], head[8], head[7], head[6]};
        std::memcpy(s_image, back, 10);
    }
    std::memcpy(s_image + 10, payload, payloadBytes);
    const u64 zeroEnd = filled + ZERO_SPAN < bytes ? filled + ZERO_SPAN : bytes;
    std::memset(s_image + filled, 0, zeroEnd - filled);
    // The string table's last bytes are zeros, the image's last byte among them.
    const u64 zeros = bytes - table < 64 ? bytes - table : 64;
    std::memset(s_image + bytes - zeros, 0, zeros);

    CXmlNode* root = XmlDocumentLoad(u32(bytes), s_image);
    if (root) {
        // A loaded tree writes an image that loads the same tree again.
        TArray<u8> out;
        root->WriteBinary(&out);
        CXmlNode* back = XmlDocumentLoad(out.Count(), out.Ptr());
        if (!back || back->GetChildCount() != root->GetChildCount() ||
            back->GetAttributeCount() != root->GetAttributeCount())
            __builtin_trap();
        XmlDocumentFree(back);
        XmlDocumentFree(root);
    }
    // What this run wrote (a reversed image is also turned in place where it was walked).
    Refill(0, zeroEnd + 4096);
    Refill(bytes - zeros, bytes);
    return 0;
}
