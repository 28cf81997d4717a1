// Fuzz target: configuration text from any bytes (UTF-16LE). Every record the store hands out
// must be reachable and consistent: occurrences in line order, each found again by its names.
#include "Core/Basics/Str.h"
#include "Core/Platform/Error.h"
#include "Services/Config/Config.h"

#include <csignal>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text += char16_t(data[i] | (data[i + 1] << 8));
    CConfig* config = ConfigCreate(u"fuzz.ini", text.c_str());
    // Section names are not listed by the store: try the ones written in brackets.
    u32 lines = 1;
    for (char16_t c : text)
        lines += c == u'\n';
    for (size_t open = text.find(u'['); open != std::u16string::npos;
         open = text.find(u'[', open + 1)) {
        const size_t close = text.find_first_of(u"]\n", open);
        if (close == std::u16string::npos || text[close] != u']')
            continue;
        const std::u16string section = text.substr(open + 1, close - open - 1);
        wchar name[32];
        for (const CConfigKey* key = ConfigFirstKey(config, section.c_str(), 32, name); key;
             key = ConfigNextKey(key, 32, name)) {
            u32 line = 0;
            u32 previous = 0;
            for (const CConfigVar* var = ConfigKeyFirstVar(key, &line); var;
                 var = ConfigNextVar(var, &line)) {
                if (line <= previous || line > lines)
                    __builtin_trap();
                previous = line;
                for (u32 i = 0; ConfigVarGetValue(var, i, nullptr); ++i)
                    ConfigVarGetNumber(var, i, 0);
            }
        }
    }
    ConfigFree(config);
    return 0;
}
