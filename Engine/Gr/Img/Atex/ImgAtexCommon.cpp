// Engine/Gr/Img/Atex/ImgAtexCommon.cpp
// Byte-coded ATEX levels. The stream is read in groups of four bytes, each handed out from its
// last byte to its first.
#include "Engine/Gr/Img/Atex/ImgAtexCommon.h"

#include "Core/Basics/Assert.h"
#include "Engine/Gr/Img/ImgCodecStream.h"
#include "Services/JobManager/JobManager.h"

#include <cstring>

namespace {

constexpr u32 RLE_COMMON_MASK = 0x30;
const char* const RLE_ERROR = "invalid byte-coded ATEX level";

// One byte of the stream, or false when the input ran out.
inline bool NextByte(AtexRle* r, ImgDecoder* d, u8* out) {
    if (r->groupHave == 4 && r->groupOut < 4) {
        *out = r->group[3 - r->groupOut++];
        return true;
    }
    if (r->groupOut == 4) {
        r->groupHave = 0;
        r->groupOut = 0;
    }
    if (r->groupHave < 4 && !ImgStream::Field(d, r->group, &r->groupHave, 4))
        return false;
    *out = r->group[3 - r->groupOut++];
    return true;
}

bool NextItem(AtexRle* r, ImgDecoder* d, u8* dest, u32 bytes) {
    while (r->itemHave < bytes) {
        if (!NextByte(r, d, &r->item[r->itemHave]))
            return false;
        ++r->itemHave;
    }
    std::memcpy(dest, r->item, bytes);
    r->itemHave = 0;
    return true;
}

void WritePart(AtexRle* r, ImgDecoder* d, u8* level, u32 part, const u8* value) {
    const u64 offset = u64(r->count[part]) * r->blockBytes + part * 8u;
    std::memcpy(level + (d->tiled ? ImgDecodeOutputOffset(d, offset) : offset), value, 8);
    ++r->count[part];
}

bool Fail(AtexRle* r) {
    r->error = RLE_ERROR;
    r->step = 4;
    return true;
}

struct SJobArgs {
    AtexRle* rle;
    ImgDecoder* decoder;
    u8* level;
    bool result;
};

u32 RleJobProc(JmJob* job) {
    SJobArgs args;
    std::memcpy(&args, job->data, sizeof(args));
    args.result = ImgAtexRleRun(args.rle, args.decoder, args.level);
    std::memcpy(job->data, &args, sizeof(args));
    return 0;
}

}  // namespace

void ImgAtexRleBegin(AtexRle* r, u32 format, u32 blockCount) {
    std::memset(r, 0, sizeof(*r));
    r->blockCount = blockCount;
    r->singlePart = format == GR_FORMAT_DXT1 || format == GR_FORMAT_DXTA;
    r->blockBytes = r->singlePart ? 8 : 16;
}

bool ImgAtexRleRun(AtexRle* r, ImgDecoder* d, u8* level) {
    for (;;) {
        switch (r->step) {
        case 0:
        case 1:
            while (r->length < 4) {
                if (!NextItem(r, d, r->common[r->step][r->length], 8))
                    return false;
                ++r->length;
            }
            r->length = 0;
            if (r->step == 0 && r->singlePart) {
                r->count[1] = r->blockCount;
                r->step = 2;
            } else {
                r->step = r->step + 1 == 2 ? 2 : 1;
            }
            break;
        case 2: {
            if (r->count[0] >= r->blockCount && r->count[1] >= r->blockCount) {
                r->step = 4;
                break;
            }
            u8 code;
            if (!NextByte(r, d, &code))
                return false;
            if (code == 0xFF)
                return Fail(r);
            r->length = (code & 8) ? 1u << ((code & 7) + 3) : (code & 7) + 1;
            r->part = (code >> 6) & 1;
            if (r->length > r->blockCount || r->count[r->part] + r->length > r->blockCount)
                return Fail(r);
            if (code & 0x80) {
                if (code & RLE_COMMON_MASK)
                    return Fail(r);
                r->step = 3;
                break;
            }
            const u8* value = r->common[r->part][(code & RLE_COMMON_MASK) >> 4];
            for (u32 i = 0; i < r->length; ++i)
                WritePart(r, d, level, r->part, value);
            break;
        }
        case 3:
            while (r->length) {
                // At a group boundary with the input at hand, two whole groups are one value.
                if (r->itemHave == 0 && (r->groupOut == 4 || r->groupHave == 0) && !d->pendingCount &&
                    d->inAvail >= 8) {
                    const u8* in = d->in;
                    const u8 value[8] = {in[3], in[2], in[1], in[0], in[7], in[6], in[5], in[4]};
                    d->in += 8;
                    d->inAvail -= 8;
                    d->consumed += 8;
                    r->groupHave = 0;
                    r->groupOut = 0;
                    WritePart(r, d, level, r->part, value);
                    --r->length;
                    continue;
                }
                u8 value[8];
                if (!NextItem(r, d, value, 8))
                    return false;
                WritePart(r, d, level, r->part, value);
                --r->length;
            }
            r->step = 2;
            break;
        case 4:
            return true;
        default:
            ASSERT_UNREACHABLE_SWITCH(r->step);
            return Fail(r);
        }
    }
}

bool ImgAtexRleRunJob(AtexRle* rle, ImgDecoder* decoder, u8* level) {
    if (JmIsWorkerThread() || JmIsShutdownRequested() || JmGetThreadCount() == 0)
        return ImgAtexRleRun(rle, decoder, level);
    SJobArgs args{rle, decoder, level, false};
    static_assert(sizeof(SJobArgs) <= JM_JOB_DATA_BYTES);
    JmGroup* group = JmGroupCreate();
    JmJob* job = JmJobAlloc();
    JmJobReset(job, RleJobProc);
    std::memcpy(job->data, &args, sizeof(args));
    JmGroupAddJob(group, job);
    JmGroupWait(group);
    std::memcpy(&args, job->data, sizeof(args));
    JmJobFree(job);
    JmGroupWaitAndDestroy(group);
    return args.result;
}
