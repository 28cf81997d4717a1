#include "Services/Xml/XBuilder.h"

#include "Core/Basics/Guid.h"
#include "Services/ChunkedBuffer/ChunkedBuffer.h"
#include "Services/TokenTable/TokenTable.h"
#include "Services/Xml/XParser.h"
#include "Services/Xml/Testing/XmlTestSupport.h"
#include "Testing/Testing.h"

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Str(const TArray<char>& out) {
    return std::string(out.Ptr(), out.Count());
}

std::string Str(const XBuilder& b) {
    std::string out(b.Bytes(), '\0');
    EXPECT_EQ(b.CopyOut(out.data(), b.Bytes()), b.Bytes());
    return out;
}

// The outputs the writing cases run through: the array; a chunked buffer whose chunks are so
// small that names, escapes and the "]]" check straddle chunk ends; and the buffer built in
// 64 KiB of memory as the reflection writer does.
enum EWriter { WRITER_ARRAY, WRITER_TINY_CHUNKS, WRITER_IN_PLACE };
const EWriter kWriters[] = {WRITER_ARRAY, WRITER_TINY_CHUNKS, WRITER_IN_PLACE};
const char* const kWriterNames[] = {"array", "tiny chunks", "in place"};

class CWriter {
public:
    explicit CWriter(EWriter kind) : m_kind(kind) {
        switch (kind) {
        case WRITER_ARRAY:
            m_builder = std::make_unique<XArrayBuilder>(&m_array);
            break;
        case WRITER_TINY_CHUNKS:
            m_buffer = std::make_unique<CChunkedBuffer>(u32(sizeof(m_first)), m_first, 2);
            m_builder = std::make_unique<XBuilder>(m_buffer.get());
            break;
        case WRITER_IN_PLACE:
            m_memory = std::make_unique<u8[]>(XBUILDER_STACK_BYTES);
            m_builder = std::make_unique<XBuilder>(XBUILDER_STACK_BYTES, m_memory.get(), 0);
            break;
        }
    }
    CXBuilderBase& B() { return *m_builder; }
    std::string Out() const {
        if (m_kind == WRITER_ARRAY)
            return Str(m_array);
        const XBuilder& b = static_cast<const XBuilder&>(*m_builder);
        if (m_buffer) {
            EXPECT_TRUE(m_buffer->CheckIntegrity());
        }
        return Str(b);
    }

private:
    EWriter m_kind;
    TArray<char> m_array;
    u8 m_first[3];
    std::unique_ptr<CChunkedBuffer> m_buffer;
    std::unique_ptr<u8[]> m_memory;
    std::unique_ptr<CXBuilderBase> m_builder;  // last: it goes before its output
};

// ---------------------------------------------------------------------------------------------
// The state machine, one operation at a time from every mode
// ---------------------------------------------------------------------------------------------

// Steps: E ElementBegin(name), A AttributeBegin(attribute), a AttributeEnd, T Text(text),
// / ElementEnd, $ End, D WriteDeclaration("1.0", "utf-8").
void RunSteps(CXBuilderBase& b, const std::string& steps, const char* name, const char* attribute,
              const char* text) {
    for (char step : steps) {
        switch (step) {
        case 'E': b.ElementBegin(name); break;
        case 'A': b.AttributeBegin(attribute); break;
        case 'a': b.AttributeEnd(); break;
        case 'T': b.Text(text); break;
        case '/': b.ElementEnd(); break;
        case '$': b.End(); break;
        case 'D': b.WriteDeclaration("1.0", "utf-8"); break;
        default: ADD_FAILURE() << step;
        }
    }
}

struct Mode {
    const char* steps;  // how the mode is reached (names "e" and "a", text "t"), indent 2
    u32 mode;
};

const Mode kModes[] = {
    {"", XBUILDER_MODE_START},            // 0
    {"EE/", XBUILDER_MODE_CONTENT},       // 1: "<e>\n  <e/>\n", one element open
    {"E/", XBUILDER_MODE_CONTENT},        // 2: "<e/>\n", none open
    {"ET", XBUILDER_MODE_TEXT},           // 3: "<e>t"
    {"E/T", XBUILDER_MODE_TEXT},          // 4: "<e/>\nt", none open
    {"E", XBUILDER_MODE_TAG},             // 5: "<e"
    {"EA", XBUILDER_MODE_ATTRIBUTE},      // 6: "<e a=\""
    {"$", XBUILDER_MODE_DONE},            // 7: "\0"
    {"T", XBUILDER_MODE_ERROR},           // 8: nothing; "Unattached text" logged
};

struct Transition {
    u32 from;            // index into kModes
    char step;           // done with names "f" and text "x"
    const char* output;  // everything written, setup included
    u32 outputBytes;     // 0: strlen(output)
    u32 mode;
    const char* error;   // logged by the step, or null
};

constexpr const char* INVALID = "RapidXml: Invalid XBuilder mode";

const Transition kTransitions[] = {
    // ElementBegin
    {0, 'E', "<f", 0, XBUILDER_MODE_TAG, nullptr},
    {1, 'E', "<e>\n  <e/>\n  <f", 0, XBUILDER_MODE_TAG, nullptr},
    {2, 'E', "<e/>\n", 0, XBUILDER_MODE_ERROR, "RapidXml: Multiple top level elements"},
    {3, 'E', "<e>t\n  <f", 0, XBUILDER_MODE_TAG, nullptr},
    {4, 'E', "<e/>\nt\n<f", 0, XBUILDER_MODE_TAG, nullptr},
    {5, 'E', "<e>\n  <f", 0, XBUILDER_MODE_TAG, nullptr},
    {6, 'E', "<e a=\"\">\n  <f", 0, XBUILDER_MODE_TAG, nullptr},
    {7, 'E', "", 1, XBUILDER_MODE_ERROR, INVALID},
    {8, 'E', "", 0, XBUILDER_MODE_ERROR, nullptr},
    // AttributeBegin
    {0, 'A', "", 0, XBUILDER_MODE_ERROR, "RapidXml: Attribute outside of element"},
    {1, 'A', "<e>\n  <e/>\n", 0, XBUILDER_MODE_ERROR, "RapidXml: Attribute outside of element"},
    {2, 'A', "<e/>\n", 0, XBUILDER_MODE_ERROR, "RapidXml: Attribute outside of element"},
    {3, 'A', "<e>t", 0, XBUILDER_MODE_ERROR, "RapidXml: Attribute outside of element"},
    {4, 'A', "<e/>\nt", 0, XBUILDER_MODE_ERROR, "RapidXml: Attribute outside of element"},
    {5, 'A', "<e f=\"", 0, XBUILDER_MODE_ATTRIBUTE, nullptr},
    {6, 'A', "<e a=\"\" f=\"", 0, XBUILDER_MODE_ATTRIBUTE, nullptr},
    {7, 'A', "", 1, XBUILDER_MODE_ERROR, INVALID},
    {8, 'A', "", 0, XBUILDER_MODE_ERROR, nullptr},
    // AttributeEnd
    {0, 'a', "", 0, XBUILDER_MODE_ERROR, "RapidXml: Unmatched attribute end"},
    {1, 'a', "<e>\n  <e/>\n", 0, XBUILDER_MODE_ERROR, "RapidXml: Unmatched attribute end"},
    {2, 'a', "<e/>\n", 0, XBUILDER_MODE_ERROR, "RapidXml: Unmatched attribute end"},
    {3, 'a', "<e>t", 0, XBUILDER_MODE_ERROR, "RapidXml: Unmatched attribute end"},
    {4, 'a', "<e/>\nt", 0, XBUILDER_MODE_ERROR, "RapidXml: Unmatched attribute end"},
    {5, 'a', "<e", 0, XBUILDER_MODE_ERROR, "RapidXml: Unmatched attribute end"},
    {6, 'a', "<e a=\"\"", 0, XBUILDER_MODE_TAG, nullptr},
    {7, 'a', "", 1, XBUILDER_MODE_ERROR, INVALID},
    {8, 'a', "", 0, XBUILDER_MODE_ERROR, nullptr},
    // Text
    {0, 'T', "", 0, XBUILDER_MODE_ERROR, "RapidXml: Unattached text"},
    {1, 'T', "<e>\n  <e/>\nx", 0, XBUILDER_MODE_TEXT, nullptr},
    {2, 'T', "<e/>\nx", 0, XBUILDER_MODE_TEXT, nullptr},
    {3, 'T', "<e>tx", 0, XBUILDER_MODE_TEXT, nullptr},
    {4, 'T', "<e/>\ntx", 0, XBUILDER_MODE_TEXT, nullptr},
    {5, 'T', "<e>x", 0, XBUILDER_MODE_TEXT, nullptr},
    {6, 'T', "<e a=\"x", 0, XBUILDER_MODE_ATTRIBUTE, nullptr},
    {7, 'T', "", 1, XBUILDER_MODE_ERROR, INVALID},
    {8, 'T', "", 0, XBUILDER_MODE_ERROR, nullptr},
    // ElementEnd
    {0, '/', "", 0, XBUILDER_MODE_ERROR, "RapidXml: Unmatched element end tag"},
    {1, '/', "<e>\n  <e/>\n</e>\n", 0, XBUILDER_MODE_CONTENT, nullptr},
    {2, '/', "<e/>\n", 0, XBUILDER_MODE_ERROR, "RapidXml: Unmatched element end tag"},
    {3, '/', "<e>t</e>\n", 0, XBUILDER_MODE_CONTENT, nullptr},
    {4, '/', "<e/>\nt", 0, XBUILDER_MODE_ERROR, "RapidXml: Unmatched element end tag"},
    {5, '/', "<e/>\n", 0, XBUILDER_MODE_CONTENT, nullptr},
    {6, '/', "<e a=\"\"/>\n", 0, XBUILDER_MODE_CONTENT, nullptr},
    {7, '/', "", 1, XBUILDER_MODE_ERROR, INVALID},
    {8, '/', "", 0, XBUILDER_MODE_ERROR, nullptr},
    // End: always one zero byte, but once
    {0, '$', "", 1, XBUILDER_MODE_DONE, nullptr},
    {1, '$', "<e>\n  <e/>\n", 12, XBUILDER_MODE_ERROR, "RapidXml: Document missing end tag"},
    {2, '$', "<e/>\n", 6, XBUILDER_MODE_DONE, nullptr},
    {3, '$', "<e>t", 5, XBUILDER_MODE_ERROR, INVALID},
    {4, '$', "<e/>\nt", 7, XBUILDER_MODE_ERROR, INVALID},
    {5, '$', "<e", 3, XBUILDER_MODE_ERROR, INVALID},
    {6, '$', "<e a=\"", 7, XBUILDER_MODE_ERROR, INVALID},
    {7, '$', "", 1, XBUILDER_MODE_DONE, nullptr},
    {8, '$', "", 1, XBUILDER_MODE_ERROR, nullptr},
    // WriteDeclaration: only at the start
    {0, 'D', "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n", 0, XBUILDER_MODE_START, nullptr},
    {1, 'D', "<e>\n  <e/>\n", 0, XBUILDER_MODE_ERROR, INVALID},
    {2, 'D', "<e/>\n", 0, XBUILDER_MODE_ERROR, INVALID},
    {3, 'D', "<e>t", 0, XBUILDER_MODE_ERROR, INVALID},
    {4, 'D', "<e/>\nt", 0, XBUILDER_MODE_ERROR, INVALID},
    {5, 'D', "<e", 0, XBUILDER_MODE_ERROR, INVALID},
    {6, 'D', "<e a=\"", 0, XBUILDER_MODE_ERROR, INVALID},
    {7, 'D', "", 1, XBUILDER_MODE_ERROR, INVALID},
    {8, 'D', "", 0, XBUILDER_MODE_ERROR, nullptr},
};

TEST(XBuilderTest, EveryOperationFromEveryModeWritesAndMovesAsTheTableSays) {
    XmlTest::CLogCatcher log;
    for (EWriter writer : kWriters) {
        for (const Transition& t : kTransitions) {
            const Mode& from = kModes[t.from];
            const std::string label = std::string(kWriterNames[writer]) + ": from \"" +
                                      from.steps + "\" step " + t.step;
            CWriter w(writer);
            CXBuilderBase& b = w.B();
            b.SetIndent(2);
            RunSteps(b, from.steps, "e", "a", "t");
            ASSERT_EQ(b.GetMode(), from.mode) << label;
            log.Take();
            RunSteps(b, std::string(1, t.step), "f", "f", "x");
            const u32 bytes = t.outputBytes ? t.outputBytes : u32(std::strlen(t.output));
            EXPECT_EQ(w.Out(), std::string(t.output, bytes)) << label;
            EXPECT_EQ(b.GetMode(), t.mode) << label;
            const std::vector<std::string> lines = log.Take();
            if (t.error) {
                EXPECT_EQ(lines, std::vector<std::string>{t.error}) << label;
            } else {
                EXPECT_TRUE(lines.empty()) << label << ": " << (lines.empty() ? "" : lines[0]);
            }
        }
    }
}

TEST(XBuilderTest, AfterAMisuseOnlyEndStillWrites) {
    XmlTest::CLogCatcher log;
    TArray<char> out;
    XArrayBuilder b(&out);
    b.Text("t");
    b.ElementBegin("a");
    b.Attribute("x", "1");
    b.ElementText("b", "t");
    b.ElementEnd();
    b.End();
    b.End();
    EXPECT_EQ(Str(out), std::string("\0\0", 2));
    EXPECT_EQ(log.Take(), std::vector<std::string>{"RapidXml: Unattached text"});
}

TEST(XBuilderTest, ResetGoesBackToTheStartAndTheArrayKeepsItsBytes) {
    XmlTest::CLogCatcher log;
    TArray<char> out;
    XArrayBuilder b(&out);
    b.ElementBegin("a");
    b.ElementBegin("b");
    b.Text("\x01");
    EXPECT_EQ(b.GetMode(), u32(XBUILDER_MODE_ERROR));
    b.Reset();
    EXPECT_EQ(b.GetMode(), u32(XBUILDER_MODE_START));
    EXPECT_EQ(b.GetOpenElements(), 0u);
    b.ElementEmpty("c");
    b.End();
    EXPECT_EQ(Str(out), std::string("<a>\n<b><c/>\n\0", 13));
}

TEST(XBuilderTest, NullNamesAreProgrammingErrors) {
    TArray<char> out;
    XArrayBuilder b(&out);
    EXPECT_ASSERT(b.ElementBegin(nullptr), "name");
    b.ElementBegin("a");
    EXPECT_ASSERT(b.AttributeBegin(nullptr), "name");
    EXPECT_ASSERT(b.WriteNode(nullptr), "root");
}

// ---------------------------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------------------------

TEST(XBuilderTest, DeclarationAttributesAndIndentationMakeTheDocumentLines) {
    TArray<char> out;
    XArrayBuilder b(&out);
    b.SetIndent(2);
    b.WriteDeclaration("1.0", "utf-8");
    b.ElementBegin("a");
    b.Attribute("x", "1");
    b.ElementText("b", "t");
    b.ElementEmpty("c");
    b.ElementEnd();
    b.End();
    EXPECT_EQ(Str(out), std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                    "<a x=\"1\">\n"
                                    "  <b>t</b>\n"
                                    "  <c/>\n"
                                    "</a>\n") +
                            std::string(1, '\0'));
    EXPECT_EQ(b.GetMode(), u32(XBUILDER_MODE_DONE));
}

TEST(XBuilderTest, IndentationGrowsByLevelAndZeroIndentStillBreaksLines) {
    for (u32 indent : {0u, 3u, 7u}) {
        TArray<char> out;
        XArrayBuilder b(&out);
        b.SetIndent(indent);
        b.WriteDeclaration("1.0", nullptr);
        for (u32 i = 0; i < 6; ++i)
            b.ElementBegin("n");
        b.ElementText("leaf", "v");
        for (u32 i = 0; i < 6; ++i)
            b.ElementEnd();
        b.End();
        std::string expected = "<?xml version=\"1.0\"?>\n";
        for (u32 i = 0; i < 6; ++i)
            expected += std::string(indent * i, ' ') + "<n>\n";
        expected += std::string(indent * 6, ' ') + "<leaf>v</leaf>\n";
        for (u32 i = 6; i-- > 0;)
            expected += std::string(indent * i, ' ') + "</n>\n";
        expected.push_back(0);
        EXPECT_EQ(Str(out), expected) << indent;
    }
}

// The expected escaping of one byte, written from the rules.
std::string Escaped(u8 c, bool attribute) {
    switch (c) {
    case '<': return "&lt;";
    case '&': return "&amp;";
    case '>': return ">";
    case '"': return attribute ? "&quot;" : "\"";
    case '\n': return attribute ? "&#xA;" : "\n";
    case '\r': return attribute ? "&#xD;" : "\r";
    default: return std::string(1, char(c));
    }
}

TEST(XBuilderTest, EveryByteIsEscapedByTheTextAndAttributeRules) {
    XmlTest::CLogCatcher log;
    for (u32 c = 1; c < 256; ++c) {
        const char text[] = {'a', char(c), 'b', 0};
        for (bool attribute : {false, true}) {
            TArray<char> out;
            XArrayBuilder b(&out);
            b.ElementBegin("e");
            if (attribute)
                b.Attribute("v", text);
            else
                b.Text(text);
            const bool invalid = c < 0x20 && c != '\t' && c != '\n' && c != '\r';
            std::string expected = attribute ? "<e v=\"" : "<e>";
            if (invalid) {
                expected += "a";
                EXPECT_EQ(b.GetMode(), u32(XBUILDER_MODE_ERROR)) << c;
                char shown[8];
                std::snprintf(shown, sizeof(shown), "&#%X;", c);
                const std::string message = std::string("RapidXml: ") +
                                            (attribute ? "Invalid attribute text" : "Invalid text") +
                                            ", {a" + shown + "b}";
                EXPECT_EQ(log.Take(), std::vector<std::string>{message}) << c;
            } else {
                expected += "a" + Escaped(u8(c), attribute) + "b";
                if (attribute)
                    expected += "\"";
                EXPECT_TRUE(log.Take().empty()) << c;
            }
            EXPECT_EQ(Str(out), expected) << c << (attribute ? " attribute" : " text");
        }
    }
}

TEST(XBuilderTest, GreaterThanIsEscapedOnlyAfterTwoClosingBrackets) {
    struct Case {
        std::vector<const char*> pieces;
        const char* text;
    };
    const Case cases[] = {
        {{"a]]>b"}, "a]]&gt;b"},
        {{"a]>b>"}, "a]>b>"},
        {{"]]>]]>"}, "]]&gt;]]&gt;"},
        {{"a]]", ">b"}, "a]]&gt;b"},  // across calls: the output decides
        {{"a]", "]>b"}, "a]]&gt;b"},
        {{">"}, ">"},
    };
    for (EWriter writer : kWriters) {
        for (const Case& c : cases) {
            CWriter w(writer);
            w.B().ElementBegin("e");
            for (const char* piece : c.pieces)
                w.B().Text(piece);
            EXPECT_EQ(w.Out(), std::string("<e>") + c.text) << kWriterNames[writer] << ": " << c.text;
        }
    }
    TArray<char> out;
    XArrayBuilder b(&out);
    b.ElementBegin("e");
    b.Attribute("v", "]]>");
    EXPECT_EQ(Str(out), "<e v=\"]]>\"");
}

TEST(XBuilderTest, InvalidByteMessagesShowTwentyBytesAroundIt) {
    XmlTest::CLogCatcher log;
    struct Case {
        std::string text;
        const char* excerpt;
        const char* written;  // before the bad byte
    };
    const std::string digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    const Case cases[] = {
        {"ab\x01" "cd", "ab&#1;cd", "ab"},
        {digits.substr(0, 5) + "\x1F" + digits.substr(5), "01234&#1F;56789abcdefghi", "01234"},
        {digits.substr(0, 15) + "\x02" + digits.substr(15), "56789abcde&#2;fghijklmn",
         "0123456789abcde"},
        {digits.substr(0, 30) + "\x0B" + digits.substr(30, 3), "efghijklmnopqrst&#B;uvw",
         "0123456789abcdefghijklmnopqrst"},
        {std::string("\t\n\x0C"), "&#9;&#A;&#C;", "\t\n"},
    };
    for (const Case& c : cases) {
        TArray<char> out;
        XArrayBuilder b(&out);
        b.ElementBegin("e");
        b.Text(c.text.c_str(), i32(c.text.size()));
        EXPECT_EQ(log.Take(),
                  std::vector<std::string>{std::string("RapidXml: Invalid text, {") + c.excerpt + "}"})
            << c.excerpt;
        EXPECT_EQ(Str(out), std::string("<e>") + c.written);
    }
}

TEST(XBuilderTest, LengthsStopEarlyAtAZeroByte) {
    TArray<char> out;
    XArrayBuilder b(&out);
    b.ElementBegin("element", 2);
    b.Attribute("name", "value", 1, 3);
    b.Text("ab\0cd", 5);
    b.Text("xyz", 0);
    b.ElementEnd();
    b.End();
    EXPECT_EQ(Str(out), std::string("<el n=\"val\">ab</el>\n") + std::string(1, '\0'));
}

TEST(XBuilderTest, ConvenienceElementsFormatTheirValues) {
    TArray<char> out;
    XArrayBuilder b(&out);
    const GUID guid{0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
    const u8 bytes[] = {'a', 'b', 'c', 'd'};
    b.ElementBegin("r");
    b.AttributeInt("i", INT32_MIN);
    b.ElementInt("n", -42);
    b.ElementGuid("g", guid);
    b.ElementBase64("b", bytes, 4);
    b.ElementBase64("z", bytes, 0);
    b.ElementText("t", "");
    b.ElementText("u", "ignored", -1, 0);
    b.ElementTextW("w", u"\u00E9\u20AC<");
    b.ElementTextW("v", u"");
    b.ElementEnd();
    b.End();
    EXPECT_EQ(Str(out), std::string("<r i=\"-2147483648\">\n"
                                    "<n>-42</n>\n"
                                    "<g>0123ABCD-4567-89EF-FEDC-BA9876543210</g>\n"
                                    "<b>YWJjZA==</b>\n"
                                    "<z/>\n"
                                    "<t/>\n"
                                    "<u/>\n"
                                    "<w>\xC3\xA9\xE2\x82\xAC&lt;</w>\n"
                                    "<v/>\n"
                                    "</r>\n") +
                            std::string(1, '\0'));
}

// ---------------------------------------------------------------------------------------------
// XBuilder: the chunked buffer as output, and its read side
// ---------------------------------------------------------------------------------------------

void Grow(std::mt19937& random, XNode* node, u32 depth, std::vector<std::string>& strings);

// A document of about 230 KiB (more than the stack memory holds) with escapes throughout.
void WriteLargeDocument(CXBuilderBase& b) {
    b.SetIndent(1);
    b.WriteDeclaration("1.0", "utf-8");
    b.ElementBegin("root");
    b.Attribute("kind", "a \"quoted\"\nvalue");
    for (i32 i = 0; i < 3000; ++i) {
        b.ElementBegin("item");
        b.AttributeInt("id", i * 7919 - 1000000);
        b.ElementText("text", "some <text> & ]]> more ]]");
        b.ElementText("tail", ">x");
        b.ElementBase64("data", &i, sizeof(i));
        b.ElementEnd();
    }
    b.ElementEnd();
}

std::string Join(const ChunkedBufferPiece* pieces, u32 count) {
    std::string out;
    for (u32 i = 0; i < count; ++i) {
        EXPECT_GT(pieces[i].length, 0u);
        out.append(reinterpret_cast<const char*>(pieces[i].data), pieces[i].length);
    }
    return out;
}

TEST(XBuilderTest, StackMemoryHoldsTheFirstChunkAndTheReadSideSeesEveryByte) {
    alignas(16) u8 stack[XBUILDER_STACK_BYTES];
    std::memset(stack, 0xCD, sizeof(stack));
    XBuilder b(sizeof(stack), stack, 0);
    TArray<char> reference;
    XArrayBuilder r(&reference);
    WriteLargeDocument(b);
    WriteLargeDocument(r);
    const std::string expected = Str(reference);
    ASSERT_GT(expected.size(), 3u * sizeof(stack));
    ASSERT_EQ(b.Bytes(), u32(expected.size()));
    EXPECT_EQ(b.GetMode(), u32(XBUILDER_MODE_CONTENT));

    u32 count = 0;
    const ChunkedBufferPiece* pieces = b.GetAllBuffers(&count);
    ASSERT_GE(count, 3u);
    EXPECT_GE(pieces[0].data, stack);
    EXPECT_LE(pieces[0].data + pieces[0].length, stack + sizeof(stack));
    EXPECT_GT(pieces[0].length, sizeof(stack) / 2);
    EXPECT_EQ(Join(pieces, count), expected);
    // Room left is what the last chunk still holds; chunks after the first are as large as it.
    EXPECT_GE(b.Capacity(), b.Bytes());
    EXPECT_LT(b.Capacity() - b.Bytes(), u32(sizeof(stack)));

    const u32 end = b.Bytes();
    struct Range {
        u32 offset;
        u32 bytes;
    };
    const Range ranges[] = {
        {0, 10},           // inside the stack memory
        {65000, 2000},     // across the first chunk's end
        {100, 200000},     // across several chunks
        {end - 5, 100},    // cut at the end
        {end, 10},         // nothing after the end
        {7, 0},
    };
    for (const Range& range : ranges) {
        const std::string want = expected.substr(range.offset, range.bytes);
        pieces = b.GetBuffers(&count, range.offset, range.bytes);
        EXPECT_EQ(Join(pieces, count), want) << range.offset << "+" << range.bytes;

        // Sentinels around the copy: nothing is written past what exists.
        std::string copy(range.bytes + 16, '#');
        EXPECT_EQ(b.CopyOut(copy.data() + 8, range.offset, range.bytes), u32(want.size()));
        EXPECT_EQ(copy, std::string(8, '#') + want +
                            std::string(range.bytes - want.size() + 8, '#'))
            << range.offset << "+" << range.bytes;
    }
    std::string head(12, '#');
    EXPECT_EQ(b.CopyOut(head.data(), 12), 12u);
    EXPECT_EQ(head, expected.substr(0, 12));

    // Finish terminates and joins the text into one block.
    r.End();
    const char* text = b.Finish();
    EXPECT_EQ(b.GetMode(), u32(XBUILDER_MODE_DONE));
    EXPECT_EQ(std::string(text, b.Bytes()), Str(reference));
    EXPECT_EQ(text[b.Bytes() - 1], 0);
    b.GetAllBuffers(&count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(b.Flatten(), reinterpret_cast<const u8*>(text));
}

TEST(XBuilderTest, ChunkedOutputEqualsTheArrayWritersOutputForRandomTrees) {
    std::mt19937 random(99);
    for (u32 chunkBytes : {1u, 2u, 5u, 64u, 0u}) {
        for (u32 round = 0; round < 10; ++round) {
            std::vector<std::string> strings;
            strings.reserve(4096);
            XParser source;
            XNode* root = source.CreateRoot("root");
            Grow(random, root, 0, strings);

            TArray<char> reference;
            XArrayBuilder r(&reference);
            CChunkedBuffer buffer(chunkBytes, nullptr, chunkBytes);
            XBuilder b(&buffer);
            for (CXBuilderBase* w : {static_cast<CXBuilderBase*>(&r), static_cast<CXBuilderBase*>(&b)}) {
                w->SetIndent(round % 4);
                w->WriteDeclaration("1.0", "UTF-8");
                w->WriteNode(root);
                w->End();
            }
            ASSERT_EQ(b.GetMode(), u32(XBUILDER_MODE_DONE));
            EXPECT_TRUE(buffer.CheckIntegrity());
            EXPECT_EQ(Str(b), Str(reference)) << chunkBytes << "/" << round;
            const char* text = b.Finish();
            EXPECT_EQ(std::string(text, b.Bytes()), Str(reference)) << chunkBytes << "/" << round;
        }
    }
}

TEST(XBuilderTest, AGivenBufferKeepsItsBytesAndResetEmptiesIt) {
    CChunkedBuffer buffer(4, nullptr, 3);
    {
        XBuilder b(&buffer);
        EXPECT_EQ(b.GetBuffer(), &buffer);
        b.ElementBegin("first");
        b.Text("t");
        EXPECT_GT(buffer.Bytes(), 0u);
        b.Reset();
        EXPECT_EQ(buffer.Bytes(), 0u);
        EXPECT_EQ(b.GetMode(), u32(XBUILDER_MODE_START));
        EXPECT_EQ(b.GetOpenElements(), 0u);
        b.ElementBegin("x");
        b.ElementText("y", "z");
        b.ElementEnd();
        b.End();
    }
    const char expected[] = "<x>\n<y>z</y>\n</x>\n";
    ASSERT_EQ(buffer.Bytes(), u32(sizeof(expected)));
    EXPECT_EQ(buffer.Compare(0, expected, sizeof(expected)), 0);
}

TEST(XBuilderTest, MissingOutputMemoryAssertsAndTheBuilderStillWrites) {
    alignas(16) u8 small[8];
    std::string first;
    std::string second;
    auto tooSmall = [&] {
        XBuilder b(sizeof(small), small, 0);
        b.ElementText("a", "t");
        first = b.Finish();
    };
    auto noBuffer = [&] {
        XBuilder b(nullptr);
        b.ElementText("b", "u");
        second = b.Finish();
    };
    EXPECT_ASSERT_RETURNS(tooSmall(), "m_buffer");
    EXPECT_EQ(first, "<a>t</a>\n");
    EXPECT_ASSERT_RETURNS(noBuffer(), "buffer");
    EXPECT_EQ(second, "<b>u</b>\n");
}

// ---------------------------------------------------------------------------------------------
// Nodes, the formatter, and the reader and xmllint on what was written
// ---------------------------------------------------------------------------------------------

std::string BuilderDump(const XNode* node) {
    std::string out(node->Name(), node->NameLength());
    for (const XAttribute* a = node->FirstAttribute(); a; a = a->NextAttribute())
        out += " " + std::string(a->Name(), a->NameLength()) + "=[" +
               std::string(a->Value(), a->ValueLength()) + "]";
    out += "[" + std::string(node->Value(), node->ValueLength()) + "](";
    for (const XNode* c = node->FirstNode(); c; c = c->NextSibling())
        out += BuilderDump(c);
    return out + ")";
}

// Random trees of valid UTF-8 with every character that needs escaping; texts on leaves only
// and never white space alone (the reader drops those between tags).
void Grow(std::mt19937& random, XNode* node, u32 depth, std::vector<std::string>& strings) {
    static const char* const s_names[] = {"a", "b", "long-name", "x.y", "ns:z", "_u"};
    static const char* const s_pieces[] = {"<", ">", "&", "\"", "'", "]]>", "\n", "\r", "\t",
                                           " ", "plain", "\xC3\xA9", "\xE2\x82\xAC", "&amp;",
                                           "\xF0\x9F\x98\x80", "0"};
    auto text = [&]() {
        std::string s = "v";
        const u32 pieces = random() % 6;
        for (u32 i = 0; i < pieces; ++i)
            s += s_pieces[random() % std::size(s_pieces)];
        strings.push_back(s);
        return strings.back().c_str();
    };
    const u32 attributes = random() % 4;
    for (u32 i = 0; i < attributes; ++i) {
        char name[8];
        std::snprintf(name, sizeof(name), "k%u", i);
        strings.push_back(name);
        const char* stored = strings.back().c_str();
        node->AppendAttribute(stored, text());
    }
    const u32 children = depth < 4 ? random() % 4 : 0;
    if (!children) {
        if (random() % 3)
            node->SetValue(text());
        return;
    }
    for (u32 i = 0; i < children; ++i)
        Grow(random, node->AppendNode(s_names[random() % std::size(s_names)]), depth + 1, strings);
}

TEST(XBuilderTest, WrittenNodesReadBackEqualAndXmllintTakesThem) {
    Testing::CTempDir dir;
    std::mt19937 random(1234);
    for (u32 round = 0; round < 40; ++round) {
        std::vector<std::string> strings;
        strings.reserve(4096);
        XParser source;
        XNode* root = source.CreateRoot("root");
        Grow(random, root, 0, strings);

        TArray<char> out;
        XArrayBuilder b(&out);
        b.SetIndent(round % 3);
        b.WriteDeclaration("1.0", "UTF-8");
        b.WriteNode(root);
        b.End();
        ASSERT_EQ(b.GetMode(), u32(XBUILDER_MODE_DONE));

        XParser reader;
        XNode* back = reader.Parse(out.Ptr());
        ASSERT_NE(back, nullptr) << reader.GetErrorMessage();
        EXPECT_EQ(BuilderDump(back), BuilderDump(root)) << round;

        XmlTest::CLogCatcher quiet;
        TArray<char> again;
        XArrayBuilder b2(&again);
        b2.WriteDeclaration("1.0", "UTF-8");
        b2.WriteNode(root);
        b2.End();
        const int lint = XmlTest::XmlLintAccepts(dir, std::string(again.Ptr(), again.Count() - 1));
        ASSERT_NE(lint, -1) << "xmllint (Debian package libxml2-utils) is needed";
        EXPECT_EQ(lint, 1) << again.Ptr();
    }
}

TEST(XBuilderTest, WriteNodeOfADeepTreeNeedsNoRecursion) {
    constexpr u32 DEPTH = 100000;
    XParser parser;
    XNode* root = parser.CreateRoot("r");
    XNode* node = root;
    for (u32 i = 0; i < DEPTH; ++i)
        node = node->AppendNode("d");
    node->SetValue("end");
    TArray<char> out;
    XArrayBuilder b(&out);
    b.WriteNode(root);
    b.End();
    EXPECT_EQ(b.GetMode(), u32(XBUILDER_MODE_DONE));
    const std::string text = Str(out);
    EXPECT_EQ(text.substr(0, 8), "<r>\n<d>\n");
    EXPECT_NE(text.find("<d>end</d>\n</d>\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 6), std::string("</r>\n") + std::string(1, '\0'));
    // Reading it back meets the reader's depth limit.
    XParser reader;
    EXPECT_EQ(reader.Parse(out.Ptr()), nullptr);
    EXPECT_STREQ(reader.GetErrorMessage(), "nesting too deep");
}

TEST(XBuilderTest, TheFormatterIndentsMasksAndReportsParseErrors) {
    const TokenPair masks[] = {{"P", 1}, {"secret", 2}};
    CTokenTable table(2, masks);
    struct Case {
        const char* text;
        const char* formatted;
        bool ok;
    };
    const Case cases[] = {
        {"<a><p>secret</p><q>open</q><p/></a>",
         "<a>\n  <p>********</p>\n  <q>open</q>\n  <p/>\n</a>\n", true},
        {"<a secret='s'><SECRET>x<b/></SECRET></a>",
         "<a secret=\"s\">\n  <SECRET>********\n    <b/>\n  </SECRET>\n</a>\n", true},
        {"<a>", "Error (char 4): unexpected end of data", false},
        {"x", "Error (char 1): expected <", false},
        {"<a></b>", "Error (char 7): invalid closing tag name", false},
    };
    for (const Case& c : cases) {
        TArray<char> out;
        out.Add("> ", 2);
        EXPECT_EQ(XmlFormatText(&out, c.text, &table), c.ok) << c.text;
        EXPECT_EQ(Str(out), std::string("> ") + c.formatted) << c.text;
        ASSERT_LT(out.Count(), out.Alloc());
        EXPECT_EQ(out.Ptr()[out.Count()], 0) << "zero byte after the count";
    }
    TArray<char> out;
    EXPECT_TRUE(XmlFormatText(&out, "<a><p>secret</p></a>", nullptr));
    EXPECT_EQ(Str(out), "<a>\n  <p>secret</p>\n</a>\n");
}

TEST(XBuilderTest, FormatParsedUsesTheCallersParserAndText) {
    XParser parser;
    char text[] = "\xEF\xBB\xBF<a>\n<b>x</b>\n</a>";
    TArray<char> out;
    EXPECT_TRUE(XmlFormatParsed(&out, &parser, text, nullptr));
    EXPECT_EQ(Str(out), "<a>\n  <b>x</b>\n</a>\n");
    char bad[] = "\xEF\xBB\xBF<a/><";
    out.SetCount(0);
    EXPECT_FALSE(XmlFormatParsed(&out, &parser, bad, nullptr));
    EXPECT_EQ(Str(out), "Error (char 9): expected element name");
}

}  // namespace
