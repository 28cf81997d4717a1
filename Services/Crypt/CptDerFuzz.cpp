// Fuzz target: the DER element reader and every typed reader over any bytes. A reader that
// refuses must leave its input where it was; one that accepts must stay inside it.
#include "Services/Crypt/Crypt.h"

#include <cstdlib>

namespace {

void Check(bool ok, const DerInput& before, const DerInput& after) {
    if (!ok && (after.data != before.data || after.bytes != before.bytes))
        abort();
    if (ok && (after.data < before.data || after.data + after.bytes != before.data + before.bytes))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > 1 << 20)
        return 0;
    const DerInput start = {data, u32(size)};
    // Walk the input as a tree of elements.
    DerInput stack[32];
    u32 depth = 0;
    stack[depth++] = start;
    u32 steps = 0;
    while (depth && steps++ < 10000) {
        DerInput& in = stack[depth - 1];
        DerInput before = in;
        DerElement e;
        bool ok = DerReadElement(&in, &e);
        Check(ok, before, in);
        if (!ok) {
            --depth;
            continue;
        }
        if (e.contents < before.data || e.contents + e.length > before.data + before.bytes)
            abort();
        if (e.constructed && depth < 32)
            stack[depth++] = {e.contents, e.length};
    }
    // Each typed reader at the start of the input.
    auto run = [&](auto read) {
        DerInput in = start;
        bool ok = read(&in);
        Check(ok, start, in);
    };
    run([](DerInput* in) { DerInput c; return DerReadSequence(in, &c); });
    run([](DerInput* in) { DerInput c; return DerReadSet(in, &c); });
    run([](DerInput* in) { bool b; return DerReadBoolean(in, &b); });
    run([](DerInput* in) { i64 v; return DerReadSmallInteger(in, &v, 0, 0xFFFFFFFFll); });
    run([](DerInput* in) { CBigNum n; return DerReadBigInteger(in, &n); });
    run([](DerInput* in) { const u8* p; u32 n; return DerReadOctetString(in, &p, &n); });
    run([](DerInput* in) { u32 id; return DerReadOid(in, &id); });
    run([](DerInput* in) { u32 id; return DerReadAlgorithmIdentifier(in, &id); });
    run([](DerInput* in) { const u8* p; u32 n; return DerReadBitString(in, &p, &n); });
    run([](DerInput* in) { u32 f; return DerReadNamedBits(in, &f); });
    run([](DerInput* in) { u64 t; return DerReadTime(in, &t); });
    return 0;
}
