#include "Engine/Gr/Dx9/Dx9Buffer.h"

#include "Engine/Gr/Dx9/Testing/Dx9Testing.h"
#include "Platform/Direct3D9/D3d9.h"
#include "Platform/Direct3D9/SoftDevice.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

namespace {

struct DxBufferTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(dev.Ok());
        ctx.device = dev.device();
        allocator = IDxBufferAllocatorCreate(&ctx);
    }
    void TearDown() override {
        D3d9FaultClear();
        IDxBufferAllocatorDestroy(allocator);
    }
    void EndFrames(u32 n) {
        for (u32 i = 0; i < n; ++i)
            IDxBufferAllocatorEndFrame(allocator);
    }
    CDxTestDevice dev;
    DxBufferDevice ctx;
    DxBufferAllocator* allocator = nullptr;
};

TEST_F(DxBufferTest, RequestsTakeChunksFirstFit) {
    DxBufferAlloc* a = IDxBufferAlloc(allocator, &ctx, false, 2, 50, false);
    DxBufferAlloc* b = IDxBufferAlloc(allocator, &ctx, false, 2, 50, false);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->buffer, b->buffer);
    EXPECT_EQ(0u, a->buffer->pool);
    EXPECT_EQ(0x3u, a->bitMask);
    EXPECT_EQ(128u, a->size);
    EXPECT_EQ(0xCu, b->bitMask);
    EXPECT_EQ(128u, b->offset);
    EXPECT_EQ(256u, a->buffer->used);
    EXPECT_EQ(2048u, allocator->totalBytes);
    // Writing through a lock reaches the buffer.
    u8* data = IDxBufferLock(allocator, &ctx, b);
    ASSERT_NE(nullptr, data);
    data[0] = 7;
    IDxBufferUnlock(allocator, b);
    IDxBufferFree(allocator, a);
    EXPECT_EQ(0xCu, b->buffer->bitMask);
    EXPECT_EQ(BUFFER_GUARD_FREED, a->guardValue);
}

TEST_F(DxBufferTest, VertexPlacementIsPaddedToTheStride) {
    u32 fvf = 0;
    DxBufferAlloc* a = IDxBufferAllocVertices(allocator, &ctx, 0x2, 32, 2, &fvf, false);
    DxBufferAlloc* b = IDxBufferAllocVertices(allocator, &ctx, 0x2, 24, 2, &fvf, false);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(0x2u, fvf);
    EXPECT_EQ(a->buffer, b->buffer);
    EXPECT_EQ(72u, b->offset);
    u32 first, count;
    IDxBufferGetRange(b, &first, &count);
    EXPECT_EQ(3u, first);
    EXPECT_EQ(2u, count);
    EXPECT_EQ(112u, allocator->liveBytes);
    // 60 bytes at stride 20: chunk 2 needs 12 bytes of pad and chunk 3 needs 8 (too much for 64);
    // chunk 4 (offset 256) needs 4 and fits.
    DxBufferAlloc* c = IDxBufferAllocVertices(allocator, &ctx, 0x2, 20, 3, &fvf, false);
    EXPECT_EQ(0x10u, c->bitMask);
    EXPECT_EQ(260u, c->offset);
    // 48 bytes at stride 24 still fit chunk 2 with 16 bytes of pad.
    DxBufferAlloc* d = IDxBufferAllocVertices(allocator, &ctx, 0x2, 24, 2, &fvf, false);
    EXPECT_EQ(0x4u, d->bitMask);
    EXPECT_EQ(144u, d->offset);
}

TEST_F(DxBufferTest, LargeRequestsAreUnpackedAndDynamicOnesLiveOneFrame) {
    DxBufferAlloc* big = IDxBufferAlloc(allocator, &ctx, false, 2, 300 * 1024, false);
    ASSERT_NE(nullptr, big);
    EXPECT_EQ(BUFFER_POOL_UNPACKED, big->buffer->pool);
    EXPECT_EQ(600u * 1024, allocator->totalBytes);
    IDxBufferFree(allocator, big);
    EXPECT_EQ(0u, allocator->totalBytes);
    EXPECT_TRUE(allocator->buffers.empty());

    u32 fvf;
    DxBufferAlloc* dyn = IDxBufferAllocVertices(allocator, &ctx, 0x2, 16, 64, &fvf, true);
    ASSERT_NE(nullptr, dyn);
    EXPECT_EQ(7u, dyn->buffer->pool);
    EXPECT_TRUE(dyn->buffer->dynamic);
    EXPECT_EQ(1u, allocator->allocations.size());
    EndFrames(1);
    EXPECT_TRUE(allocator->allocations.empty());
    EXPECT_EQ(0u, allocator->liveBytes);
}

TEST_F(DxBufferTest, IdleSpaceIsStolenAfter31FramesWithinTheWasteBound) {
    struct Case {
        u32 frames;
        u32 count;  // 16-bit indices
        bool stolen;
    };
    const Case cases[] = {
        {30, 550, false},  // idle 30 frames only
        {31, 550, true},   // waste 948 < 1100
        {31, 500, false},  // waste 1048 is not below 1024
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames * 1000 + c.count);
        IDxBufferAllocatorDestroy(allocator);
        allocator = IDxBufferAllocatorCreate(&ctx);
        DxBufferAlloc* idle = IDxBufferAlloc(allocator, &ctx, false, 2, 1024, false);
        DxBuffer* first = idle->buffer;
        EndFrames(c.frames);
        DxBufferAlloc* next = IDxBufferAlloc(allocator, &ctx, false, 2, c.count, false);
        ASSERT_NE(nullptr, next);
        EXPECT_EQ(c.stolen, idle->buffer == nullptr);
        EXPECT_EQ(c.stolen, next->buffer == first);
        EXPECT_EQ(c.stolen ? 1u : 2u, allocator->buffers.size());
        IDxBufferFree(allocator, idle);
    }
}

TEST_F(DxBufferTest, LongIdleSpaceIsReclaimedAndTheFrameSkipsZero) {
    DxBufferAlloc* a = IDxBufferAlloc(allocator, &ctx, false, 2, 10, false);
    EndFrames(1801);
    EXPECT_NE(nullptr, a->buffer);
    EndFrames(1);
    EXPECT_EQ(nullptr, a->buffer);
    EXPECT_EQ(BUFFER_GUARD_VALUE, a->guardValue);
    IDxBufferFree(allocator, a);
    allocator->frame = 0xFFFFFFFFu;
    EndFrames(1);
    EXPECT_EQ(1u, allocator->frame);
}

TEST_F(DxBufferTest, TrimOnlyAboveSixtyFourMegabytesAndStopsBelow) {
    for (u32 buffers : {2u, 3u}) {
        SCOPED_TRACE(buffers);
        IDxBufferAllocatorDestroy(allocator);
        allocator = IDxBufferAllocatorCreate(&ctx);
        for (u32 i = 0; i < buffers; ++i)
            ASSERT_NE(nullptr, IDxBufferAlloc(allocator, &ctx, false, 2, 16u << 20, false));
        allocator->frame = 100;
        EndFrames(1);
        EXPECT_EQ(buffers == 2 ? 2u : 1u, allocator->buffers.size());
    }
}

TEST_F(DxBufferTest, StreamBufferGrowsToPowersOfTwo) {
    DxStreamBuffer* stream = IDxStreamBufferCreate(&ctx);
    EXPECT_EQ(0x100000u, stream->size);
    u8* data;
    u32 offset;
    ASSERT_TRUE(IDxStreamBufferAppend(&ctx, stream, 0x180000, &data, &offset));
    IDxStreamBufferUnlock(stream);
    EXPECT_EQ(0x200000u, stream->size);
    EXPECT_EQ(0x200000u, stream->minimumSize);
    EXPECT_EQ(0u, offset);
    ASSERT_TRUE(IDxStreamBufferAppend(&ctx, stream, 16, &data, &offset));
    IDxStreamBufferUnlock(stream);
    EXPECT_EQ(0x180000u, offset);
    // No power of two past 2 GB fits 32 bits: refused, not wrapped.
    EXPECT_FALSE(IDxStreamBufferReserve(&ctx, stream, 0x80000001u));
    IDxStreamBufferDestroy(stream);
}

TEST_F(DxBufferTest, CreationEvictsThenFallsBackToSystemMemory) {
    Testing::CLogCapture log;
    D3d9FaultRule rule;
    rule.call = D3D9_CALL_CREATE_INDEX_BUFFER;
    rule.first = 1;
    rule.last = 2;
    rule.result = E_OUTOFMEMORY;
    D3d9FaultAdd(rule);
    D3d9FaultRule evict;
    evict.call = D3D9_CALL_EVICT_MANAGED;
    evict.result = D3D_OK;
    D3d9FaultAdd(evict);
    DxBufferAlloc* a = IDxBufferAlloc(allocator, &ctx, false, 2, 10, false);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(2u, D3d9FaultHits(0));
    EXPECT_EQ(1u, D3d9FaultHits(1));
    EXPECT_TRUE(log.Has(LOG_PERF, u"Unable to allocate Dx9 buffer, evicting managed resources."));
    EXPECT_TRUE(log.Has(LOG_PERF, u"Placing buffer in system memory."));
}

TEST_F(DxBufferTest, DriverInternalErrorStopsAtOnce) {
    D3d9FaultRule rule;
    rule.call = D3D9_CALL_CREATE_VERTEX_BUFFER;
    rule.result = D3DERR_DRIVERINTERNALERROR;
    D3d9FaultAdd(rule);
    u32 fvf;
    EXPECT_EQ(nullptr, IDxBufferAllocVertices(allocator, &ctx, 0x2, 16, 4, &fvf, false));
    EXPECT_EQ(1u, D3d9FaultHits(0));
    EXPECT_TRUE(ctx.driverInternalError);
    EXPECT_TRUE(allocator->allocations.empty());
    EXPECT_TRUE(allocator->buffers.empty());
}

TEST_F(DxBufferTest, OutOfMemoryAfterEveryAttemptIsFatal) {
    EXPECT_OV_DEATH(
        {
            D3d9FaultRule rule;
            rule.call = D3D9_CALL_CREATE_INDEX_BUFFER;
            rule.result = E_OUTOFMEMORY;
            D3d9FaultAdd(rule);
            IDxBufferAlloc(allocator, &ctx, false, 2, 10, false);
        },
        Testing::ReportPattern(ERROR_TYPE_OUT_OF_MEMORY, "DxBuffer \\(type:static\\) \\(pool:0\\) \\(size:2048\\)"));
}

}  // namespace
