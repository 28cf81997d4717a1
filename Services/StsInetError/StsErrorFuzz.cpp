// Fuzz target: error records read from whatever XML the reader makes of any bytes, and written
// back.
#include "Core/Collections/Array.h"
#include "Core/Platform/Error.h"
#include "Services/StsInetError/StsInetError.h"
#include "Services/Xml/XBuilder.h"
#include "Services/Xml/XParser.h"

#include <csignal>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back(0);
    XParser parser(4096, 4096);
    XNode* root = parser.Parse(text.data());
    if (!root)
        return 0;
    for (u32 flags = 0; flags < 2; ++flags) {
        StsError record;
        if (!StsErrorRead(root, flags, &record))
            continue;
        TArray<char> out;
        XArrayBuilder builder(&out);
        StsErrorWrite(&builder, record, 0);
        builder.End();
        // What was written reads back the same.
        XParser again(4096, 4096);
        StsError back;
        if (!StsErrorRead(again.Parse(out.Ptr()), STS_ERROR_SELF, &back) ||
            back.code != record.code || back.server != record.server ||
            back.module != record.module || back.line != record.line ||
            (!back.text) != (!record.text))
            __builtin_trap();
    }
    return 0;
}
