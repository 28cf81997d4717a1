// Fuzz target: BXML2 images of up to 4 GiB whose declared counts are as large as the format
// allows, built from a few bytes. Most of the image is filler read from a small shared block
// mapped over and over, so it costs next to nothing: its first 32 KiB are zeros (empty short
// descriptors and references to the empty string, so that large counts have entries to read and
// write), the rest 0xFF, which reads as a long descriptor with four billion attributes and as a
// reference past the end, so that no count makes the reader build more than that zeroed stretch
// can describe. What loads must write an image that loads alike.
//
// Input: u32 string-table offset (taken below 1 MiB for a reversed image), u8 bytes after it,
// u8 signature ("bxm2", or reversed when odd), then the bytes placed at offset 10 (over the
// zeros). The string table past those bytes is zeros: short strings, so that the work goes to
// the counts.
#include "Core/Platform/Error.h"
#include "Services/XmlDoc/XmlDoc.h"

#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr u64 IMAGE_SPAN = 1ull << 32;
constexpr u64 BLOCK_BYTES = 1 << 20;
constexpr u64 ZERO_SPAN = 32 * 1024;
constexpr u32 INPUT_HEADER = 6;
constexpr u8 FILLER = 0xFF;

u8* s_image;
// Two blocks: the image's first (zeros, then filler) and every other one (filler).
int s_blocks = -1;

// Maps the filler again over the whole blocks of the image that [from, to) touches, dropping
// what a run wrote or read there; each block stays one mapping of its own.
void Refill(u64 from, u64 to) {
    for (u64 at = from - from % BLOCK_BYTES; at < to; at += BLOCK_BYTES) {
        if (mmap(s_image + at, BLOCK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED,
                 s_blocks, at ? off_t(BLOCK_BYTES) : 0) == MAP_FAILED)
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
    s_blocks = memfd_create("bxml2-filler", 0);
    if (s_blocks < 0 || ftruncate(s_blocks, off_t(2 * BLOCK_BYTES)) != 0)
        __builtin_trap();
    u8* blocks = static_cast<u8*>(
        mmap(nullptr, 2 * BLOCK_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, s_blocks, 0));
    if (blocks == MAP_FAILED)
        __builtin_trap();
    std::memset(blocks, FILLER, 2 * BLOCK_BYTES);
    std::memset(blocks, 0, ZERO_SPAN);
    munmap(blocks, 2 * BLOCK_BYTES);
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
    const bool reversed = data[5] & 1;
    // A reversed image is turned in place up to its string table: kept within a MiB, so that
    // the turning does not copy the filler page by page.
    const u32 table = reversed ? Le32(data) % BLOCK_BYTES : Le32(data);
    const u32 tail = data[4];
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
    // The string table, the image's last byte with it, is zeros.
    const u64 stringStart = table > filled ? table : filled;
    const u64 zeros = bytes - stringStart;
    std::memset(s_image + stringStart, 0, zeros);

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
    Refill(0, filled + 4096);
    Refill(bytes - zeros, bytes);
    return 0;
}
