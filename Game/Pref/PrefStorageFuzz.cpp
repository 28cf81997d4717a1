// Fuzz target: the byte forms of the preference stores. Any bytes as a character directory (rows
// read, written again and read back the same) and as an owned record of a fixed owner.
#include "Game/Pref/PrefStorageFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const u32 bytes = u32(size);
    std::vector<PrefDirectoryRow> rows;
    if (PrefDirectoryParse(data, bytes, 0x100, 0xFFF, &rows)) {
        TArray<u8> again;
        PrefDirectoryWrite(rows, &again);
        std::vector<PrefDirectoryRow> back;
        if (!PrefDirectoryParse(again.Ptr(), again.Count(), 0x100, 0xFFF, &back) ||
            back.size() != rows.size())
            abort();
        for (size_t i = 0; i < rows.size(); ++i)
            if (back[i].fileId != rows[i].fileId || back[i].account != rows[i].account ||
                back[i].character != rows[i].character)
                abort();
    }
    TArray<u8> out;
    if (PrefOwnedDecode(data, bytes, u"account", u"hero", &out) && out.Count() > bytes)
        abort();
    PrefOwnedDecode(data, bytes, nullptr, nullptr, &out);
    return 0;
}
