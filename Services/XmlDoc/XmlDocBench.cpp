// Services/XmlDoc/XmlDocBench.cpp
// One ~10 MB world file read into a document from its XML text and from its BXML2 image (written
// by the document itself): each run loads and frees the whole document. Bytes per second are of
// each run's own input; items per second are elements, the same for both forms.
#include "Services/XmlDoc/XmlDoc.h"

#include "Services/Xml/Testing/XmlBenchSupport.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr size_t DOCUMENT_BYTES = 10 << 20;

using Bytes = std::vector<u8>;

const XmlBench::SDocument& Document() {
    static const XmlBench::SDocument doc = XmlBench::MakeDocument(DOCUMENT_BYTES);
    return doc;
}

const Bytes& TextImage() {
    static const Bytes image(Document().text.begin(), Document().text.end());
    return image;
}

// Empty when the text does not load.
const Bytes& BinaryImage() {
    static const Bytes image = [] {
        Bytes text = TextImage();
        Bytes out;
        if (CXmlNode* root = XmlDocumentLoad(u32(text.size()), text.data())) {
            TArray<u8> binary;
            root->WriteBinary(&binary);
            out.assign(binary.Ptr(), binary.Ptr() + binary.Count());
            XmlDocumentFree(root);
        }
        return out;
    }();
    return image;
}

size_t CountElements(const CXmlNode* node) {
    size_t count = 1;
    for (u32 i = 0; i < node->GetChildCount(); ++i)
        count += CountElements(node->GetChild(i));
    return count;
}

void BM_XmlDocLoad(benchmark::State& state, bool binary) {
    const Bytes& source = binary ? BinaryImage() : TextImage();
    // A private copy: loads may change their input.
    Bytes image = source;
    {
        CXmlNode* root = image.empty() ? nullptr : XmlDocumentLoad(u32(image.size()), image.data());
        const size_t count = root ? CountElements(root) : 0;
        XmlDocumentFree(root);
        if (count != Document().elements) {
            state.SkipWithError("document not read whole");
            return;
        }
    }
    for (auto _ : state) {
        CXmlNode* root = XmlDocumentLoad(u32(image.size()), image.data());
        if (!root) {
            state.SkipWithError("load failed");
            break;
        }
        XmlDocumentFree(root);
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(image.size()));
    state.SetItemsProcessed(i64(state.iterations()) * i64(Document().elements));
    state.counters["MB"] = double(image.size()) / 1e6;
}
BENCHMARK_CAPTURE(BM_XmlDocLoad, text, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_XmlDocLoad, bxml2, true)->Unit(benchmark::kMillisecond);

}  // namespace
