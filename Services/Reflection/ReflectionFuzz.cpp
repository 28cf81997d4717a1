// Fuzz target: any bytes as the file form of the test record that holds every field type. What
// unpacks must pack again, unpack to an equal record and write as XML.
#include "Services/Reflection/Reflection.h"
#include "Services/Reflection/Testing/ReflTestRecords.h"

#include "Core/Basics/Mem.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    void* image = PackRecordUnpack(ReflTest::AllDef, data, u32(size));
    if (!image)
        return 0;
    TArray<u8> packed;
    TArray<u32> refs;
    if (!PackRecordPack(ReflTest::AllDef, image, &packed, &refs))
        __builtin_trap();
    void* again = PackRecordUnpack(ReflTest::AllDef, packed.Ptr(), packed.Count());
    if (!again || !PackRecordCompare(ReflTest::AllDef, image, again))
        __builtin_trap();
    TArray<char> xml;
    PackRecordToXml(ReflTest::AllDef, image, &xml);
    MemFree(again);
    MemFree(image);
    return 0;
}
