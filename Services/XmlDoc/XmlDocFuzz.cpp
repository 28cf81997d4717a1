// Fuzz target: documents from any bytes (text or BXML2). What loads must write and read back
// the same tree, in BXML2 for binary input and as text for text input.
#include "Core/Platform/Error.h"
#include "Services/XmlDoc/XmlDoc.h"

#include <csignal>
#include <string>
#include <vector>

namespace {

std::u16string Dump(const CXmlNode* root) {
    std::u16string out;
    struct SFrame {
        const CXmlNode* node;
        u32 next;
    };
    std::vector<SFrame> open;
    auto enter = [&](const CXmlNode* node) {
        out += u"<";
        out += node->GetName() ? node->GetName() : u"#";
        for (u32 i = 0; i < node->GetAttributeCount(); ++i) {
            const wchar* name;
            const wchar* value;
            node->GetAttribute(i, &name, &value);
            out += u"|";
            out += name ? name : u"#";
            out += u"=";
            out += value ? value : u"#";
        }
        if (node->GetText()) {
            out += u"[";
            out += node->GetText();
        }
        open.push_back({node, 0});
    };
    enter(root);
    while (!open.empty()) {
        SFrame& top = open.back();
        if (top.next < top.node->GetChildCount()) {
            const CXmlNode* child = top.node->GetChild(top.next++);
            enter(child);
            continue;
        }
        out += u">";
        open.pop_back();
    }
    return out;
}

// The lenient text reader takes "<>" as an element with an empty name; written back, such a tree
// need not read the same, so the round trip is only checked for trees whose names are all set.
bool AllNamed(const CXmlNode* node) {
    if (node->GetName() && !node->GetName()[0])
        return false;
    for (u32 i = 0; i < node->GetChildCount(); ++i)
        if (!AllNamed(node->GetChild(i)))
            return false;
    return true;
}

}  // namespace

// Crashes go to libFuzzer, which keeps the input: the error core's signal handlers step aside.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    std::vector<u8> image(data, data + size);
    CXmlNode* root = XmlDocumentLoad(u32(size), image.data());
    if (!root)
        return 0;
    const bool binary = size >= 4 && (image[0] == 'b' && image[1] == 'x');
    TArray<u8> out;
    if (binary)
        root->WriteBinary(&out);
    else
        root->WriteText(&out, 1, 2, true);
    CXmlNode* back = XmlDocumentLoad(binary ? out.Count() : out.Count() - 1, out.Ptr());
    // A root read from "< ?name" is written "<?name", which reads as a processing instruction.
    const bool writable =
        binary || ((!root->GetName() || root->GetName()[0] != u'?') && AllNamed(root));
    if (writable && (!back || Dump(back) != Dump(root)))
        __builtin_trap();
    XmlDocumentFree(back);
    if (root->GetChildCount())
        root->MoveChild(0, root, root->GetChildCount());
    root->InsertChild(u"x", 0)->SetAttribute(u"a", u"%d", 1);
    XmlDocumentFree(root);
    return 0;
}
