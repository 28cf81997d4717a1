// Services/Xml/Testing/XmlBenchSupport.h
// The document the XML benchmarks read: a made-up world file of zones, creatures, stats, loot and
// descriptions, with attributes on every element, the five named entities and newline character
// references in values and texts, and a comment. Elements hold child elements or text, never both,
// and comments sit among elements only, so the document reader takes it as well. Benchmark
// programs only.
#pragma once

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>

namespace XmlBench {

struct SDocument {
    std::string text;
    size_t elements = 0;
};

// About minBytes of 7-bit text (no byte-order mark); the same for every call.
inline SDocument MakeDocument(size_t minBytes) {
    static const char* const s_names[] = {"Grey Wolf", "Orc &lt;Chieftain&gt;", "Marsh Hag",
                                          "Salt &amp; Pepper Golem", "The &quot;Nameless&quot;",
                                          "Canyon Lurker &#xa;", "Ash Drake", "Tomb Warden"};
    static const char* const s_words[] = {"ancient", "gate",  "&amp;",  "river",    "ember",
                                          "shard",   "&lt;b&gt;", "oath", "&#xa;", "frost",
                                          "keeper",  "vault", "&apos;s", "crown",   "silent"};
    static const char* const s_qualities[] = {"common", "fine", "rare", "epic"};
    std::mt19937 gen(7);
    SDocument doc;
    std::string& s = doc.text;
    s.reserve(minBytes + 4096);
    char buf[256];
    auto words = [&](int count) {
        for (int i = 0; i < count; ++i) {
            if (i)
                s += ' ';
            s += s_words[gen() % std::size(s_words)];
        }
    };
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<world version=\"3\" name=\"Bench &amp; Test\">\n  <!-- generated world -->\n";
    ++doc.elements;
    for (unsigned zone = 1; s.size() < minBytes; ++zone) {
        std::snprintf(buf, sizeof(buf), "  <zone id=\"%u\" name=\"Zone %u\" level=\"%u\">\n", zone,
                      zone, 1 + unsigned(gen() % 60));
        s += buf;
        ++doc.elements;
        for (unsigned c = 0; c < 40; ++c) {
            std::snprintf(buf, sizeof(buf),
                          "    <creature id=\"%u\" name=\"%s\" x=\"%.2f\" y=\"%.2f\" "
                          "flags=\"0x%04x\">\n",
                          zone * 1000 + c, s_names[gen() % std::size(s_names)],
                          double(gen() % 100000) / 100.0, double(gen() % 100000) / 100.0,
                          unsigned(gen() & 0xFFFF));
            s += buf;
            std::snprintf(buf, sizeof(buf),
                          "      <stats hp=\"%u\" mana=\"%u\" armor=\"%u\" speed=\"%u.%u\"/>\n",
                          unsigned(gen() % 5000), unsigned(gen() % 900), unsigned(gen() % 80),
                          unsigned(gen() % 4), unsigned(gen() % 10));
            s += buf;
            s += "      <loot>\n";
            doc.elements += 3;
            const unsigned items = 1 + unsigned(gen() % 5);
            for (unsigned i = 0; i < items; ++i) {
                std::snprintf(buf, sizeof(buf),
                              "        <item id=\"%u\" count=\"%u\" quality=\"%s\">",
                              unsigned(gen() % 90000), 1 + unsigned(gen() % 20),
                              s_qualities[gen() % std::size(s_qualities)]);
                s += buf;
                words(2 + int(gen() % 3));
                s += "</item>\n";
                ++doc.elements;
            }
            s += "      </loot>\n      <description>";
            words(12 + int(gen() % 20));
            s += "</description>\n    </creature>\n";
            ++doc.elements;
        }
        s += "  </zone>\n";
    }
    s += "</world>\n";
    return doc;
}

}  // namespace XmlBench
