// Fuzz target: a command's output split into lines, in blocks of the sizes the input chooses.
#include "Engine/DiagLib/DiagTests.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CDiagLineSplitter splitter;
    std::string out;
    std::string fed;
    size_t at = 0;
    while (at < size) {
        // The first byte of each step picks the block's length.
        const size_t want = data[at] % 64;
        ++at;
        const size_t bytes = want < size - at ? want : size - at;
        const size_t before = out.size();
        splitter.Feed(reinterpret_cast<const char*>(data) + at, bytes, bytes == 63, &out);
        // What comes out is whole lines, or a whole block with no line end.
        if (out.size() > before && out.back() != '\n' && bytes != 63 &&
            out.size() - before < DIAG_READ_BLOCK)
            std::abort();
        fed.append(reinterpret_cast<const char*>(data) + at, bytes);
        at += bytes;
    }
    splitter.Finish(&out);
    // Nothing lost, nothing added, order kept.
    if (out != fed)
        std::abort();
    return 0;
}
