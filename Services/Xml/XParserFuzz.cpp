// Fuzz target: the XML reader on any bytes, then the writer on whatever was read.
#include "Core/Platform/Error.h"
#include "Services/Xml/XBuilder.h"
#include "Services/Xml/XParser.h"

#include <csignal>
#include <vector>

namespace {

// Visits every record the way callers do; no recursion, as a deep tree may come back.
void Walk(const XNode* root) {
    u32 sum = 0;
    const XNode* node = root;
    for (;;) {
        sum += u32(node->ValueInt()) + node->NameLength() + u32(node->Offset());
        for (const XAttribute* a = node->FirstAttribute(); a; a = a->NextAttribute())
            sum += u32(a->ValueInt64()) + a->ValueLength() + u32(a->Offset());
        sum += u32(node->ChildInt("a", 0)) + (node->AttributeText("b", nullptr) ? 1 : 0);
        if (const XNode* child = node->FirstNode()) {
            node = child;
            continue;
        }
        while (node != root && !node->NextSibling())
            node = node->Parent();
        if (node == root)
            break;
        node = node->NextSibling();
    }
    volatile u32 sink = sum;
    (void)sink;
}

}  // namespace

// Crashes go to libFuzzer, which keeps the input: the error core's signal handlers step aside.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back(0);
    XParser parser(256, 1024);
    XNode* root = parser.Parse(text.data());
    if (!root) {
        // The position lies inside the text.
        const char* pos = parser.GetErrorPos();
        if (pos && (pos < text.data() || pos > text.data() + size))
            __builtin_trap();
        return 0;
    }
    Walk(root);
    TArray<char> out;
    XArrayBuilder builder(&out);
    builder.SetIndent(1);
    builder.WriteNode(root);
    builder.End();
    XNode* copy = parser.CreateRoot("copy")->AppendCopy(root);
    if (copy)
        Walk(copy);
    return 0;
}
