// The composition model and the records handed to the engine, read back byte by byte.
#include "Core/Basics/Mem.h"
#include "Engine/Input/IME/ImePriv.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const wchar* W(const std::u16string& s) {
    return reinterpret_cast<const wchar*>(s.c_str());
}

struct Snapshot {
    u32 words[8];
    std::u16string text;  // without the terminator
    std::vector<ImeAttrRun> runs;
};

Snapshot Read(const CImeComposition& model) {
    void* block = model.Snapshot();
    Snapshot s{};
    for (u32 i = 0; i < 8; ++i)
        s.words[i] = ImeGetWord(block, i);
    const u8* p = static_cast<const u8*>(block) + IME_COMPOSITION_HEADER_BYTES;
    const u32 units = s.words[6] / 2;
    for (u32 i = 0; i < units; ++i, p += 2)
        s.text.push_back(char16_t(p[0] | p[1] << 8));
    EXPECT_FALSE(s.text.empty());
    EXPECT_EQ(s.text.back(), u'\0');
    s.text.pop_back();
    EXPECT_EQ(s.words[7], s.words[5] * IME_ATTR_RUN_BYTES);
    for (u32 i = 0; i < s.words[5]; ++i, p += IME_ATTR_RUN_BYTES)
        s.runs.push_back({ImeGetWord(p, 0), ImeGetWord(p, 1), ImeGetWord(p, 2)});
    MemFree(block);
    return s;
}

// Words: selection start, end, caret, composing, block caret, runs.
void ExpectState(const CImeComposition& model, const std::u16string& text,
                 std::vector<u32> words) {
    const Snapshot s = Read(model);
    EXPECT_EQ(s.text, text);
    for (u32 i = 0; i < words.size(); ++i)
        EXPECT_EQ(s.words[i], words[i]) << "word " << i;
}

TEST(ImeComposition, ANewModelHoldsTheEmptyText) {
    CImeComposition model;
    ExpectState(model, u"", {0, 0, 0, 0, 0, 0, 2, 0});
    // Text given with or without its terminator ends in exactly one.
    model.SetText(W(u"abc"), 4);
    ExpectState(model, u"abc", {0, 0, 0, 0, 0, 0, 8});
    model.SetText(W(u"abc"), 3);
    ExpectState(model, u"abc", {0, 0, 0, 0, 0, 0, 8});
    model.SetText(nullptr, 0);
    ExpectState(model, u"", {0, 0, 0, 0, 0, 0, 2});
}

TEST(ImeComposition, CompositionsReplaceTheirRangeAndCommitsMoveItToTheirEnd) {
    struct Step {
        char op;  // 'c' compose, 'r' commit, 'e' end
        std::u16string text;
        u32 cursor;
        std::u16string expected;
        std::vector<u32> words;
    };
    struct {
        const char* what;
        std::u16string start;
        u32 selStart, selEnd;
        std::vector<Step> steps;
    } const cases[] = {
        {"an empty control",
         u"",
         0,
         0,
         {{'c', u"ka", 2, u"ka", {0, 2, 2, 1, 0}},
          {'c', u"\u304B", 1, u"\u304B", {0, 1, 1, 1, 0}},
          {'c', u"\u304B\u3093\u3058", 1, u"\u304B\u3093\u3058", {0, 3, 1, 1, 0}},
          {'r', u"\u6F22\u5B57", 0, u"\u6F22\u5B57", {2, 2, 1, 0, 0}},
          {'e', u"", 0, u"\u6F22\u5B57", {2, 2, 0, 0, 0}}}},
        {"over a selection",
         u"hello",
         1,
         4,
         {{'c', u"X", 0, u"hXo", {1, 2, 1, 1, 0}},
          {'c', u"XYZW", 9, u"hXYZWo", {1, 5, 5, 1, 0}},  // the cursor stays inside
          {'c', u"", 0, u"ho", {1, 1, 1, 1, 0}},
          {'r', u"ab", 0, u"habo", {3, 3, 1, 0, 0}},
          {'c', u"q", 1, u"habqo", {3, 4, 4, 1, 0}}}},
        {"at the end",
         u"ab",
         2,
         2,
         {{'c', u"cd", 1, u"abcd", {2, 4, 3, 1, 0}},
          {'r', u"", 0, u"ab", {2, 2, 3, 0, 0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CImeComposition model;
        model.SetText(W(c.start), u32(c.start.size()) + 1);
        model.m_acpStart = c.selStart;
        model.m_acpEnd = c.selEnd;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(testing::Message() << step.op << " " << step.words[0]);
            const wchar* text = W(step.text);
            if (step.op == 'c')
                model.SetComposition(text, u32(step.text.size()), step.cursor, 0);
            else if (step.op == 'r')
                model.Commit(text, u32(step.text.size()));
            else
                model.End();
            ExpectState(model, step.expected, step.words);
        }
    }
}

TEST(ImeComposition, KoreanCompositionsCarryTheBlockCaretUntilTheEnd) {
    CImeComposition model;
    model.SetComposition(W(u"\uD55C"), 1, 0, 1);
    ExpectState(model, u"\uD55C", {0, 1, 0, 1, 1});
    model.End();
    ExpectState(model, u"\uD55C", {1, 1, 0, 0, 0});
}

TEST(ImeComposition, ARangeOutsideTheTextAssertsAndChangesNothing) {
    CImeComposition model;
    model.SetText(W(u"ab"), 3);
    model.m_acpStart = 3;
    model.m_acpEnd = 3;
    EXPECT_ASSERT(model.SetComposition(W(u"x"), 1, 0, 0), "m_acpStart < m_textBuffer.Count()");
    model.m_acpStart = 0;
    EXPECT_ASSERT(model.Commit(W(u"x"), 1), "m_acpEnd < m_textBuffer.Count()");
    model.m_acpEnd = 0;
    ExpectState(model, u"ab", {0, 0, 0, 0});
}

TEST(ImeComposition, JapaneseClausesBecomeRunsAtAbsolutePositions) {
    struct {
        const char* what;
        std::vector<u8> attributes;
        std::vector<u32> bounds;
        u32 length;
        std::vector<ImeAttrRun> runs;  // relative to the composition start
    } const cases[] = {
        {"three clauses", {1, 1, 2, 2, 2, 0}, {0, 2, 5, 6}, 6, {{0, 2, 1}, {2, 5, 2}, {5, 6, 0}}},
        {"codes above 5 become 6", {5, 6, 7, 0xFF}, {0, 1, 2, 3, 4}, 4,
         {{0, 1, 5}, {1, 2, 6}, {2, 3, 6}, {3, 4, 6}}},
        {"a last boundary without successor", {3, 3, 3}, {0, 1}, 3, {{0, 1, 3}, {1, 3, 0}}},
        {"attributes used up", {4}, {0, 1, 2, 3}, 3, {{0, 1, 4}}},
        {"no boundaries", {1, 1}, {}, 2, {}},
        {"a boundary at the length stops", {1, 1}, {2, 0}, 2, {}},
        {"boundaries going back stop", {1, 1, 1}, {0, 2, 1, 3}, 3, {{0, 2, 1}}},
        {"boundaries past the end stop", {1, 1, 1}, {0, 9}, 3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CImeComposition model;
        model.SetText(W(u"ab"), 3);
        model.m_acpStart = 1;
        model.m_acpEnd = 1;
        const std::u16string comp(c.length, u'x');
        model.SetComposition(W(comp), c.length, 0, 0);
        model.SetClauses(c.attributes.data(), u32(c.attributes.size()), c.bounds.data(),
                         u32(c.bounds.size()), c.length);
        const Snapshot s = Read(model);
        ASSERT_EQ(s.runs.size(), c.runs.size());
        for (u32 i = 0; i < c.runs.size(); ++i) {
            EXPECT_EQ(s.runs[i].start, c.runs[i].start + 1);
            EXPECT_EQ(s.runs[i].end, c.runs[i].end + 1);
            EXPECT_EQ(s.runs[i].attribute, c.runs[i].attribute);
        }
    }
    // The end of the composition forgets the runs.
    CImeComposition model;
    const u8 attributes[] = {1, 1};
    const u32 bounds[] = {0, 2};
    model.SetComposition(W(u"ab"), 2, 0, 0);
    model.SetClauses(attributes, 2, bounds, 2, 2);
    EXPECT_EQ(model.m_attrCount, 1u);
    model.End();
    EXPECT_EQ(Read(model).runs.size(), 0u);
}

// ---- Candidate, reading and event records --------------------------------------------------------------
std::vector<std::u16string> CandidateStrings(const void* block) {
    std::vector<std::u16string> out;
    const u8* p = static_cast<const u8*>(block) + IME_CANDIDATE_HEADER_BYTES;
    const u8* end = p + ImeGetWord(block, 7);
    for (u32 i = 0; i < ImeGetWord(block, 6); ++i) {
        std::u16string s;
        for (; p < end && (p[0] | p[1]); p += 2)
            s.push_back(char16_t(p[0] | p[1] << 8));
        p += 2;
        out.push_back(s);
    }
    EXPECT_EQ(p, end);
    return out;
}

TEST(ImeCandidateRecord, StringsLoseCharactersUpToSpaceAndTheBlockHoldsTen) {
    CImeCandidateRecord record;
    const std::u16string longest(300, u'\u4E2D');
    EXPECT_TRUE(record.Add(W(u" a\tb\u0020c\u0021"), 7));
    EXPECT_TRUE(record.Add(W(u"\u0001\u0002"), 2));  // nothing left but the terminator
    EXPECT_TRUE(record.Add(W(longest), u32(longest.size())));
    for (u32 i = 3; i < 10; ++i)
        EXPECT_TRUE(record.Add(W(u"x"), 1));
    EXPECT_FALSE(record.Add(W(u"y"), 1));
    EXPECT_EQ(record.Copied(), 10u);
    void* block = record.Finish(1, 37, 0, 12, 10, 9);
    ASSERT_NE(block, nullptr);
    const u32 expected[] = {1, 37, 0, 12, 10, 9, 10};
    for (u32 i = 0; i < 7; ++i)
        EXPECT_EQ(ImeGetWord(block, i), expected[i]) << i;
    const std::vector<std::u16string> strings = CandidateStrings(block);
    EXPECT_EQ(strings[0], u"abc!");
    EXPECT_EQ(strings[1], u"");
    EXPECT_EQ(strings[2], longest.substr(0, IME_STRING_MAX));
    EXPECT_EQ(strings[9], u"x");
    // The area after the strings stays zero up to the fixed size.
    const u8* bytes = static_cast<const u8*>(block);
    for (u32 i = IME_CANDIDATE_HEADER_BYTES + ImeGetWord(block, 7); i < IME_CANDIDATE_INFO_BYTES;
         ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    MemFree(block);
}

TEST(ImeCandidateRecord, AnEmptyPageIsAHeaderOfZeros) {
    CImeCandidateRecord record;
    void* block = record.Finish(0, 0, 1, IME_NO_INDEX, 0, 0);
    EXPECT_EQ(ImeGetWord(block, 3), IME_NO_INDEX);
    EXPECT_EQ(ImeGetWord(block, 6), 0u);
    EXPECT_EQ(ImeGetWord(block, 7), 0u);
    MemFree(block);
}

TEST(ImeRecords, ReadingAndEventRecordsKeepTheirFields) {
    const wchar chars[] = {0x3105, 0x3106};
    void* reading = ImeReadingRecord(1, chars, 2, IME_NO_INDEX);
    const u8* p = static_cast<const u8*>(reading);
    EXPECT_EQ(ImeGetWord(p, 0), 1u);
    EXPECT_EQ(ImeGetWord(p, 1), 2u);
    EXPECT_EQ(ImeGetWord(p, 2), IME_NO_INDEX);
    EXPECT_EQ(ImeGetWord(p, 3), 8u);
    EXPECT_EQ(ImeGetWord(p, 4), 0x3105u);
    EXPECT_EQ(ImeGetWord(p, 5), 0x3106u);
    MemFree(reading);

    // An event record is the native input record, its heap pointer whole.
    int target = 0;
    const InputRecord event{INPUT_EVENT_IME_SELECTION, 5, 0, 2, 7, &target};
    auto* copy = static_cast<InputRecord*>(ImeEventRecord(event));
    EXPECT_EQ(copy->type, INPUT_EVENT_IME_SELECTION);
    EXPECT_EQ(copy->p1, 5u);
    EXPECT_EQ(copy->p4, 7u);
    EXPECT_EQ(copy->record, &target);
    MemFree(copy);
}

}  // namespace
