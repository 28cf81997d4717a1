// Engine/Text/TextCodedTest.cpp
#include "Engine/Text/TextCoded.h"

#include "Engine/Text/TextCodedParse.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

std::u16string Units(const wchar* coded) {
    return coded ? std::u16string(coded) : std::u16string();
}

std::vector<STextSegment> Parse(const wchar* coded) {
    std::vector<STextSegment> segments;
    EXPECT_TRUE(TextParseCoded(coded, STR_ALL, &segments));
    return segments;
}

TEST(TextCodedEncoding, TextIdsRoundTripWithTheFirstUnitInTheCodedRange) {
    std::mt19937 rng(7);
    std::vector<u32> ids = {1, 2, 255, 256, 0x7EFF, 0x7F00, 0x7F01, 1000000, 0x3F00FFFF,
                            0x3F010000, 1000000000, 2000000000, 0xFFFFFFFF};
    for (int i = 0; i < 2000; ++i)
        ids.push_back(rng());
    for (u32 id : ids) {
        const wchar* coded = TextMakeStr(id);
        u32 first = coded[0] & 0x7FFF;
        EXPECT_GE(first, 256u) << id;
        EXPECT_LE(first, 32767u) << id;
        EXPECT_TRUE(TextValidateCoded(coded)) << id;
        EXPECT_EQ(TextGetFirstId(coded), id);
        std::vector<STextSegment> segs = Parse(coded);
        ASSERT_EQ(segs.size(), 1u);
        EXPECT_EQ(segs[0].textId, id);
    }
    // Small ids are one unit; ids past one digit carry the continuation bit.
    EXPECT_EQ(Units(TextMakeStr(1)), std::u16string(1, wchar(0x101)));
    EXPECT_EQ(Units(TextMakeStr(0x7F00)), (std::u16string{wchar(0x8101), wchar(0x100)}));
}

TEST(TextCodedEncoding, ValidateTable) {
    struct SCase {
        const char* what;
        std::u16string units;
        u32 maxUnits;
        bool valid;
    } cases[] = {
        {"one id", {0x101}, STR_ALL, true},
        {"empty", {}, STR_ALL, false},
        {"first unit below 256", {0xFF}, STR_ALL, false},
        {"first unit 1", {0x1, 0x101}, STR_ALL, false},
        {"continuation with no end", {0x8101}, STR_ALL, false},
        {"no terminator before the end", {0x101, 0x101 + 0x100}, 1, false},
        {"bounded with its terminator", {0x101}, 2, true},
        {"number param", {0x101, 257, 0x102}, STR_ALL, true},
        {"literal closed", {0x101, 263, u'a', u'b', 1}, STR_ALL, true},
        {"literal with a character below 10", {0x101, 263, u'a', 9, u'b', 1}, STR_ALL, false},
        {"literal never closed", {0x101, 263, u'a'}, STR_ALL, false},
        {"nested closed", {0x101, 269, 0x102, 1}, STR_ALL, true},
        {"nested unbalanced", {0x101, 269, 0x102}, STR_ALL, false},
        {"close at top level", {0x101, 1}, STR_ALL, false},
        {"concat", {0x101, 2, 0x102}, STR_ALL, true},
        {"concat with nothing after", {0x101, 2}, STR_ALL, false},
        {"parameter type 19", {0x101, 256 + 19, 0x101}, STR_ALL, false},
        {"parameter type 0", {0x101, 256, 0x101}, STR_ALL, false},
        {"stray structural unit", {0x101, 5}, STR_ALL, false},
    };
    for (const SCase& c : cases) {
        std::u16string z = c.units;
        z.push_back(0);
        EXPECT_EQ(TextValidateCoded(z.c_str(), c.maxUnits), c.valid) << c.what;
    }
    EXPECT_FALSE(TextValidateCoded(nullptr));
}

TEST(TextCodedEncoding, NestingIsLimitedAndDecodedPartly) {
    // 15 nested levels validate, 16 do not.
    auto nest = [](u32 levels) {
        std::u16string s;
        for (u32 i = 0; i < levels; ++i) {
            s.push_back(0x101);
            s.push_back(256 + 13);
        }
        s.push_back(0x102);
        for (u32 i = 0; i < levels; ++i)
            s.push_back(1);
        s.back() = 0;
        s.push_back(0);
        return s;
    };
    std::u16string ok = nest(15);
    ok.pop_back();
    // A nest of n levels: n opening segments, n closes (the last one is the terminator).
    std::u16string s15;
    for (u32 i = 0; i < 15; ++i) {
        s15.push_back(0x101);
        s15.push_back(256 + 13);
    }
    s15.push_back(0x102);
    s15.append(15, wchar(1));
    s15.push_back(0);
    EXPECT_TRUE(TextValidateCoded(s15.c_str()));
    std::u16string s16;
    for (u32 i = 0; i < 16; ++i) {
        s16.push_back(0x101);
        s16.push_back(256 + 13);
    }
    s16.push_back(0x102);
    s16.append(16, wchar(1));
    s16.push_back(0);
    EXPECT_FALSE(TextValidateCoded(s16.c_str()));
    std::vector<STextSegment> partial;
    EXPECT_FALSE(TextParseCoded(s16.c_str(), STR_ALL, &partial));
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_EQ(partial[0].textId, 1u);
}

TEST(TextCodedBuilders, ParameterTypesLandInTheirSlotsWithTheirWords) {
    for (u32 type = 1; type <= 18; ++type) {
        const wchar* inner = TextMakeStr(77);
        const wchar* coded;
        if (type <= 6)
            coded = TextMakeStrParams(5, type, -12345, 0);
        else if (type <= 12)
            coded = TextMakeStrParams(5, type, u"lit", 0);
        else
            coded = TextMakeStrParams(5, type, inner, 0);
        ASSERT_TRUE(TextValidateCoded(coded)) << type;
        EXPECT_EQ(coded[1], wchar(256 + type)) << type;
        std::vector<STextSegment> segs = Parse(coded);
        const STextParam& p = segs[0].params[TextParamIndex(type)];
        if (type <= 6) {
            EXPECT_EQ(p.kind, TEXT_KIND_NUMBER);
            EXPECT_EQ(p.number, -12345);
        } else if (type <= 12) {
            EXPECT_EQ(p.kind, TEXT_KIND_LITERAL);
            EXPECT_EQ(p.literal, u"lit");
        } else {
            EXPECT_EQ(p.kind, TEXT_KIND_CODED);
            ASSERT_EQ(p.coded.size(), 1u);
            EXPECT_EQ(p.coded[0].textId, 77u);
        }
    }
}

TEST(TextCodedBuilders, NumberAndStringOfOneSlotAreBothKept) {
    std::vector<STextSegment> segs =
        Parse(TextMakeStrParams(5, TEXT_PARAM_NUM1, 7, TEXT_PARAM_CODED1, TextMakeStr(9), 0));
    EXPECT_EQ(segs[0].params[0].number, 7);
    ASSERT_EQ(segs[0].params[6].kind, TEXT_KIND_CODED);
    EXPECT_EQ(segs[0].params[6].coded[0].textId, 9u);
    // A literal and a coded string of one slot: the later one stays.
    segs = Parse(TextMakeCodedParams(TextMakeStrParams(5, TEXT_PARAM_STR1, u"a", 0),
                                     TEXT_PARAM_CODED1, TextMakeStr(9), 0));
    EXPECT_EQ(segs[0].params[6].kind, TEXT_KIND_CODED);
}

TEST(TextCodedBuilders, NumbersKeepTheirSign) {
    for (i32 v : {0, 1, -1, 0x7F00, -0x7F00, 2147483647, i32(-2147483647 - 1)}) {
        std::vector<STextSegment> segs = Parse(TextMakeStrParams(9, TEXT_PARAM_NUM1 + 2, v, 0));
        EXPECT_EQ(segs[0].params[2].number, v);
    }
}

TEST(TextCodedBuilders, LiteralsAreSafeAndNullIsEmpty) {
    std::vector<STextSegment> segs = Parse(TextMakeStrParams(9, TEXT_PARAM_STR1, nullptr, 0));
    EXPECT_EQ(segs[0].params[6].kind, TEXT_KIND_LITERAL);
    EXPECT_EQ(segs[0].params[6].literal, u"");
    Testing::CLogCapture log;
    const wchar bad[] = {u'a', 3, u'b', 0};
    const wchar* coded = TextMakeStrParams(9, TEXT_PARAM_STR1, bad, 0);
    EXPECT_TRUE(TextValidateCoded(coded));
    segs = Parse(coded);
    EXPECT_EQ(segs[0].params[6].literal, u"a\xFFFD" u"b");
    EXPECT_EQ(log.Lines(LOG_ERROR).size(), 1u);
    segs = Parse(TextLiteralToCoded(u"Hello"));
    EXPECT_EQ(segs[0].textId, TEXT_ID_QUOTED);
    EXPECT_EQ(segs[0].params[6].literal, u"Hello");
}

TEST(TextCodedBuilders, ConcatAndItsContract) {
    const wchar* a = TextMakeStr(10);
    const wchar* b = TextMakeStrParams(11, TEXT_PARAM_NUM1, 4, 0);
    std::vector<STextSegment> segs = Parse(TextConcatCoded(a, b));
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0].textId, 10u);
    EXPECT_EQ(segs[1].textId, 11u);
    EXPECT_EQ(segs[1].params[0].number, 4);
    EXPECT_ASSERT(TextConcatCoded(a, nullptr), "codedString");
    const wchar empty[] = {0};
    EXPECT_ASSERT(TextConcatCoded(a, empty), "codedString[0]");

    segs = Parse(TextConcatStrParams(a, 12, TEXT_PARAM_STR1 + 1, u"x", 0));
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[1].textId, 12u);
    EXPECT_EQ(segs[1].params[7].literal, u"x");
    segs = Parse(TextAppendId(a, 13));
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[1].textId, 13u);
    segs = Parse(TextConcatCodedParams(a, TextMakeStr(14), TEXT_PARAM_NUM1, 9, 0));
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[1].textId, 14u);
    EXPECT_EQ(segs[1].params[0].number, 9);
}

TEST(TextCodedBuilders, CodedParamsFillAndReplaceSlots) {
    const wchar* stored = TextMakeStrParams(40, TEXT_PARAM_CODED1, TextMakeStr(1), 0);
    const wchar* named = TextMakeCodedParams(stored, 13, TextMakeStr(101), 14, TextMakeStr(102),
                                             15, TextMakeStr(103), 0);
    std::vector<STextSegment> segs = Parse(named);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].textId, 40u);
    for (u32 slot = 0; slot < 3; ++slot) {
        ASSERT_EQ(segs[0].params[6 + slot].kind, TEXT_KIND_CODED);
        EXPECT_EQ(segs[0].params[6 + slot].coded[0].textId, 101u + slot);
    }
    // The stored string is not changed.
    EXPECT_EQ(Parse(stored)[0].params[6].coded[0].textId, 1u);
}

TEST(TextCodedBuilders, RefGetStrNullForIdZeroOrTheFallback) {
    u32 rec[2] = {0, 5};
    EXPECT_EQ(TextRefGetStr(rec), nullptr);
    EXPECT_EQ(TextRefGetStr(nullptr), nullptr);
    const wchar* fallback = TextMakeStr(3);
    EXPECT_EQ(TextRefGetStr(rec, fallback), fallback);
    rec[0] = 555;
    EXPECT_EQ(TextGetFirstId(TextRefGetStr(rec)), 555u);
    EXPECT_EQ(TextGetFirstId(TextRefGetStr(rec, fallback)), 555u);
}

TEST(TextCodedBuilders, BuffersAppendSetAndNewLine) {
    CTextBuffer buffer;
    EXPECT_EQ(buffer.Get(), nullptr);
    TextBufferAppendCoded(&buffer, TextMakeStr(20));
    TextBufferAppendStrParams(&buffer, 21, TEXT_PARAM_NUM1, 3, 0);
    TextBufferAppendNewLine(&buffer);
    for (u32 i = 0; i < 100; ++i)
        TextBufferAppendCoded(&buffer, TextMakeStr(1000 + i));
    std::vector<STextSegment> segs = Parse(buffer.Get());
    ASSERT_EQ(segs.size(), 103u);
    EXPECT_EQ(segs[0].textId, 20u);
    EXPECT_EQ(segs[1].textId, 21u);
    EXPECT_EQ(segs[1].params[0].number, 3);
    EXPECT_EQ(segs[2].textId, TEXT_ID_NEW_LINE);
    EXPECT_EQ(segs[102].textId, 1099u);
    TextBufferSetStr(&buffer, 30);
    segs = Parse(buffer.Get());
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].textId, 30u);
}

TEST(TextCodedBuilders, AResultOutlivesFifteenCallsAndOtherThreads) {
    const wchar* kept = TextMakeStrParams(4242, TEXT_PARAM_STR1, u"kept", 0);
    std::u16string copy = kept;
    std::thread other([] {
        for (u32 i = 0; i < 1000; ++i)
            TextMakeStr(i + 1);
    });
    other.join();
    for (u32 i = 0; i < TEXT_RING_BUFFERS - 1; ++i)
        TextMakeStrParams(i + 1, TEXT_PARAM_STR1, u"other text", 0);
    EXPECT_EQ(std::u16string(kept), copy);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(TextCodedBuildersDeathTest, ARecycledBufferShowsAStaleUse) {
    EXPECT_DEATH(
        {
            const wchar* stale = TextMakeStr(4242);
            for (u32 i = 0; i < TEXT_RING_BUFFERS; ++i)
                TextMakeStr(i + 1);
            volatile wchar unit = stale[0];
            (void)unit;
        },
        "use-after-free");
}
#endif

}  // namespace

namespace {

// An independent encoder: JSON trees in (one per line: segments {"id", "params": [[type,
// value], ...]}), hexadecimal units out.
const char ENCODER_SCRIPT[] = R"PY(
import json
import sys

BASE = 0x7F00


def number(v):
    digits = []
    while True:
        digits.append(0x100 + v % BASE)
        v //= BASE
        if v == 0:
            break
    digits.reverse()
    return [d | 0x8000 for d in digits[:-1]] + [digits[-1]]


def zigzag(v):
    return ((v << 1) ^ (v >> 31)) & 0xFFFFFFFF


def segments(segs, close):
    out = []
    for i, seg in enumerate(segs):
        if i:
            out.append(2)
        out += number(seg["id"])
        for ptype, value in seg["params"]:
            out.append(256 + ptype)
            if ptype <= 6:
                out += number(zigzag(value))
            elif ptype <= 12:
                out += [ord(c) for c in value] + [1]
            else:
                out += segments(value, 1)
    out.append(close)
    return out


for line in sys.stdin:
    units = segments(json.loads(line), 0)
    print(" ".join("%04x" % u for u in units))
)PY";

// Random trees built with the builders, encoded again by the independent encoder.
struct SRandomTree {
    std::mt19937 rng;
    std::string json;

    // Builds one segment (and its parameters) with the builders; appends its JSON.
    std::u16string Segment(u32 depth) {
        u32 id = rng() % 3 == 0 ? rng() : rng() % 100000 + 1;
        json += "{\"id\":" + std::to_string(id) + ",\"params\":[";
        std::u16string coded = TextMakeStr(id);
        bool first = true;
        for (u32 index = 0; index < 12; ++index) {
            if (rng() % 2)
                continue;
            u32 slot = index % 6;
            u32 kind = index < 6 ? 0 : 1 + rng() % (depth < 3 ? 2 : 1);
            u32 type = kind * 6 + slot + 1;
            json += std::string(first ? "" : ",") + "[" + std::to_string(type) + ",";
            first = false;
            if (kind == 0) {
                i32 v = i32(rng());
                json += std::to_string(v);
                coded = TextMakeCodedParams(coded.c_str(), type, v, 0);
            } else if (kind == 1) {
                std::u16string lit;
                std::string jl;
                for (u32 n = rng() % 5; n; --n) {
                    char c = char('a' + rng() % 26);
                    lit.push_back(char16_t(c));
                    jl.push_back(c);
                }
                json += "\"" + jl + "\"";
                coded = TextMakeCodedParams(coded.c_str(), type, lit.c_str(), 0);
            } else {
                json += "[";
                std::u16string nested = Tree(depth + 1);
                json += "]";
                coded = TextMakeCodedParams(coded.c_str(), type, nested.c_str(), 0);
            }
            json += "]";
        }
        json += "]}";
        return coded;
    }
    std::u16string Tree(u32 depth) {
        std::u16string coded = Segment(depth);
        if (rng() % 3 == 0) {
            json += ",";
            std::u16string second = Segment(depth);
            coded = TextConcatCoded(coded.c_str(), second.c_str());
        }
        return coded;
    }
};

std::string Hex(const std::u16string& units) {
    std::string out;
    char buf[8];
    for (char16_t u : units) {
        std::snprintf(buf, sizeof buf, "%s%04x", out.empty() ? "" : " ", unsigned(u));
        out += buf;
    }
    return out + (out.empty() ? "0000" : " 0000");
}

TEST(TextCodedEncoding, AnIndependentEncoderAgreesOnRandomTrees) {
    SRandomTree gen{std::mt19937(11), ""};
    std::vector<std::string> ours;
    std::string input;
    for (int i = 0; i < 200; ++i) {
        gen.json = "[";
        std::u16string coded = gen.Tree(0);
        gen.json += "]";
        ASSERT_TRUE(TextValidateCoded(coded.c_str()));
        ours.push_back(Hex(coded));
        input += gen.json + "\n";
    }
    Testing::CTempDir dir;
    dir.WriteFile("trees.json", input);
    dir.WriteFile("encoder.py", ENCODER_SCRIPT);
    std::string cmd = std::string(Testing::Python3()) + " '" + dir.File("encoder.py") + "' < '" +
                      dir.File("trees.json") + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> theirs;
    char line[1 << 16];
    while (std::fgets(line, sizeof line, p)) {
        std::string s = line;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        theirs.push_back(s);
    }
    pclose(p);
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_EQ(ours[i], theirs[i]) << i;
}

}  // namespace
