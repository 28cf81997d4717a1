// Engine/Gr/Img/ImgDecode.cpp
// The decoding front end: type detection over the first four bytes, dispatch to the streaming
// decoders, and the buffered path that collects the whole file for the format readers.
#include "Engine/Gr/Img/Img.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"

#include <atomic>

namespace {

constexpr u32 DDS_SIGNATURE = 0x20534444;  // "DDS "

enum : u32 { BUF_READING = 0, BUF_HEADER = 1, BUF_DONE = 3, BUF_FAILED = 4 };

struct BufferedDetail {
    u8* buffer;
    u32 state;
    ImgReadFn read;
};

struct ReaderEntry {
    std::atomic<ImgProbeFn> probe{nullptr};
    std::atomic<ImgReadFn> read{nullptr};
};
ReaderEntry s_readers[IMG_READERS];
std::atomic<const ImgStreamDecoder*> s_atex{nullptr};
std::atomic<const ImgStreamDecoder*> s_dds{nullptr};

const ImgStreamDecoder* StreamDecoder(i32 fileType) {
    const ImgStreamDecoder* d = fileType == 0 ? s_atex.load() : s_dds.load();
    ASSERT_OR_STOP(d, fileType == 0 ? "ImgAtexDecoder" : "ImgDdsDecoder");
    return d;
}

void Take(ImgDecoder* d, u8* dest, u32 bytes) {
    MemCopy(dest, d->in, bytes);
    d->in += bytes;
    d->inAvail -= bytes;
    d->consumed += bytes;
}

u32 Fail(ImgDecoder* d, BufferedDetail* detail, const char* error) {
    detail->state = BUF_FAILED;
    d->error = error;
    return IMG_DECODE_ERROR;
}

u32 BufferedStep(ImgDecoder* d) {
    auto* detail = static_cast<BufferedDetail*>(d->detail);
    switch (detail->state) {
    case BUF_READING: {
        if (!detail->buffer) {
            // The size comes from archive records: an impossible one is a failed image, not an
            // ended process.
            if (d->fileSize >= MAX_ALLOC || !(detail->buffer = static_cast<u8*>(MemHeapAlloc(d->fileSize))))
                return Fail(d, detail, "Image file too large");
        }
        u32 p = 0;
        while (p < d->pendingCount && d->gathered < d->fileSize)
            detail->buffer[d->gathered++] = d->pending[p++];
        d->pendingCount = 0;
        const u32 rest = d->fileSize - d->gathered;
        if (rest > d->inAvail) {
            const u32 n = d->inAvail;
            Take(d, detail->buffer + d->gathered, n);
            d->gathered += n;
            return IMG_DECODE_NEED_INPUT;
        }
        Take(d, detail->buffer + d->gathered, rest);
        d->gathered += rest;
        d->kind = 0;
        for (ReaderEntry& r : s_readers) {
            const ImgProbeFn probe = r.probe.load();
            if (probe && probe(detail->buffer, d->fileSize, &d->format, &d->dims, &d->levels)) {
                detail->read = r.read.load();
                detail->state = BUF_HEADER;
                return IMG_DECODE_HEADER;
            }
        }
        return Fail(d, detail, "Unknown image file format");
    }
    case BUF_HEADER:
        if (!d->out)
            return IMG_DECODE_HEADER;
        if (!detail->read ||
            !detail->read(detail->buffer, d->fileSize, d->format, &d->dims, d->levels, d->platform, d->out))
            return Fail(d, detail, "Image decode failed");
        detail->state = BUF_DONE;
        return IMG_DECODE_DONE;
    case BUF_DONE:
        return IMG_DECODE_DONE;
    case BUF_FAILED:
        return IMG_DECODE_ERROR;
    default:
        ASSERT_UNREACHABLE_SWITCH(detail->state);
        return IMG_DECODE_ERROR;
    }
}

}  // namespace

bool ImgDdsIsSignature(u32 word) {
    return word == DDS_SIGNATURE;
}

void ImgServiceSetReader(u32 slot, ImgProbeFn probe, ImgReadFn read) {
    ASSERT(slot < IMG_READERS);
    s_readers[slot].read.store(read);
    s_readers[slot].probe.store(probe);
}

void ImgServiceSetAtexDecoder(const ImgStreamDecoder* decoder) {
    s_atex.store(decoder);
}

void ImgServiceSetDdsDecoder(const ImgStreamDecoder* decoder) {
    s_dds.store(decoder);
}

void ImgDecodeInit(ImgDecoder* decoder) {
    ASSERT_OR_STOP(decoder, "decoder");
    decoder->tiled = 0;
    decoder->staging = nullptr;
    decoder->out = nullptr;
    decoder->consumed = 0;
    decoder->dims = ImgDims{0, 0};
    decoder->levels = 0;
    decoder->error = nullptr;
    decoder->detail = nullptr;
    for (u8& b : decoder->pending)
        b = 0;
    decoder->pendingCount = 0;
    decoder->gathered = 0;
    for (u32& w : decoder->scratch)
        w = 0;
    decoder->level = 0;
    decoder->kind = 3;
    decoder->format = GR_FORMATS;
    decoder->fileType = -1;
}

u32 ImgDecodeStep(ImgDecoder* decoder) {
    ASSERT_OR_STOP(decoder, "decoder");
    ImgDecoder* d = decoder;
    ASSERT_OR_STOP(d->in != nullptr || d->inAvail == 0, "decoder->in != NULL || decoder->inAvail == 0");
    ASSERT_OR_STOP(d->fileSize > 0, "decoder->fileSize > 0");
    ASSERT_OR_STOP(d->platform > TARGET_PLATFORM_INVALID && d->platform < TARGET_PLATFORM_MAX,
                   "decoder->platform > TARGET_PLATFORM_INVALID && decoder->platform < TARGET_PLATFORM_MAX");
    if (d->fileType == -1) {
        ASSERT_OR_STOP(d->gathered < 4, "decoder->gathered < 4");
        const u32 missing = 4 - d->gathered;
        if (missing > d->inAvail) {
            const u32 n = d->inAvail;
            Take(d, d->pending + d->gathered, n);
            d->gathered += n;
            return IMG_DECODE_NEED_INPUT;
        }
        Take(d, d->pending + d->gathered, missing);
        u32 word = u32(d->pending[0]) | u32(d->pending[1]) << 8 | u32(d->pending[2]) << 16 |
                   u32(d->pending[3]) << 24;
        if (d->platform == 4 || d->platform == 5)
            word = __builtin_bswap32(word);
        d->pendingCount = 4;
        d->gathered = 0;
        const ImgStreamDecoder* atex = s_atex.load();
        if (atex && atex->isSignature && atex->isSignature(word)) {
            d->fileType = 0;
            StreamDecoder(0)->init(d);
        } else if (ImgDdsIsSignature(word)) {
            d->fileType = 1;
            StreamDecoder(1)->init(d);
        } else {
            d->fileType = 2;
            auto* detail = static_cast<BufferedDetail*>(MemAlloc(sizeof(BufferedDetail), true));
            detail->buffer = nullptr;
            detail->state = BUF_READING;
            detail->read = nullptr;
            d->detail = detail;
        }
    }
    switch (d->fileType) {
    case 0:
    case 1:
        return StreamDecoder(d->fileType)->step(d);
    case 2:
        return BufferedStep(d);
    default:
        ASSERT_UNREACHABLE_SWITCH(decoder->fileType);
        return IMG_DECODE_ERROR;
    }
}

void ImgDecodeRelease(ImgDecoder* decoder) {
    ASSERT_OR_STOP(decoder, "decoder");
    MemFree(decoder->staging);
    decoder->staging = nullptr;
    switch (decoder->fileType) {
    case 0:
    case 1:
        StreamDecoder(decoder->fileType)->release(decoder);
        break;
    case 2:
        if (auto* detail = static_cast<BufferedDetail*>(decoder->detail)) {
            MemFree(detail->buffer);
            MemFree(detail);
        }
        break;
    default:
        break;
    }
    decoder->detail = nullptr;
}

u64 ImgDecodeOutputOffset(ImgDecoder* decoder, u64 offset) {
    ASSERT_OR_STOP(decoder, "decoder");
    // No caller asks for tiled output on this platform; the hook for it is not built.
    ASSERT(!decoder->tiled || decoder->staging);
    return offset;
}
