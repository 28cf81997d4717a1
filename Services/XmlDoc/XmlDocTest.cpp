#include "Services/XmlDoc/XmlDoc.h"

#include "Core/Basics/Str.h"
#include "Services/Xml/Testing/XmlTestSupport.h"
#include "Testing/Testing.h"

#include <gtest/gtest-spi.h>
#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

std::u16string Str(const wchar* text) {
    return text ? std::u16string(text) : std::u16string(u"<null>");
}

// Loads a copy of the bytes; the document is freed with the holder.
struct Doc {
    explicit Doc(const std::string& text) : Doc(Bytes(text.begin(), text.end())) {}
    explicit Doc(Bytes bytes) : image(std::move(bytes)) {
        root = XmlDocumentLoad(u32(image.size()), image.data());
    }
    explicit Doc(CXmlNode* node) : root(node) {}
    ~Doc() { XmlDocumentFree(root); }
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;

    Bytes image;
    CXmlNode* root = nullptr;
};

// A tree as text, for comparisons: name, attributes, [text], (children).
std::u16string Dump(const CXmlNode* node) {
    std::u16string out = Str(node->GetName());
    for (u32 i = 0; i < node->GetAttributeCount(); ++i) {
        const wchar* name;
        const wchar* value;
        node->GetAttribute(i, &name, &value);
        out += u" " + Str(name) + u"=" + Str(value);
    }
    if (node->GetText())
        out += u"[" + Str(node->GetText()) + u"]";
    out += u"(";
    for (u32 i = 0; i < node->GetChildCount(); ++i)
        out += Dump(node->GetChild(i));
    return out + u")";
}

Bytes Text(const CXmlNode* node, u32 indent = 2, u32 perLine = 100, bool space = false) {
    TArray<u8> out;
    node->WriteText(&out, indent, perLine, space);
    return Bytes(out.begin(), out.end());
}

Bytes Binary(const CXmlNode* node) {
    TArray<u8> out;
    node->WriteBinary(&out);
    return Bytes(out.begin(), out.end());
}

std::string AsString(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// ---------------------------------------------------------------------------------------------
// Reading text
// ---------------------------------------------------------------------------------------------

struct TextCase {
    const char* text;
    const char16_t* dump;  // null: the load fails
    const char* logged;    // the error line on failure, or null for a silent one
    u32 length = 0;        // 0: up to the terminator
};

const TextCase kTextCases[] = {
    {"<a x='1' y=\"2\"/>", u"a x=1 y=2()", nullptr},
    {"<a>1 &lt; 2</a>", u"a[1 < 2]()", nullptr},
    {"<a>&AMP;&Quot;&apos;&gt;&#xd;&#XA;</a>", u"a[&\"'>\r\n]()", nullptr},
    {"<a v='&lt;&#xA;\"'/>", u"a v=<\n\"()", nullptr},
    {"<a>&#65;</a>", nullptr, "Xml: parse error line 0"},
    {"<a>&nbsp;</a>", nullptr, "Xml: parse error line 0"},
    {"<a>&amp</a>", nullptr, "Xml: parse error line 0"},
    {"<a>x<b/></a>", u"a[x<b/>]()", nullptr},
    {"<a><b/>x</a>", nullptr, "Xml: parse error line 0"},
    {"<a> <b/> <c></c> </a>", u"a(b()c())", nullptr},
    {"<a>  t </a>", u"a[  t ]()", nullptr},
    {"<a><!-- note --><b/><!----></a>", u"a(b())", nullptr},
    {"<a><!- x --><b/></a>", nullptr, "Xml: parse error line 0"},
    {"<a><!-- open", nullptr, "Xml: parse error line 0"},
    {"<a></b>", nullptr, "Xml: parse error line 0"},
    {"<a></A>", nullptr, "Xml: parse error line 0"},
    {"\r\n<a>\r\n\r\n</b>", nullptr, "Xml: parse error line 3"},
    {"\n\n<a>\n</b>", nullptr, "Xml: parse error line 0"},  // line feeds are not counted
    {"<a></a >", u"a()", nullptr},
    {"<a x=1/>", nullptr, "Xml: parse error line 0"},
    {"<a x='1/>", nullptr, "Xml: parse error line 0"},
    {"<a>text", nullptr, "Xml: parse error line 0"},
    {"<a", nullptr, "Xml: parse error line 0"},
    {"<?php ?><a/>", nullptr, "Xml: parse error line 0"},
    {"<?XML version='1.0'?><a/>", u"a()", nullptr},
    {"<?xml-stylesheet href='s'?>\r\n<?other x?><a/>", u"a()", nullptr},
    {"garbage <a/> after", u"a()", nullptr},                // before the first "<": skipped
    {"<a/><b/>", u"a()", nullptr},                         // after the root: ignored
    {"", nullptr, nullptr},
    {"no element at all", nullptr, nullptr},
    {"<?xml version='1.0'?>", nullptr, nullptr},
    {"<?xml version='1.0'", nullptr, nullptr},
    {"<a>\xC3\xA9x</a>", u"a[x]()", nullptr},                // no mark: bytes from 0x80 dropped
    {"\xEF\xBB\xBF<a>\xC3\xA9x</a>", u"a[\u00E9x]()", nullptr},
    {"<a>x\0<b/></a>", nullptr, "Xml: parse error line 0", 13},  // a zero byte ends the text
};

TEST(XmlDocTest, TextLoadsAsTheReaderRulesSay) {
    XmlTest::CLogCatcher log;
    for (const TextCase& c : kTextCases) {
        const std::string text(c.text, c.length ? c.length : std::strlen(c.text));
        Doc doc(text);
        const std::vector<std::string> lines = log.Take();
        if (c.dump) {
            ASSERT_NE(doc.root, nullptr) << c.text << (lines.empty() ? "" : lines[0]);
            EXPECT_EQ(Dump(doc.root), c.dump) << c.text;
            EXPECT_TRUE(lines.empty()) << c.text;
        } else {
            EXPECT_EQ(doc.root, nullptr) << c.text;
            if (c.logged) {
                EXPECT_EQ(lines, std::vector<std::string>{c.logged}) << c.text;
            } else {
                EXPECT_TRUE(lines.empty()) << c.text;
            }
        }
    }
}

TEST(XmlDocTest, Utf16TextLoadsInEitherByteOrder) {
    const std::u16string text = u"<a v='\u20AC'>\u00E9\U0001F600</a>";
    Bytes little{0xFF, 0xFE};
    Bytes big{0xFE, 0xFF};
    for (char16_t unit : text) {
        little.push_back(u8(unit));
        little.push_back(u8(unit >> 8));
        big.push_back(u8(unit >> 8));
        big.push_back(u8(unit));
    }
    for (const Bytes& bytes : {little, big}) {
        Doc doc(bytes);
        ASSERT_NE(doc.root, nullptr);
        EXPECT_EQ(Dump(doc.root), u"a v=\u20AC[\u00E9\U0001F600]()");
    }
}

TEST(XmlDocTest, EachElementKeepsTheLineItStartsOn) {
    Doc doc("<a>\r\n <b/>\r\n\r\n <c\r\n x='1'>\r\n  <d>t\r\nt</d>\r\n </c>\r\n</a>");
    ASSERT_NE(doc.root, nullptr);
    EXPECT_EQ(doc.root->GetLine(), 0u);
    EXPECT_EQ(doc.root->GetChild(0)->GetLine(), 1u);
    const CXmlNode* c = doc.root->GetChild(1);
    EXPECT_EQ(c->GetLine(), 3u);
    EXPECT_EQ(c->GetChild(0)->GetLine(), 5u);
    EXPECT_EQ(Str(c->GetChild(0)->GetText()), u"t\r\nt");
}

std::string NestedText(u32 depth) {
    std::string text;
    for (u32 i = 0; i < depth; ++i)
        text += "<e>";
    for (u32 i = 0; i < depth; ++i)
        text += "</e>";
    return text;
}

TEST(XmlDocTest, TextNestingIsLimited) {
    XmlTest::CLogCatcher log;
    Doc deepest(NestedText(XMLDOC_MAX_DEPTH));
    ASSERT_NE(deepest.root, nullptr);
    u32 depth = 1;
    for (const CXmlNode* n = deepest.root; n->GetChildCount(); n = n->GetChild(0))
        ++depth;
    EXPECT_EQ(depth, XMLDOC_MAX_DEPTH);
    Doc tooDeep(NestedText(XMLDOC_MAX_DEPTH + 1));
    EXPECT_EQ(tooDeep.root, nullptr);
    Doc hostile(std::string(3000000, '<'));
    EXPECT_EQ(hostile.root, nullptr);
    std::string opened;
    for (u32 i = 0; i < 1000000; ++i)
        opened += "<a>";
    Doc deep(opened);
    EXPECT_EQ(deep.root, nullptr);
    EXPECT_EQ(log.Take().size(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Editing
// ---------------------------------------------------------------------------------------------

TEST(XmlDocTest, ChildLookupsTakeCaseIntoAccountOnlyWhereTheySay) {
    Doc doc("<r><b i='0'/><B i='1'/><c i='2'/><b i='3'/></r>");
    ASSERT_NE(doc.root, nullptr);
    i32 index = 99;
    EXPECT_EQ(doc.root->FindChild(u"B", &index), doc.root->GetChild(1));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(doc.root->FindChild(u"x", &index), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(doc.root->FindChild(u"B"), doc.root->GetChild(0));  // ignoring case
    EXPECT_EQ(doc.root->FindChild(u"C"), doc.root->GetChild(2));
    Doc lower("<r><b/></r>");
    EXPECT_EQ(lower.root->FindChild(u"B", &index), nullptr);
    EXPECT_NE(lower.root->FindChild(u"B"), nullptr);
    EXPECT_EQ(doc.root->CountChildren(u"b"), 3u);
    EXPECT_EQ(doc.root->CountChildren(u"c"), 1u);
    std::u16string found;
    u32 at = 0;
    while (const CXmlNode* n = doc.root->FindNextChild(u"b", &at))
        found += n->GetAttributeValue(u"i", u"?");
    EXPECT_EQ(found, u"03");
    EXPECT_EQ(at, 4u);
}

TEST(XmlDocTest, InsertRemoveAndMoveChildren) {
    Doc doc(XmlDocumentCreate());
    CXmlNode* root = doc.root;
    EXPECT_EQ(Str(root->GetName()), u"nil");
    root->InsertChild(u"b", 0);
    root->InsertChild(u"d", 99);   // past the end: appended
    root->InsertChild(u"a", 0);
    root->InsertChild(u"c", 2);
    EXPECT_EQ(Dump(root), u"nil(a()b()c()d())");
    CXmlNode* b = root->GetChild(1);
    b->InsertChild(u"x", 0)->InsertChild(u"y", 0);
    root->MoveChild(1, root->GetChild(2), 0);  // b with its subtree under c
    EXPECT_EQ(Dump(root), u"nil(a()c(b(x(y())))d())");
    root->MoveChild(0, root, 99);  // a to the end of its own parent
    EXPECT_EQ(Dump(root), u"nil(c(b(x(y())))d()a())");
    root->RemoveChild(u"c");
    EXPECT_EQ(Dump(root), u"nil(d()a())");
    root->RemoveChild(u"missing");
    root->RemoveChildAt(1);
    EXPECT_EQ(Dump(root), u"nil(d())");
    root->SetName(u"renamed");
    root->GetChild(0)->SetText(u"t");
    EXPECT_EQ(Dump(root), u"renamed(d[t]())");
    root->GetChild(0)->SetText(nullptr);
    EXPECT_EQ(root->GetChild(0)->GetText(), nullptr);
}

TEST(XmlDocTest, ContractViolationsAssert) {
    Doc doc("<r a='1'><c><d/></c></r>");
    Doc other(XmlDocumentCreate());
    CXmlNode* root = doc.root;
    const wchar* name;
    const wchar* value;
    EXPECT_ASSERT(root->GetAttribute(1, &name, &value), "index < m_count");
    EXPECT_ASSERT(root->GetChild(1), "index < m_count");
    EXPECT_ASSERT(root->RemoveChildAt(1), "index < m_count");
    EXPECT_ASSERT(root->MoveChild(1, root, 0), "index < m_count");
    EXPECT_ASSERT(root->MoveChild(0, other.root, 0), "newParent->m_doc == m_doc");
    EXPECT_ASSERT(root->MoveChild(0, root->GetChild(0)->GetChild(0), 0),
                  "!IsInSubtree(child, newParent)");
    EXPECT_EQ(Dump(root), u"r a=1(c(d()))");
}

TEST(XmlDocTest, AttributesAreFormattedReplacedAndRemoved) {
    Doc doc("<r a='1' b='2' a='3'/>");
    CXmlNode* root = doc.root;
    root->SetAttribute(u"a", u"%d-%s", -5, u"x");  // the first of that name
    root->SetAttribute(u"n", u"%u", 7u);
    EXPECT_EQ(Dump(root), u"r a=-5-x b=2 a=3 n=7()");
    EXPECT_EQ(Str(root->GetAttributeValue(u"n", u"d")), u"7");
    EXPECT_EQ(Str(root->GetAttributeValue(u"none", u"d")), u"d");
    root->RemoveAttribute(u"a");
    root->RemoveAttribute(u"none");
    EXPECT_EQ(Dump(root), u"r b=2 a=3 n=7()");
    const std::u16string longText(2000, u'z');
    root->SetAttribute(u"long", u"%s", longText.c_str());
    EXPECT_EQ(Str(root->GetAttributeValue(u"long", nullptr)),
              std::u16string(XMLDOC_SET_ATTRIBUTE_CHARS - 1, u'z'));
}

TEST(XmlDocTest, StringReferencesOutliveBufferGrowthAndRollover) {
    Doc doc(XmlDocumentCreate());
    CXmlNode* root = doc.root;
    for (u32 i = 0; i < 3000; ++i) {
        char16_t name[16];
        StrPrintf(name, 16, u"n%u", i);
        CXmlNode* child = root->InsertChild(name, i);
        child->SetText(name);  // a string taken from the same document's buffer
        child->SetText(child->GetText());
    }
    for (u32 i = 0; i < 3000; i += 7) {
        char16_t name[16];
        StrPrintf(name, 16, u"n%u", i);
        EXPECT_EQ(Str(root->GetChild(i)->GetName()), name);
        EXPECT_EQ(Str(root->GetChild(i)->GetText()), name);
    }
}

// ---------------------------------------------------------------------------------------------
// Writing text
// ---------------------------------------------------------------------------------------------

TEST(XmlDocTest, AttributesPerLineWrapUnderTheElementName) {
    Doc doc("<r a='1' b='2'/>");
    ASSERT_NE(doc.root, nullptr);
    EXPECT_EQ(AsString(Text(doc.root, 2, 1, true)), std::string("<r a=\"1\"\r\n  b=\"2\" />\n") + '\0');
    EXPECT_EQ(AsString(Text(doc.root, 2, 1, false)), std::string("<r a=\"1\"\r\n  b=\"2\"/>\n") + '\0');
    Doc three("<abc x='1' y='2' z='3'><in p='1' q='2' r='3' s='4'/></abc>");
    EXPECT_EQ(AsString(Text(three.root, 3, 2, false)),
              std::string("<abc x=\"1\" y=\"2\"\r\n"
                          "    z=\"3\">\n"
                          "   <in p=\"1\" q=\"2\"\r\n"
                          "      r=\"3\" s=\"4\"/>\n"
                          "</abc>\n") +
                  '\0');
}

TEST(XmlDocTest, WrittenTextEscapesAndIndents) {
    Doc doc(XmlDocumentCreate());
    CXmlNode* root = doc.root;
    root->SetAttribute(u"v", u"%s", u"<&>\"'\r\n\t");
    CXmlNode* a = root->InsertChild(u"a", 0);
    a->InsertChild(u"leaf", 0)->SetText(u"x<y");
    a->InsertChild(u"empty", 1)->SetText(u"");
    a->InsertChild(u"none", 2);
    EXPECT_EQ(AsString(Text(root, 4)),
              std::string("<nil v=\"&lt;&amp;&gt;&quot;&apos;&#xD;&#xA;\t\">\n"
                          "    <a>\n"
                          "        <leaf>x&lt;y</leaf>\n"
                          "        <empty></empty>\n"
                          "        <none/>\n"
                          "    </a>\n"
                          "</nil>\n") +
                  '\0');
    // Any node writes the whole document.
    EXPECT_EQ(Text(a->GetChild(0), 4), Text(root, 4));
}

TEST(XmlDocTest, TextWithCharactersFromU0080GetsAByteOrderMarkAndReadsBackEqual) {
    Doc doc(XmlDocumentCreate());
    doc.root->InsertChild(u"t", 0)->SetText(u"\u00E9\u20AC\U0001F600");
    const Bytes text = Text(doc.root);
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(Bytes(text.begin(), text.begin() + 3), (Bytes{0xEF, 0xBB, 0xBF}));
    Doc back(Bytes(text.begin(), text.end() - 1));
    ASSERT_NE(back.root, nullptr);
    EXPECT_EQ(Dump(back.root), Dump(doc.root));
    Doc ascii("<a>plain</a>");
    EXPECT_EQ(Text(ascii.root)[0], '<');
}

// Random trees; texts are never empty nor white space alone, which text cannot keep apart from
// the indentation.
void Grow(std::mt19937& random, CXmlNode* node, u32 depth, bool wide) {
    static const char16_t* const s_names[] = {u"a", u"bb", u"item-1", u"x.y", u"_z"};
    static const char16_t* const s_pieces[] = {u"<", u">", u"&", u"\"", u"'", u"\r", u"\n",
                                               u"\t", u" ", u"word", u"\u00E9", u"\u00FF",
                                               u"&amp;", u"]]>", u"\u20AC", u"\u3042"};
    auto text = [&]() {
        std::u16string s = u"v";
        for (u32 i = random() % 5; i > 0; --i) {
            const char16_t* piece = s_pieces[random() % (wide ? 16 : 14)];
            s += piece;
        }
        return s;
    };
    for (u32 i = random() % 4; i > 0; --i) {
        char16_t name[8];
        StrPrintf(name, 8, u"k%u", i);
        node->SetAttribute(name, u"%s", text().c_str());
    }
    const u32 children = depth < 5 ? random() % 4 : 0;
    if (!children && random() % 2)
        node->SetText(text().c_str());
    for (u32 i = 0; i < children; ++i)
        Grow(random, node->InsertChild(s_names[random() % 5], i), depth + 1, wide);
}

TEST(XmlDocTest, WrittenTextReadsBackEqualAndXmllintTakesIt) {
    Testing::CTempDir dir;
    std::mt19937 random(77);
    for (u32 round = 0; round < 60; ++round) {
        Doc doc(XmlDocumentCreate());
        Grow(random, doc.root, 0, true);
        const Bytes text = Text(doc.root, round % 4, 1 + round % 3, round % 2);
        ASSERT_EQ(text.back(), 0);
        Doc back(Bytes(text.begin(), text.end() - 1));
        ASSERT_NE(back.root, nullptr) << AsString(text);
        EXPECT_EQ(Dump(back.root), Dump(doc.root)) << round;
        const int lint = XmlTest::XmlLintAccepts(dir, std::string(text.begin(), text.end() - 1));
        ASSERT_NE(lint, -1) << "xmllint (Debian package libxml2-utils) is needed";
        EXPECT_EQ(lint, 1) << AsString(text);
    }
}

// ---------------------------------------------------------------------------------------------
// BXML2
// ---------------------------------------------------------------------------------------------

// <r a="x"><c>t</c><c/></r> as BXML2, written out by hand. Strings: "r" 0, "a" 2, "x" 4, "c" 6,
// "t" 8; references are twice the offsets.
const Bytes kSmallLittle = {
    'b', 'x', 'm', '2', 0, 0, 40, 0, 0, 0,  // table at 40
    0x01, 0x02, 0, 0, 0, 0, 4, 0, 0, 0, 8, 0, 0, 0,  // r: 1 attribute, 2 children; r a x
    0x40, 0x00, 12, 0, 0, 0, 16, 0, 0, 0,   // c with text t
    0x00, 0x00, 12, 0, 0, 0,                // c
    'r', 0, 'a', 0, 'x', 0, 'c', 0, 't', 0,
};
// The same written in the other byte order.
const Bytes kSmallBig = {
    '2', 'm', 'x', 'b', 0, 0, 0, 0, 0, 40,
    0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 8,
    0x40, 0x00, 0, 0, 0, 12, 0, 0, 0, 16,
    0x00, 0x00, 0, 0, 0, 12,
    'r', 0, 'a', 0, 'x', 0, 'c', 0, 't', 0,
};

TEST(XmlDocTest, BinaryIsWrittenAsTheFormatSaysAndLoadsInBothByteOrders) {
    Doc text("<r a='x'><c>t</c><c/></r>");
    ASSERT_NE(text.root, nullptr);
    EXPECT_EQ(Binary(text.root), kSmallLittle);
    Doc little(kSmallLittle);
    Doc big(kSmallBig);
    ASSERT_NE(little.root, nullptr);
    ASSERT_NE(big.root, nullptr);
    EXPECT_EQ(Dump(little.root), u"r a=x(c[t]()c())");
    EXPECT_EQ(Dump(big.root), u"r a=x(c[t]()c())");
    EXPECT_EQ(big.image, kSmallLittle);  // converted in place
    EXPECT_TRUE(little.root->GetFlags() & NODE_FLAG_USING_TEMP_HEAP);
}

// The other byte order, from the format's description. The walk stays inside the image: a
// broken writer fails the test here instead of crashing it.
Bytes Reversed(const Bytes& in) {
    Bytes out = in;
    auto swap = [&](size_t at, size_t n) { std::reverse(out.begin() + at, out.begin() + at + n); };
    auto le32 = [&](size_t at) {
        return u32(in[at]) | u32(in[at + 1]) << 8 | u32(in[at + 2]) << 16 | u32(in[at + 3]) << 24;
    };
    if (in.size() < 10) {
        ADD_FAILURE() << "Reversed: " << in.size() << " bytes hold no header";
        return out;
    }
    swap(0, 4);
    swap(4, 2);
    swap(6, 4);
    const u32 table = le32(6);
    if (table > in.size()) {
        ADD_FAILURE() << "Reversed: string table at " << table << " past the end " << in.size();
        return out;
    }
    size_t pos = 10;
    while (pos < table) {
        const u8 head = in[pos];
        const size_t descriptor = (head & 0x80) ? 9 : 2;
        if (pos + descriptor > table) {
            ADD_FAILURE() << "Reversed: descriptor at " << pos << " crosses the string table";
            return out;
        }
        u64 attributes = head & 0x3F;
        if (head & 0x80) {
            attributes = le32(pos + 1);
            swap(pos + 1, 4);
            swap(pos + 5, 4);
        }
        pos += descriptor;
        const u64 refs = 1 + ((head & 0x40) ? 1 : 0) + 2 * attributes;
        if (pos + 4 * refs > table) {
            ADD_FAILURE() << "Reversed: " << refs << " references at " << pos
                          << " cross the string table";
            return out;
        }
        for (u64 i = 0; i < refs; ++i, pos += 4)
            swap(pos, 4);
    }
    return out;
}

TEST(XmlDocTest, TheReversingHelperFailsOnBrokenImagesWithoutReadingPastThem) {
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"short", Bytes{'b', 'x', 'm', '2', 0}},
        {"table past the end", Bytes{'b', 'x', 'm', '2', 0, 0, 200, 0, 0, 0, 0}},
        {"descriptor across the table", Bytes{'b', 'x', 'm', '2', 0, 0, 15, 0, 0, 0, 0x80, 1, 0, 0, 0, 0}},
        {"references across the table", Bytes{'b', 'x', 'm', '2', 0, 0, 13, 0, 0, 0, 0x01, 0, 0, 0}},
        {"four billion attributes", Bytes{'b', 'x', 'm', '2', 0, 0, 19, 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes& bytes = c.bytes;
        EXPECT_NONFATAL_FAILURE(Reversed(bytes), "Reversed: ");
    }
}

void GrowNarrow(std::mt19937& random, CXmlNode* node, u32 depth) {
    auto text = [&]() {
        std::u16string s;
        for (u32 i = random() % 6; i > 0; --i)
            s.push_back(char16_t(1 + random() % 255));
        return s;
    };
    for (u32 i = random() % 3; i > 0; --i) {
        char16_t name[8];
        StrPrintf(name, 8, u"a%u", i);
        node->SetAttribute(name, u"%s", text().c_str());
    }
    if (random() % 3 == 0)
        node->SetText(text().c_str());
    const u32 children = depth < 5 ? random() % 4 : 0;
    for (u32 i = 0; i < children; ++i)
        GrowNarrow(random, node->InsertChild(text().c_str(), i), depth + 1);
}

TEST(XmlDocTest, BinaryRoundTripsInBothByteOrders) {
    std::mt19937 random(5);
    for (u32 round = 0; round < 50; ++round) {
        Doc doc(XmlDocumentCreate());
        GrowNarrow(random, doc.root, 0);
        const Bytes bytes = Binary(doc.root);
        Doc little(bytes);
        ASSERT_NE(little.root, nullptr);
        EXPECT_EQ(Dump(little.root), Dump(doc.root));
        Doc big(Reversed(bytes));
        ASSERT_NE(big.root, nullptr);
        EXPECT_EQ(Dump(big.root), Dump(doc.root));
        // A loaded tree writes the same bytes again, edited or not.
        EXPECT_EQ(Binary(little.root), bytes);
        little.root->SetAttribute(u"extra", u"1");
        little.root->RemoveAttribute(u"extra");
        EXPECT_FALSE(little.root->GetFlags() & NODE_FLAG_USING_TEMP_HEAP);
        EXPECT_EQ(Binary(little.root), bytes);
    }
}

TEST(XmlDocTest, LongDescriptorsStartAt64AttributesOr256Children) {
    struct Case {
        u32 attributes;
        u32 children;
        bool longForm;
    };
    const Case cases[] = {{63, 0, false}, {64, 0, true}, {0, 255, false}, {0, 256, true},
                          {63, 255, false}, {64, 256, true}};
    for (const Case& c : cases) {
        Doc doc(XmlDocumentCreate());
        for (u32 i = 0; i < c.attributes; ++i) {
            char16_t name[8];
            StrPrintf(name, 8, u"a%u", i);
            doc.root->SetAttribute(name, u"%u", i);
        }
        for (u32 i = 0; i < c.children; ++i)
            doc.root->InsertChild(u"c", i);
        const Bytes bytes = Binary(doc.root);
        if (c.longForm) {
            EXPECT_EQ(bytes[10], 0x80);
            EXPECT_EQ(bytes[11] | bytes[12] << 8, int(c.attributes));
            EXPECT_EQ(bytes[15] | bytes[16] << 8, int(c.children));
        } else {
            EXPECT_EQ(bytes[10], c.attributes);
            EXPECT_EQ(bytes[11], c.children);
        }
        Doc little(bytes);
        ASSERT_NE(little.root, nullptr);
        EXPECT_EQ(Dump(little.root), Dump(doc.root));
        Doc big(Reversed(bytes));
        ASSERT_NE(big.root, nullptr);
        EXPECT_EQ(Dump(big.root), Dump(doc.root));
    }
}

TEST(XmlDocTest, BinaryKeepsOnlyTheLowByteOfEachCharacterAndSharesStrings) {
    Doc doc(XmlDocumentCreate());
    doc.root->SetAttribute(u"v", u"%s", u"\u00E9\u0141\u20AC");
    doc.root->InsertChild(u"nil", 0)->SetText(u"nil");
    const Bytes bytes = Binary(doc.root);
    Doc back(bytes);
    ASSERT_NE(back.root, nullptr);
    EXPECT_EQ(Str(back.root->GetAttributeValue(u"v", nullptr)), u"\u00E9\u0041\u00AC");
    // "nil" once for two names and a text.
    const std::string all = AsString(bytes);
    EXPECT_EQ(all.find("nil"), all.rfind("nil"));
}

TEST(XmlDocTest, BinaryNestingIsLimited) {
    XmlTest::CLogCatcher log;
    for (u32 depth : {XMLDOC_MAX_DEPTH, XMLDOC_MAX_DEPTH + 1}) {
        Doc doc(XmlDocumentCreate());
        CXmlNode* node = doc.root;
        for (u32 i = 1; i < depth; ++i)
            node = node->InsertChild(u"d", 0);
        Doc back(Binary(doc.root));
        EXPECT_EQ(back.root != nullptr, depth <= XMLDOC_MAX_DEPTH) << depth;
    }
    EXPECT_EQ(log.Take(), std::vector<std::string>{"Xml: binary parse error"});
}

TEST(XmlDocTest, DeepTreesAreWrittenAndDestroyedWithoutRecursion) {
    Doc doc(XmlDocumentCreate());
    CXmlNode* node = doc.root;
    for (u32 i = 0; i < 200000; ++i)
        node = node->InsertChild(u"d", 0);
    node->SetText(u"end");
    const Bytes text = Text(doc.root, 0);
    EXPECT_EQ(AsString(Bytes(text.end() - 8, text.end())), std::string("</nil>\n") + '\0');
    const Bytes binary = Binary(doc.root);
    EXPECT_GT(binary.size(), 200000u * 6);
    doc.root->RemoveChildAt(0);
    EXPECT_EQ(doc.root->GetChildCount(), 0u);
}

TEST(XmlDocTest, MalformedBinaryFailsAtEveryTruncation) {
    XmlTest::CLogCatcher log;
    Doc source("<r a='1' b='2'><c x='y'>t</c><d/><e><f/></e></r>");
    const Bytes bytes = Binary(source.root);
    const Bytes reversed = Reversed(bytes);
    for (size_t length = 0; length < bytes.size(); ++length) {
        Doc little(Bytes(bytes.begin(), bytes.begin() + length));
        EXPECT_EQ(little.root, nullptr) << length;
        Doc big(Bytes(reversed.begin(), reversed.begin() + length));
        EXPECT_EQ(big.root, nullptr) << length;
    }
    log.Take();
}

TEST(XmlDocTest, MalformedBinaryIsRefused) {
    XmlTest::CLogCatcher log;
    auto with = [](size_t at, std::initializer_list<u8> values) {
        Bytes b = kSmallLittle;
        for (u8 v : values)
            b[at++] = v;
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        bool logged;
    };
    const Case cases[] = {
        {"reserved field", with(4, {1}), false},
        {"table past the end", with(6, {200}), false},
        {"last byte not zero", with(49, {'!'}), false},
        {"table before the first descriptor", with(6, {10}), true},
        {"table inside the descriptors", with(6, {30}), true},
        {"string past the end", with(16, {200}), true},
        {"more children than bytes", with(11, {200}), true},
        {"attribute count beyond the table", with(10, {0x3F}), true},
        {"long counts of four billion", with(10, {0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                  0xFF}),
         true},
        {"no descriptor", Bytes{'b', 'x', 'm', '2', 0, 0, 10, 0, 0, 0}, true},
        {"signature only", Bytes{'b', 'x', 'm', '2'}, false},
    };
    for (const Case& c : cases) {
        Doc doc(c.bytes);
        EXPECT_EQ(doc.root, nullptr) << c.what;
        const std::vector<std::string> lines = log.Take();
        if (c.logged) {
            EXPECT_EQ(lines, std::vector<std::string>{"Xml: binary parse error"}) << c.what;
        } else {
            EXPECT_TRUE(lines.empty()) << c.what;
        }
    }
    // A reversed image whose table offset lies past the end is turned no further than its end.
    Bytes big = kSmallBig;
    big[9] = 0xF0;
    big[8] = 0xFF;
    Doc doc(big);
    EXPECT_EQ(doc.root, nullptr);
}

// A large image that costs next to no memory: untouched pages of an anonymous mapping read as
// zeros, which the reader takes as empty short descriptors and references to the empty string.
class CSparseImage {
public:
    explicit CSparseImage(u64 bytes) : m_bytes(bytes) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        m_data = p == MAP_FAILED ? nullptr : static_cast<u8*>(p);
    }
    ~CSparseImage() {
        if (m_data)
            munmap(m_data, m_bytes);
    }
    CSparseImage(const CSparseImage&) = delete;
    CSparseImage& operator=(const CSparseImage&) = delete;

    u8* Data() const { return m_data; }
    // A BXML2 header with its string table at table, then one long root descriptor.
    void WriteRoot(u32 table, u32 attributes, u32 children) {
        const u8 head[19] = {'b', 'x', 'm', '2', 0, 0,
                             u8(table), u8(table >> 8), u8(table >> 16), u8(table >> 24),
                             0x80,
                             u8(attributes), u8(attributes >> 8), u8(attributes >> 16), u8(attributes >> 24),
                             u8(children), u8(children >> 8), u8(children >> 16), u8(children >> 24)};
        std::memcpy(m_data, head, sizeof(head));
    }

private:
    u64 m_bytes;
    u8* m_data;
};

// Counts the file seems to back (every reference fits before the string table) whose arrays
// would need 4 GiB or more: the array sizes once wrapped to 32 bits and the reader wrote far
// past a small block. Each is refused with the binary message; a large count that stays inside
// the allocator's limit still loads.
TEST(XmlDocTest, BinaryCountsWhoseArraysPassTheAllocatorsLimitAreRefused) {
    constexpr u64 DESCRIPTOR_END = 19;
    const struct {
        const char* what;
        u32 attributes;
        u32 children;
        bool loads;
    } cases[] = {
        {"2^27 attributes: 4 GiB of attributes wrapped to 0", 1u << 27, 0, false},
        {"2^27 + 1 attributes: wrapped to 32 bytes", (1u << 27) + 1, 0, false},
        {"2^26 attributes: 2 GiB, past the limit", 1u << 26, 0, false},
        {"2^29 children: 4 GiB of pointers wrapped to 0", 0, 1u << 29, false},
        {"2^29 + 3 children: wrapped to 24 bytes", 0, (1u << 29) + 3, false},
        {"a million attributes", 1000000, 0, true},
        {"a hundred thousand children", 0, 100000, true},
    };
    XmlTest::CLogCatcher log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Just enough before the table for the references and the children's least descriptors.
        const u64 table = DESCRIPTOR_END + 4 * (1 + 2 * u64(c.attributes)) + 6 * u64(c.children);
        const u64 bytes = table + 1;
        ASSERT_LT(bytes, 1ull << 32);
        CSparseImage image(bytes);
        if (!image.Data())
            GTEST_SKIP() << "no room for a sparse mapping of " << bytes << " bytes";
        image.WriteRoot(u32(table), c.attributes, c.children);
        CXmlNode* root = XmlDocumentLoad(u32(bytes), image.Data());
        const std::vector<std::string> lines = log.Take();
        if (c.loads) {
            ASSERT_NE(root, nullptr);
            EXPECT_EQ(root->GetAttributeCount(), c.attributes);
            EXPECT_EQ(root->GetChildCount(), c.children);
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_EQ(root, nullptr);
            EXPECT_EQ(lines, std::vector<std::string>{"Xml: binary parse error"});
        }
        XmlDocumentFree(root);
    }
}

u64 PeakResidentBytes() {
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return u64(usage.ru_maxrss) * 1024;
}

// Counts the file seems to back but whose entries are broken cost memory only for what is
// there: no attribute array before its references have been checked, no node or child slot
// before a child's descriptor is read. Here 2^24 attributes (half a GiB of array) and 2^22
// children (half a GiB of nodes) fail at their first entry.
TEST(XmlDocTest, BinaryCountsCostMemoryOnlyForTheEntriesThere) {
    XmlTest::CLogCatcher log;
    const u64 peakBefore = PeakResidentBytes();
    const struct {
        u32 attributes;
        u32 children;
    } cases[] = {{1u << 24, 0}, {0, 1u << 22}};
    for (const auto& c : cases) {
        const u64 refsEnd = 19 + 4 * (1 + 2 * u64(c.attributes));
        const u64 table = refsEnd + 6 * u64(c.children);
        CSparseImage image(table + 1);
        if (!image.Data())
            GTEST_SKIP() << "no room for a sparse mapping";
        image.WriteRoot(u32(table), c.attributes, c.children);
        // The first attribute's name points past the end; the first child's descriptor claims
        // four billion attributes.
        std::memset(image.Data() + 23, 0xFF, c.attributes ? 4 : 9);
        EXPECT_EQ(XmlDocumentLoad(u32(table + 1), image.Data()), nullptr);
        EXPECT_EQ(log.Take(), std::vector<std::string>{"Xml: binary parse error"});
    }
    EXPECT_LT(PeakResidentBytes() - peakBefore, 64ull << 20);
}

// The characters of a document take two bytes each: text or a string table of a GiB or more
// would pass the allocator's limit, which ended the process. Such a load is refused.
TEST(XmlDocTest, DocumentsWhoseCharactersPassTheAllocatorsLimitAreRefused) {
    constexpr u64 BYTES = (1ull << 30) + 64;
    CSparseImage image(BYTES);
    if (!image.Data())
        GTEST_SKIP() << "no room for a sparse mapping";
    XmlTest::CLogCatcher log;
    // Zeros: 7-bit text that ends at once, read into a buffer sized for the whole image.
    EXPECT_EQ(XmlDocumentLoad(u32(BYTES), image.Data()), nullptr);
    EXPECT_EQ(log.Take(), std::vector<std::string>{"Xml: text of 1073741888 bytes is too large"});
    // One empty root and a string table of a GiB.
    const u8 head[] = {'b', 'x', 'm', '2', 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(image.Data(), head, sizeof(head));
    EXPECT_EQ(XmlDocumentLoad(u32(BYTES), image.Data()), nullptr);
    EXPECT_EQ(log.Take(), std::vector<std::string>{"Xml: binary parse error"});
}

// ---------------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------------

TEST(XmlDocTest, FilesAreWrittenAndLoaded) {
    Testing::CTempDir dir;
    const std::u16string base = dir.SystemPath() + u"\\";
    Doc doc("<r a='1'><c>t\u00E9</c></r>");
    ASSERT_NE(doc.root, nullptr);
    ASSERT_TRUE(doc.root->GetChild(0)->WriteTextFile((base + u"t.xml").c_str(), 2, 8, true));
    ASSERT_TRUE(doc.root->WriteBinaryFile((base + u"b.bxml").c_str()));
    EXPECT_EQ(dir.ReadFile("t.xml"), "<r a=\"1\">\n  <c>t</c>\n</r>\n");
    EXPECT_EQ(dir.ReadFile("b.bxml"), AsString(Binary(doc.root)));
    for (const char16_t* name : {u"t.xml", u"b.bxml"}) {
        Doc back(XmlDocumentLoadFile((base + name).c_str()));
        ASSERT_NE(back.root, nullptr);
        EXPECT_EQ(Dump(back.root), u"r a=1(c[t]())");
    }
    EXPECT_EQ(XmlDocumentLoadFile((base + u"missing.xml").c_str()), nullptr);
    EXPECT_FALSE(doc.root->WriteTextFile((base + u"no\\such\\dir.xml").c_str(), 2, 8, true));
    EXPECT_FALSE(doc.root->WriteBinaryFile((base + u"no\\such\\dir.bxml").c_str()));
    XmlDocumentFree(nullptr);
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* entry = readdir(d)) {
            if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
                names.push_back(entry->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A write that fails part of the way (the file-size limit stands in for a full disk) leaves the
// file that was there whole and nothing beside it. A replaced file keeps its rights; a read-only
// one is not replaced.
TEST(XmlDocTest, AFailedWriteLeavesTheEarlierFileWhole) {
    Testing::CTempDir dir;
    const std::u16string path = dir.SystemPath() + u"\\doc.xml";
    Doc small("<r a='1'/>");
    ASSERT_NE(small.root, nullptr);
    ASSERT_TRUE(small.root->WriteTextFile(path.c_str(), 2, 8, true));
    const std::string before = dir.ReadFile("doc.xml");
    Doc big(XmlDocumentCreate());
    for (u32 i = 0; i < 300; ++i)
        big.root->InsertChild(u"child", i)->SetAttribute(u"n", u"%u", i);
    ASSERT_GT(Text(big.root).size(), 4096u);
    EXPECT_IN_CHILD({
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {1024, 1024};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        EXPECT_FALSE(big.root->WriteTextFile(path.c_str(), 2, 8, true));
        EXPECT_FALSE(big.root->WriteBinaryFile(path.c_str()));
    });
    EXPECT_EQ(dir.ReadFile("doc.xml"), before);
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"doc.xml"});

    ASSERT_EQ(chmod(dir.File("doc.xml").c_str(), 0640), 0);
    ASSERT_TRUE(big.root->WriteBinaryFile(path.c_str()));
    EXPECT_EQ(dir.ReadFile("doc.xml"), AsString(Binary(big.root)));
    struct stat st;
    ASSERT_EQ(stat(dir.File("doc.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    ASSERT_EQ(chmod(dir.File("doc.xml").c_str(), 0444), 0);
    EXPECT_FALSE(small.root->WriteTextFile(path.c_str(), 2, 8, true));
    EXPECT_EQ(dir.ReadFile("doc.xml"), AsString(Binary(big.root)));
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"doc.xml"});
}

}  // namespace
