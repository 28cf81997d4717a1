// Services/Xml/XParserBench.cpp
// Reading a ~10 MB world file: our reader against RapidXml on its own (default flags, and the
// flags our reader hands it, which shows the cost of our tree on top) and libxml2's
// xmlReadMemory. Every run starts from fresh parser state and frees the tree; the in-place
// readers get a fresh copy of the text outside the timing. Bytes per second are of the text.
#include "Services/Xml/XParser.h"

#include "Services/Xml/Testing/XmlBenchSupport.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <rapidxml/rapidxml.hpp>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t DOCUMENT_BYTES = 10 << 20;

const XmlBench::SDocument& Document() {
    static const XmlBench::SDocument doc = XmlBench::MakeDocument(DOCUMENT_BYTES);
    return doc;
}

// The text again, terminated, in a buffer the in-place readers may change.
void Refill(std::vector<char>* buffer) {
    const std::string& text = Document().text;
    buffer->resize(text.size() + 1);
    std::memcpy(buffer->data(), text.data(), text.size() + 1);
}

size_t CountOv(const XNode* node) {
    size_t count = 1;
    for (const XNode* c = node->FirstNode(); c; c = c->NextSibling())
        count += CountOv(c);
    return count;
}

size_t CountRapid(const rapidxml::xml_node<char>* node) {
    size_t count = 1;
    for (const rapidxml::xml_node<char>* c = node->first_node(); c; c = c->next_sibling())
        if (c->type() == rapidxml::node_element)
            count += CountRapid(c);
    return count;
}

size_t CountLibxml(const xmlNode* node) {
    size_t count = 1;
    for (const xmlNode* c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            count += CountLibxml(c);
    return count;
}

// A reader that fails or loses elements makes its numbers meaningless.
bool CheckCount(benchmark::State& state, size_t count) {
    if (count == Document().elements)
        return true;
    state.SkipWithError("wrong element count");
    return false;
}

void Finish(benchmark::State& state) {
    state.SetBytesProcessed(i64(state.iterations()) * i64(Document().text.size()));
    state.SetItemsProcessed(i64(state.iterations()) * i64(Document().elements));
    state.counters["MB"] = double(Document().text.size()) / 1e6;
}

void BM_ParseOv(benchmark::State& state) {
    std::vector<char> text;
    {
        Refill(&text);
        XParser parser;
        const XNode* root = parser.Parse(text.data());
        if (!root) {
            state.SkipWithError(parser.GetErrorMessage());
            return;
        }
        if (!CheckCount(state, CountOv(root)))
            return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        Refill(&text);
        state.ResumeTiming();
        XParser parser;
        benchmark::DoNotOptimize(parser.Parse(text.data()));
    }
    Finish(state);
}
BENCHMARK(BM_ParseOv)->Unit(benchmark::kMillisecond);

template <int FLAGS>
void BM_ParseRapidXml(benchmark::State& state) {
    std::vector<char> text;
    // Holds a 64 KB first pool: too big for the stack of every caller.
    auto doc = std::make_unique<rapidxml::xml_document<char>>();
    try {
        Refill(&text);
        doc->parse<FLAGS>(text.data());
        const rapidxml::xml_node<char>* root = doc->first_node();
        if (!CheckCount(state, root ? CountRapid(root) : 0))
            return;
    } catch (const rapidxml::parse_error& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        doc->clear();
        Refill(&text);
        state.ResumeTiming();
        doc->parse<FLAGS>(text.data());
        benchmark::DoNotOptimize(doc->first_node());
        doc->clear();
    }
    Finish(state);
}
BENCHMARK_TEMPLATE(BM_ParseRapidXml, 0)->Name("BM_ParseRapidXml")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ParseRapidXml,
                   rapidxml::parse_no_element_values | rapidxml::parse_validate_closing_tags)
    ->Name("BM_ParseRapidXml/our_flags")
    ->Unit(benchmark::kMillisecond);

void BM_ParseLibxml2(benchmark::State& state) {
    const std::string& text = Document().text;
    const auto read = [&] {
        return xmlReadMemory(text.data(), int(text.size()), "bench.xml", nullptr, XML_PARSE_NONET);
    };
    {
        xmlDoc* doc = read();
        const xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr;
        const bool ok = CheckCount(state, root ? CountLibxml(root) : 0);
        xmlFreeDoc(doc);
        if (!ok)
            return;
    }
    for (auto _ : state) {
        xmlDoc* doc = read();
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    Finish(state);
}
BENCHMARK(BM_ParseLibxml2)->Unit(benchmark::kMillisecond);

}  // namespace
