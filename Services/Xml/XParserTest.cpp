#include "Services/Xml/XParser.h"

#include "Services/Xml/Testing/XmlTestSupport.h"
#include "Testing/Testing.h"

#include <rapidxml/rapidxml.hpp>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A parser over a private, modifiable copy of the text.
struct Parsed {
    explicit Parsed(const std::string& source) : text(source.begin(), source.end()) {
        text.push_back(0);
        root = parser.Parse(text.data());
    }
    i32 ErrorOffset() const {
        const char* pos = parser.GetErrorPos();
        return pos ? i32(pos - text.data()) : -1;
    }
    std::vector<char> text;
    XParser parser;
    XNode* root;
};

std::string ValueOf(const XBase* record) {
    return std::string(record->Value(), record->ValueLength());
}

std::vector<std::string> ChildNames(const XNode* node) {
    std::vector<std::string> names;
    for (const XNode* c = node->FirstNode(); c; c = c->NextSibling())
        names.emplace_back(c->Name(), c->NameLength());
    return names;
}

// ---------------------------------------------------------------------------------------------
// Node kinds and the text merge
// ---------------------------------------------------------------------------------------------

TEST(XParserTest, TextAndCdataMergeIntoTheElementValueAndChildrenAreElementsOnly) {
    Parsed p("<a>x<b/>y<![CDATA[<z>&amp;]]></a>");
    ASSERT_NE(p.root, nullptr);
    EXPECT_EQ(ValueOf(p.root), "xy<z>&amp;");
    EXPECT_EQ(p.root->Value()[p.root->ValueLength()], 0);
    EXPECT_EQ(ChildNames(p.root), std::vector<std::string>{"b"});
    const XNode* b = p.root->FirstNode();
    EXPECT_EQ(b->ValueLength(), 0u);
    EXPECT_STREQ(b->Value(), "");
    EXPECT_EQ(b->Parent(), p.root);
}

TEST(XParserTest, SingleTextIsTakenInPlaceAndWhiteSpaceRunsBetweenTagsAreDropped) {
    struct Case {
        const char* text;
        const char* value;
        u32 children;
    };
    const Case cases[] = {
        {"<a>\n  <b/>\n</a>", "", 1},     // white space only between tags: dropped
        {"<a> t </a>", " t ", 0},           // other runs keep their white space
        {"<a>t</a>", "t", 0},               // one run: the text itself, terminated in place
        {"<a><![CDATA[]]>x</a>", "x", 0},   // an empty CDATA joins nothing
        {"<a>x<![CDATA[]]></a>", "x", 0},
        {"<a><![CDATA[ ]]></a>", " ", 0},   // CDATA is never dropped
        {"<a>\r\n x \r\n</a>", "\r\n x \r\n", 0},
        {"<a> <b/> x <c/> </a>", " x ", 2},
    };
    for (const Case& c : cases) {
        Parsed p(c.text);
        ASSERT_NE(p.root, nullptr) << c.text;
        EXPECT_EQ(ValueOf(p.root), c.value) << c.text;
        EXPECT_EQ(ChildNames(p.root).size(), c.children) << c.text;
    }
}

TEST(XParserTest, TheDocumentNodeIsTheParentOfTopLevelElements) {
    Parsed p("<?xml version='1.0'?><!DOCTYPE r><!-- c --><r/><s/>");
    ASSERT_NE(p.root, nullptr);
    XNode* document = p.root->Parent();
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->Parent(), nullptr);
    EXPECT_EQ(document->NameLength(), 0u);
    EXPECT_EQ(document->Offset(), -1);
    EXPECT_EQ(document->Document(), p.parser.Document());
    EXPECT_EQ(p.root->Document(), p.parser.Document());
    EXPECT_EQ(ChildNames(document), (std::vector<std::string>{"r", "s"}));
    EXPECT_EQ(document->FirstNode(), p.root);  // one wrapper per record
    EXPECT_EQ(p.root->NextSibling()->PreviousSibling(), p.root);
}

TEST(XParserTest, TopLevelCdataJoinsTheDocumentValueAndMakesNoElement) {
    Parsed p("<![CDATA[x]]><r/><![CDATA[y]]>");
    ASSERT_NE(p.root, nullptr);
    EXPECT_EQ(ValueOf(p.root->Parent()), "xy");
    EXPECT_EQ(ChildNames(p.root->Parent()), std::vector<std::string>{"r"});

    Parsed alone("<![CDATA[x]]>");
    EXPECT_EQ(alone.root, nullptr);
    EXPECT_STREQ(alone.parser.GetErrorMessage(), "no data");
}

// ---------------------------------------------------------------------------------------------
// References
// ---------------------------------------------------------------------------------------------

TEST(XParserTest, PredefinedAndNumericReferencesExpandInTextAndAttributes) {
    struct Case {
        const char* escaped;
        const char* expanded;
    };
    const Case cases[] = {
        {"&lt;&#65;&#x42;", "<AB"},
        {"&amp;&apos;&quot;&gt;", "&'\">"},
        {"&#xe9;&#233;", "\xC3\xA9\xC3\xA9"},           // two bytes
        {"&#x20AC;", "\xE2\x82\xAC"},                   // three bytes
        {"&#xFFFD;&#xD7FF;&#xE000;", "\xEF\xBF\xBD\xED\x9F\xBF\xEE\x80\x80"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},              // four bytes
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},             // the last scalar value
        {"&foo; & &AMP;", "&foo; & &AMP;"},             // not references: kept
        {"a&#x41;b&lt;c", "aAb<c"},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("<a>") + c.escaped + "</a>";
        Parsed inText(text);
        ASSERT_NE(inText.root, nullptr) << text;
        EXPECT_EQ(ValueOf(inText.root), c.expanded) << text;

        const std::string attr = std::string("<a v=\"") + c.escaped + "\"/>";
        Parsed inAttr(attr);
        ASSERT_NE(inAttr.root, nullptr) << attr;
        u32 length = 0;
        const char* value = inAttr.root->AttributeText("v", &length);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(std::string(value, length), c.expanded) << attr;
    }
}

// ---------------------------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------------------------

struct ErrorCase {
    const char* text;
    const char* message;
    i32 offset;  // of the error position from the start of the text given to Parse
};

const ErrorCase kErrorCases[] = {
    {"", "no data", 0},
    {"  \n\t", "no data", 4},
    {"<?xml version='1.0'?><!-- c --><!DOCTYPE a>", "no data", 43},
    {"x", "expected <", 0},
    {"<a/>x", "expected <", 4},
    {"\xEF\xBB\xBFx", "expected <", 3},
    {"\xEF\xBB\xBF\xEF\xBB\xBF<a/>", "expected <", 3},  // one mark only
    {"<a>", "unexpected end of data", 3},
    {"<a><![CDATA[x</a>", "unexpected end of data", 17},
    {"<!-- x", "unexpected end of data", 6},
    {"<a></A>", "invalid closing tag name", 6},
    {"<a><b></a>", "invalid closing tag name", 9},
    {"<>", "expected element name", 1},
    {"<a b>", "expected =", 4},
    {"<a b=1/>", "expected ' or \"", 5},
    {"<a b='1/>", "expected ' or \"", 9},
    {"<a =''/>", "expected >", 3},
    {"<a/ >", "expected >", 3},
    {"<a></a x>", "expected >", 7},
    {"<a>&#x110000;</a>", "invalid numeric character entity", 3},
    {"<a>&#xD800;</a>", "invalid numeric character entity", 3},
    {"<a>&#57343;</a>", "invalid numeric character entity", 3},
    {"<a>&#0;</a>", "invalid numeric character entity", 3},
    {"<a>&#x;</a>", "invalid numeric character entity", 3},
    {"<a v='x&#xDFFF;'/>", "invalid numeric character entity", 7},
    {"<a>&#65</a>", "expected ;", 7},
};

TEST(XParserTest, ErrorsGiveTheMessageAndThePositionWhereTheyWereFound) {
    for (const ErrorCase& c : kErrorCases) {
        Parsed p(c.text);
        EXPECT_EQ(p.root, nullptr) << c.text;
        EXPECT_STREQ(p.parser.GetErrorMessage(), c.message) << c.text;
        EXPECT_EQ(p.ErrorOffset(), c.offset) << c.text;
    }
}

// A text of 2 GiB could ask the pool for a joined value as long as itself, past what the
// allocator gives: it is refused before anything is read or written. The text is one small block
// mapped read-only over and over.
TEST(XParserTest, TextsOfTwoGibibytesAreRefused) {
    constexpr size_t BLOCK = 1 << 20;
    constexpr size_t BLOCKS = 2048;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const int fd = memfd_create("xml-text", 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, BLOCK), 0);
    void* block = mmap(nullptr, BLOCK, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(block, MAP_FAILED);
    std::memset(block, 'x', BLOCK);
    std::memcpy(block, "<a>", 3);
    munmap(block, BLOCK);
    void* span = mmap(nullptr, BLOCK * BLOCKS + page, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (span == MAP_FAILED) {
        close(fd);
        GTEST_SKIP() << "no room for the mapping";
    }
    char* text = static_cast<char*>(span);
    for (size_t i = 0; i < BLOCKS; ++i)
        ASSERT_NE(mmap(text + i * BLOCK, BLOCK, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0), MAP_FAILED);
    // The terminator on a page of its own.
    ASSERT_NE(mmap(text + BLOCKS * BLOCK, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                   -1, 0),
              MAP_FAILED);
    XParser parser;
    EXPECT_EQ(parser.Parse(text), nullptr);
    EXPECT_STREQ(parser.GetErrorMessage(), "text too large");
    munmap(span, BLOCK * BLOCKS + page);
    close(fd);
}

TEST(XParserTest, ASuccessfulParseClearsTheLastError) {
    std::vector<char> bad{'x', 0};
    std::vector<char> good{'<', 'a', '/', '>', 0};
    XParser parser;
    EXPECT_EQ(parser.Parse(bad.data()), nullptr);
    EXPECT_STREQ(parser.GetErrorMessage(), "expected <");
    EXPECT_NE(parser.Parse(good.data()), nullptr);
    EXPECT_STREQ(parser.GetErrorMessage(), "");
    EXPECT_EQ(parser.GetErrorPos(), nullptr);
}

TEST(XParserTest, NestingIsLimitedWithACleanError) {
    auto nested = [](u32 depth) {
        std::string text;
        for (u32 i = 0; i < depth; ++i)
            text += "<e>";
        for (u32 i = 0; i < depth; ++i)
            text += "</e>";
        return text;
    };
    Parsed deepest(nested(XPARSER_MAX_DEPTH));
    ASSERT_NE(deepest.root, nullptr);
    u32 depth = 1;
    for (const XNode* n = deepest.root->FirstNode(); n; n = n->FirstNode())
        ++depth;
    EXPECT_EQ(depth, XPARSER_MAX_DEPTH);

    Parsed tooDeep(nested(XPARSER_MAX_DEPTH + 1));
    EXPECT_EQ(tooDeep.root, nullptr);
    EXPECT_STREQ(tooDeep.parser.GetErrorMessage(), "nesting too deep");
    EXPECT_EQ(tooDeep.ErrorOffset(), i32(3 * XPARSER_MAX_DEPTH + 1));

    // What a hostile server might send: far deeper than any stack would take.
    std::string hostile;
    for (u32 i = 0; i < 2000000; ++i)
        hostile += "<a>";
    Parsed p(hostile);
    EXPECT_EQ(p.root, nullptr);
    EXPECT_STREQ(p.parser.GetErrorMessage(), "nesting too deep");

    // The count starts over with each parse and each sibling.
    std::string siblings = "<r>";
    for (u32 i = 0; i < 3 * XPARSER_MAX_DEPTH; ++i)
        siblings += "<c><d/></c>";
    siblings += "</r>";
    Parsed wide(siblings);
    EXPECT_NE(wide.root, nullptr);
}

// Our checks wrap the parsing library under flags of our own: another user of the library with
// the same plain flags still gets the library's behaviour, even after our reader has run.
TEST(XParserTest, OtherUsersOfTheParsingLibraryKeepItsOwnBehaviour) {
    Parsed ours("<a>&#0;</a>");
    EXPECT_EQ(ours.root, nullptr);

    std::string deep;
    for (u32 i = 0; i < XPARSER_MAX_DEPTH + 10; ++i)
        deep += "<e>";
    deep += "&#0;";
    for (u32 i = 0; i < XPARSER_MAX_DEPTH + 10; ++i)
        deep += "</e>";
    std::vector<char> text(deep.begin(), deep.end());
    text.push_back(0);
    auto plain = std::make_unique<rapidxml::xml_document<char>>();
    constexpr int FLAGS =
        rapidxml::parse_no_element_values | rapidxml::parse_validate_closing_tags;
    EXPECT_NO_THROW(plain->parse<FLAGS>(text.data()));
    u32 depth = 0;
    for (const rapidxml::xml_node<char>* n = plain->first_node(); n; n = n->first_node("e"))
        ++depth;
    EXPECT_EQ(depth, XPARSER_MAX_DEPTH + 10);
}

// ---------------------------------------------------------------------------------------------
// Offsets
// ---------------------------------------------------------------------------------------------

TEST(XParserTest, OffsetsCountFromAfterTheByteOrderMark) {
    Parsed p("\xEF\xBB\xBF<r a='1'>\n <s  bb=\"2\"/></r>");
    ASSERT_NE(p.root, nullptr);
    EXPECT_EQ(p.root->Offset(), 1);
    EXPECT_EQ(p.root->FirstAttribute()->Offset(), 4);  // the byte after the name
    const XNode* s = p.root->FirstNode("s");
    EXPECT_EQ(s->Offset(), 12);
    EXPECT_EQ(s->FirstAttribute()->Offset(), 17);

    XNode* made = p.root->AppendNode("m");
    EXPECT_EQ(made->Offset(), -1);
    XAttribute* attr = p.root->AppendAttribute("z", "v");
    EXPECT_EQ(attr->Offset(), -1);

    Parsed plain("<r/>");
    EXPECT_EQ(plain.root->Offset(), 1);
}

TEST(XParserTest, DetachedRecordsHaveNoParentDocumentOrOffset) {
    Parsed p("<r a='1'><s><t/></s></r>");
    XNode* s = p.root->FirstNode("s");
    XNode* t = s->FirstNode();
    XAttribute* a = p.root->FirstAttribute();
    s->Remove();
    a->Remove();
    EXPECT_EQ(p.root->FirstNode(), nullptr);
    EXPECT_EQ(p.root->FirstAttribute(), nullptr);
    EXPECT_EQ(s->Parent(), nullptr);
    EXPECT_EQ(s->Document(), nullptr);
    EXPECT_EQ(t->Document(), nullptr);
    EXPECT_EQ(t->Offset(), -1);
    EXPECT_EQ(a->Parent(), nullptr);
    EXPECT_EQ(a->Document(), nullptr);
    EXPECT_EQ(a->Offset(), -1);
    EXPECT_EQ(a->NextAttribute(), nullptr);
    s->Remove();  // again: nothing
    a->Remove();
    EXPECT_EQ(t->Parent(), s);  // the detached subtree stays whole
}

// ---------------------------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------------------------

TEST(XParserTest, AttributeLookups) {
    Parsed p("<r empty='' n=' -12x' big='99999999999' a='1' a='2'/>");
    ASSERT_NE(p.root, nullptr);
    u32 length = 99;
    EXPECT_EQ(p.root->AttributeText("missing", &length), nullptr);
    EXPECT_EQ(length, 0u);
    length = 99;
    EXPECT_STREQ(p.root->AttributeText("empty", &length), "");
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(p.root->AttributeText("a", nullptr), "1");  // the first of that name
    EXPECT_STREQ(p.root->AttributeText("abc", 1, nullptr), "1");  // measured by the length
    EXPECT_EQ(p.root->AttributeInt("n", 7), -12);
    EXPECT_EQ(p.root->AttributeInt("big", 7), INT32_MAX);
    EXPECT_EQ(p.root->AttributeInt("missing", 7), 7);
    EXPECT_EQ(p.root->AttributeInt("empty", 7), 0);
    EXPECT_STREQ(p.root->FirstAttribute()->Name(), "empty");
    EXPECT_STREQ(p.root->LastAttribute()->Value(), "2");
    EXPECT_STREQ(p.root->LastAttribute()->PreviousAttribute()->Value(), "1");
    EXPECT_EQ(p.root->FirstAttribute()->PreviousAttribute(), nullptr);
    EXPECT_EQ(p.root->FirstAttribute()->Parent(), p.root);
}

TEST(XParserTest, DecimalValuesClampToTheirRange) {
    struct Case {
        const char* text;
        i32 value32;
        i64 value64;
    };
    const Case cases[] = {
        {"42", 42, 42},
        {" \t\n-7x", -7, -7},
        {"+5", 5, 5},
        {"abc", 0, 0},
        {"-", 0, 0},
        {"- 5", 0, 0},
        {"2147483647", INT32_MAX, 2147483647},
        {"2147483648", INT32_MAX, 2147483648},
        {"-2147483648", INT32_MIN, -2147483648ll},
        {"-2147483649", INT32_MIN, -2147483649ll},
        {"9223372036854775807", INT32_MAX, INT64_MAX},
        {"9223372036854775808", INT32_MAX, INT64_MAX},
        {"-9223372036854775808", INT32_MIN, INT64_MIN},
        {"-9223372036854775809", INT32_MIN, INT64_MIN},
        {"184467440737095516160", INT32_MAX, INT64_MAX},  // past 64 bits too
        {"0000000000000000000000012", 12, 12},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("<r><v>") + c.text + "</v></r>";
        Parsed p(text);
        ASSERT_NE(p.root, nullptr) << text;
        EXPECT_EQ(p.root->ChildInt("v", 1), c.value32) << c.text;
        EXPECT_EQ(p.root->ChildInt64("v", 1), c.value64) << c.text;
        EXPECT_EQ(p.root->FirstNode()->ValueInt(), c.value32) << c.text;
    }
    // A value set with a length is read only that far.
    Parsed p("<r/>");
    p.root->SetValue("123456", 3);
    EXPECT_EQ(p.root->ValueInt(), 123);
}

TEST(XParserTest, NameSearchesWalkTheirChainInOrder) {
    Parsed p("<r><a i='1'/><b i='2'/><a i='3'/><ab i='4'/><b i='5'/></r>");
    ASSERT_NE(p.root, nullptr);
    auto id = [](const XNode* n) { return n ? n->AttributeInt("i", 0) : 0; };
    EXPECT_EQ(id(p.root->FirstNode()), 1);
    EXPECT_EQ(id(p.root->FirstNode("b")), 2);
    EXPECT_EQ(id(p.root->LastNode("a")), 3);
    EXPECT_EQ(id(p.root->LastNode()), 5);
    EXPECT_EQ(id(p.root->FirstNode("abc", 2)), 4);
    EXPECT_EQ(id(p.root->FirstNode("A")), 0);  // case matters
    EXPECT_EQ(id(p.root->FirstNode("a")->NextSibling("a")), 3);
    EXPECT_EQ(id(p.root->LastNode()->PreviousSibling("a")), 3);
    EXPECT_EQ(id(p.root->LastNode()->PreviousSibling("b")), 2);
    EXPECT_EQ(id(p.root->FirstNode()->PreviousSibling()), 0);
    EXPECT_EQ(id(p.root->LastNode()->NextSibling()), 0);
}

TEST(XParserTest, ChildValuesAndTheNullSafeForms) {
    Parsed p("<r><t>te<![CDATA[xt]]></t><n>-3</n><e/><b>YWJj</b></r>");
    ASSERT_NE(p.root, nullptr);
    u32 length = 99;
    EXPECT_STREQ(p.root->ChildText("t", &length), "text");
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(p.root->ChildText("none", &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(p.root->ChildText("e", nullptr), "");
    EXPECT_EQ(p.root->ChildInt("n", 9), -3);
    EXPECT_EQ(p.root->ChildInt("none", 9), 9);
    EXPECT_EQ(p.root->ChildInt64("none", -9), -9);

    TArray<u8> bytes;
    bytes.Add(u8(7));
    p.root->ChildBase64(&bytes, "b");
    ASSERT_EQ(bytes.Count(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.Ptr()), 3), "abc");
    p.root->ChildBase64(&bytes, "e");
    EXPECT_EQ(bytes.Count(), 0u);

    const XNode* none = nullptr;
    length = 99;
    EXPECT_EQ(XFirstNode(none, "t"), nullptr);
    EXPECT_EQ(XNextSibling(none), nullptr);
    EXPECT_STREQ(XAttrText(none, "a", "def", &length), "def");
    EXPECT_EQ(length, 99u);
    EXPECT_STREQ(XAttrText(p.root, "a", "def", &length), "def");
    EXPECT_EQ(length, 0u);  // the node exists: AttributeText wrote it
    length = 99;
    EXPECT_STREQ(XChildText(p.root, "none", "def", &length), "def");
    EXPECT_EQ(length, 99u);  // written only when the child is found
    EXPECT_STREQ(XChildText(p.root, "t", "def", &length), "text");
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(XChildInt(none, "n", 5), 5);
    EXPECT_EQ(XChildInt(p.root, "n", 5), -3);
    EXPECT_EQ(XAttrInt(none, "n", -1, 6), 6);
    bytes.Add(u8(1));
    XChildBase64(none, &bytes, "b");
    EXPECT_EQ(bytes.Count(), 0u);
    XChildBase64(p.root, &bytes, "b");
    EXPECT_EQ(bytes.Count(), 3u);
    EXPECT_EQ(XFirstNode(p.root, "n")->ValueInt(), -3);
}

TEST(XParserTest, Base64DecodingFollowsTheTextRules) {
    struct Case {
        const char* text;
        std::vector<u8> bytes;
    };
    const Case cases[] = {
        {"YWJj", {'a', 'b', 'c'}},
        {"YWI=", {'a', 'b'}},
        {"/w==", {0xFF}},
        {"-w==", {0xFF}},          // "-" reads as "/"
        {"YW", {}},                // less than one group
        {"YWJjZA", {'a', 'b', 'c'}},  // a partial group is ignored
        {"YWJj\xC3\xA9\xC3\xA9", {}},  // a byte from 0x80 spoils everything
        {"YW==YWJj", {'a'}},       // padding ends the decoding
        {"YWJj Zm9v", {}},         // a character outside the alphabet refuses the text
        {"YWJjZm9!", {'a', 'b', 'c', 'f', 'o'}},  // in the fourth place it ends the data
        {"Y===", {}},              // padding in the second place is no group
        {"YWJj=m9v", {}},          // nor in the first
    };
    for (const Case& c : cases) {
        const std::string text = std::string("<r><b>") + c.text + "</b></r>";
        Parsed p(text);
        ASSERT_NE(p.root, nullptr);
        TArray<u8> bytes;
        p.root->ChildBase64(&bytes, "b");
        EXPECT_EQ(std::vector<u8>(bytes.begin(), bytes.end()), c.bytes) << c.text;
    }
}

// ---------------------------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------------------------

TEST(XParserTest, AppendAttributeReplacesTheValueOfAnExistingName) {
    Parsed p("<r a='1'/>");
    XAttribute* first = p.root->FirstAttribute();
    XAttribute* again = p.root->AppendAttribute("a", "22");
    EXPECT_EQ(again, first);
    EXPECT_EQ(p.root->FirstAttribute()->NextAttribute(), nullptr);
    EXPECT_STREQ(p.root->AttributeText("a", nullptr), "22");
    p.root->AppendAttributeInt("n", -45);
    EXPECT_EQ(p.root->AttributeInt("n", 0), -45);
    p.root->AppendAttribute("long", "value", 2, 3);
    u32 length;
    const char* value = p.root->AttributeText("lo", &length);
    EXPECT_EQ(std::string(value, length), "val");
}

TEST(XParserTest, ProgramBuiltNodesKeepTheirValuesAndPointers) {
    XParser parser;
    XNode* root = parser.CreateRoot("root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Parent()->FirstNode(), root);
    EXPECT_EQ(root->Document(), parser.Document());
    const char* name = "child";
    XNode* child = root->AppendNode(name, "v");
    EXPECT_EQ(child->Name(), name);  // stored, not copied
    EXPECT_EQ(root->AppendNodeInt("n", INT32_MIN)->ValueInt64(), INT32_MIN);
    child->SetValueInt(77);
    EXPECT_STREQ(child->Value(), "77");
    child->SetName("renamed", 3);
    EXPECT_EQ(root->FirstNode("ren"), child);
    EXPECT_STREQ(root->ChildText("ren", nullptr), "77");
    child->SetValue(nullptr);
    EXPECT_STREQ(child->Value(), "");
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"ren", "n"}));

    XNode* other = parser.CreateRoot("other");
    EXPECT_EQ(other->Parent()->FirstNode(), other);
    EXPECT_EQ(other->NextSibling(), nullptr);
    EXPECT_EQ(root->Parent(), nullptr);  // the earlier tree was detached
}

std::string ParserDump(const XNode* node) {
    std::string out = std::string(node->Name(), node->NameLength());
    for (const XAttribute* a = node->FirstAttribute(); a; a = a->NextAttribute())
        out += " " + std::string(a->Name(), a->NameLength()) + "=" + ValueOf(a);
    if (node->ValueLength())
        out += " '" + ValueOf(node) + "'";
    out += "(";
    for (const XNode* c = node->FirstNode(); c; c = c->NextSibling())
        out += ParserDump(c);
    return out + ")";
}

TEST(XParserTest, AppendCopyCopiesTheWholeSubtree) {
    Parsed source("<s a='1' b='2'>x<c d='3'>y<e/>z</c><f/></s>");
    Parsed target("<t/>");
    XNode* copy = target.root->AppendCopy(source.root);
    EXPECT_EQ(ParserDump(copy), "s a=1 b=2 'x'(c d=3 'yz'(e())f())");
    EXPECT_EQ(copy->Parent(), target.root);
    EXPECT_EQ(copy->Offset(), -1);
    EXPECT_EQ(copy->Name(), source.root->Name());  // shared, not copied
}

TEST(XParserTest, AppendCopyIntoItselfCopiesTheTreeAsItWas) {
    Parsed p("<r><a><b/></a></r>");
    XNode* a = p.root->FirstNode("a");
    a->AppendCopy(p.root);
    EXPECT_EQ(ParserDump(p.root), "r(a(b()r(a(b()))))");
    XNode* b = p.root->FirstNode()->FirstNode();
    b->AppendCopy(b);
    EXPECT_EQ(ParserDump(b), "b(b())");
}

// ---------------------------------------------------------------------------------------------
// The pool
// ---------------------------------------------------------------------------------------------

TEST(XParserTest, PoolAllocationsAreAlignedZeroedAndGrowPastTheFirstBlock) {
    XParser parser(64, 128);
    std::vector<u8*> blocks;
    for (u32 alignment : {1u, 2u, 8u, 16u, 64u, 3u}) {
        auto* p = static_cast<u8*>(parser.Allocate(5, 1, alignment));
        EXPECT_EQ(unsigned_ptr(p) % alignment, 0u) << alignment;
        for (u32 i = 0; i < 5; ++i)
            EXPECT_EQ(p[i], 0);
        std::memset(p, 0xAB, 5);
        blocks.push_back(p);
    }
    auto* big = static_cast<u8*>(parser.Allocate(10000, 0, 1));  // larger than a chunk
    std::memset(big, 1, 10000);
    auto* after = static_cast<u8*>(parser.Allocate(4, 0, 4));
    std::memset(after, 2, 4);
    for (u8* p : blocks)
        EXPECT_EQ(p[4], 0xAB);
    EXPECT_EQ(big[9999], 1);
}

TEST(XParserTest, ParseNoResetKeepsTextCopiedIntoThePool) {
    XParser parser(32, 64);
    const char source[] = "<r><v>kept</v></r>";
    char* text = static_cast<char*>(parser.Allocate(sizeof(source), 0, 1));
    std::memcpy(text, source, sizeof(source));
    XNode* root = parser.ParseNoReset(text);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->ChildText("v", nullptr), "kept");
    parser.Clear();
    char again[] = "<q/>";
    EXPECT_STREQ(parser.Parse(again)->Name(), "q");
}

TEST(XParserTest, CallerMemoryHoldsTheDocumentAndTheFirstBlock) {
    alignas(16) static u8 memory[4096 + 64];
    {
        XParser parser(memory + 3, 4096, 256);  // not aligned: the parser aligns
        char text[] = "<r a='1'><b>t</b></r>";
        XNode* root = parser.Parse(text);
        ASSERT_NE(root, nullptr);
        EXPECT_STREQ(root->ChildText("b", nullptr), "t");
        for (u32 i = 0; i < 200; ++i)
            root->AppendNodeInt("n", i32(i));  // past the caller's memory
        EXPECT_EQ(root->LastNode()->ValueInt(), 199);
    }
    EXPECT_ASSERT(XParser tooSmall(memory, XParser::DocumentBytes(), 256),
                  "initChunk > sizeof(*m_doc)");
    {
        XParser parser(memory, XParser::DocumentBytes() + 1, 256);
        char text[] = "<r/>";
        EXPECT_NE(parser.Parse(text), nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// Against libxml2
// ---------------------------------------------------------------------------------------------

struct LintCase {
    const char* text;
    bool accepted;           // by this reader
    const char* difference;  // why xmllint decides otherwise, or null when it agrees
};

std::string Nested(u32 depth) {
    std::string text;
    for (u32 i = 0; i < depth; ++i)
        text += "<e>";
    for (u32 i = 0; i < depth; ++i)
        text += "</e>";
    return text;
}

const LintCase kLintCases[] = {
    {"<a/>", true, nullptr},
    {"<a></a >", true, nullptr},
    {"  <a/>  \n", true, nullptr},
    {"<?xml version='1.0' encoding='UTF-8'?>\n<a/>", true, nullptr},
    {"<!DOCTYPE a>\n<a/>", true, nullptr},
    {"<!DOCTYPE a [<!ELEMENT a ANY>]><a/>", true, nullptr},
    {"<a b='1' c = \"2\"/>", true, nullptr},
    {"<a>&lt;&amp;&gt;&quot;&apos;</a>", true, nullptr},
    {"<a>&#65;&#x42;&#x10FFFF;&#xFFFD;</a>", true, nullptr},
    {"<a><![CDATA[<x>&]]></a>", true, nullptr},
    {"<!-- c --><a><!-- d --><?pi x?></a><!-- e -->", true, nullptr},
    {"\xEF\xBB\xBF<a>\xC3\xA9</a>", true, nullptr},
    {"<a:b xmlns:a='urn:x'><a:c/></a:b>", true, nullptr},
    {"<a>x<b/>y</a>", true, nullptr},
    {"", false, nullptr},
    {"x", false, nullptr},
    {"<a>", false, nullptr},
    {"<a></b>", false, nullptr},
    {"<a></A>", false, nullptr},
    {"<a b=1/>", false, nullptr},
    {"<a b='1/>", false, nullptr},
    {"<a b></a>", false, nullptr},
    {"<>", false, nullptr},
    {"<a/>x", false, nullptr},
    {"<a>&#x110000;</a>", false, nullptr},
    {"<a>&#xD800;</a>", false, nullptr},
    {"<a>&#0;</a>", false, nullptr},
    {"<a>&#65</a>", false, nullptr},
    {"<a><![CDATA[x</a>", false, nullptr},
    {"<!-- x", false, nullptr},
    {"<![CDATA[x]]>", false, nullptr},
    {"<?xml version='1.0'?>", false, nullptr},
    // Where this reader is more lenient than XML 1.0.
    {"<a/><b/>", true, "several top-level elements"},
    {"<![CDATA[x]]><a/>", true, "CDATA outside the root"},
    {"<a>&foo;</a>", true, "unknown entity references are kept"},
    {"<a>AT&T</a>", true, "a bare ampersand is kept"},
    {"<a><!-- a -- b --></a>", true, "the contents of comments are not checked"},
    {"<a><!-- a ---></a>", true, "nor how a comment ends"},
    {"<a b='1' b='2'/>", true, "repeated attributes"},
    {"<a b='<'/>", true, "'<' in an attribute value"},
    {"<a>]]></a>", true, "']]>' in character data"},
    {"<1a/>", true, "names are not checked against the XML name rules"},
    {"<a>&#1;</a>", true, "references to control characters"},
    {"<a>\x01</a>", true, "control characters in the text"},
    {"<a>\xFF</a>", true, "bytes that are not UTF-8"},
};

TEST(XParserTest, AcceptsAndRejectsAsXmllintDoesExceptForKnownLenience) {
    Testing::CTempDir dir;
    std::vector<LintCase> cases(std::begin(kLintCases), std::end(kLintCases));
    // libxml2 limits nesting too, one level deeper.
    const std::string deepest = Nested(XPARSER_MAX_DEPTH);
    const std::string oneMore = Nested(XPARSER_MAX_DEPTH + 1);
    const std::string tooDeep = Nested(XPARSER_MAX_DEPTH + 2);
    cases.push_back({deepest.c_str(), true, nullptr});
    cases.push_back({oneMore.c_str(), false, "libxml2 takes 257 levels"});
    cases.push_back({tooDeep.c_str(), false, nullptr});
    for (const LintCase& c : cases) {
        Parsed p(c.text);
        const std::string shown = std::string(c.text).substr(0, 60);
        EXPECT_EQ(p.root != nullptr, c.accepted) << shown << ": " << p.parser.GetErrorMessage();
        const int lint = XmlTest::XmlLintAccepts(dir, c.text);
        ASSERT_NE(lint, -1) << "xmllint (Debian package libxml2-utils) is needed";
        const bool lintAccepts = c.difference ? !c.accepted : c.accepted;
        EXPECT_EQ(lint == 1, lintAccepts) << shown;
    }
}

}  // namespace
