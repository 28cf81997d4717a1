// Engine/Text/TextBench.cpp
// Decoding a text with three parameters and a plural fixup from cached blocks, against ICU's
// MessageFormat formatting the same pattern with a plural argument; building three parameters
// with TextMakeStrParams against the same units appended to a std::u16string.
#include "Engine/Text/TextCoded.h"
#include "Engine/Text/TextEngine.h"
#include "Engine/Text/Testing/TextDbTesting.h"
#include "Testing/Testing.h"

#include <benchmark/benchmark.h>
#include <unicode/msgfmt.h>
#include <unicode/unistr.h>

#include <string>

namespace {

constexpr u32 TEXT_FOUND = 0x200001;
constexpr u32 TEXT_AREA = 0x200002;

struct SDecodeWorld;
SDecodeWorld* g_world = nullptr;

struct SDecodeWorld {
    Testing::CTempDir dir;
    CTextDbFixture db;
    std::u16string coded;
    u32 delivered = 0;
    bool ready = false;

    SDecodeWorld() {
        g_world = this;
        CTextDbFixture::SLanguage english{0, 0x40000, 0x40010, {}, {}};
        TextPackEntry found;
        found.textId = TEXT_FOUND;
        found.text = u"%str1% found %num1%[PLUR] item[s] in %str2%.";
        TextPackEntry area;
        area.textId = TEXT_AREA;
        area.text = u"the Grove";
        english.entries = {found, area};
        std::string error;
        ready = db.Start(dir.Path(), {english}, &error);
        coded = TextMakeStrParams(TEXT_FOUND, TEXT_PARAM_STR1, u"Ann", TEXT_PARAM_NUM1, 12,
                                  TEXT_PARAM_CODED1 + 1, TextMakeStr(TEXT_AREA), 0);
        // Load the blocks once.
        TextDecodeCoded(coded.c_str(), OnText, 0);
        Testing::WaitUntil([this] {
            TextEndFrame();
            return delivered > 0;
        });
    }
    static void OnText(u32, const wchar* text);
};

void SDecodeWorld::OnText(u32, const wchar* text) {
    benchmark::DoNotOptimize(text);
    ++g_world->delivered;
}

void BM_TextDecodeCached(benchmark::State& state) {
    static SDecodeWorld world;
    if (!world.ready || !world.delivered) {
        state.SkipWithError("text database did not start");
        return;
    }
    for (auto _ : state) {
        TextDecodeCoded(g_world->coded.c_str(), SDecodeWorld::OnText, 0);
        TextEndFrame();
    }
}
BENCHMARK(BM_TextDecodeCached);

void BM_IcuMessageFormatPlural(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    icu::MessageFormat format(
        icu::UnicodeString(u"{0} found {1, plural, one {# item} other {# items}} in {2}."),
        icu::Locale::getEnglish(), status);
    if (U_FAILURE(status)) {
        state.SkipWithError("MessageFormat");
        return;
    }
    for (auto _ : state) {
        icu::Formattable args[] = {icu::Formattable(icu::UnicodeString(u"Ann")),
                                   icu::Formattable(int32_t(12)),
                                   icu::Formattable(icu::UnicodeString(u"the Grove"))};
        icu::UnicodeString out;
        icu::FieldPosition pos;
        UErrorCode err = U_ZERO_ERROR;
        format.format(args, 3, out, pos, err);
        benchmark::DoNotOptimize(out.getBuffer());
    }
}
BENCHMARK(BM_IcuMessageFormatPlural);

void BM_TextMakeStrParams3(benchmark::State& state) {
    const std::u16string inner = TextMakeStr(TEXT_AREA);
    for (auto _ : state) {
        const wchar* coded = TextMakeStrParams(TEXT_FOUND, TEXT_PARAM_STR1, u"Ann", TEXT_PARAM_NUM1,
                                               12, TEXT_PARAM_CODED1 + 1, inner.c_str(), 0);
        benchmark::DoNotOptimize(coded);
    }
}
BENCHMARK(BM_TextMakeStrParams3);

// The same units, appended by hand.
void AppendUnits(std::u16string& s, const std::u16string& inner) {
        s.push_back(char16_t(0x8000 | 0x100 | (TEXT_FOUND / 0x7F00 >> 0)));
        s.push_back(char16_t(0x100 + TEXT_FOUND % 0x7F00));
        s.push_back(char16_t(256 + TEXT_PARAM_STR1));
        s.append(u"Ann");
        s.push_back(1);
        s.push_back(char16_t(256 + TEXT_PARAM_NUM1));
        s.push_back(char16_t(0x100 + 24));
        s.push_back(char16_t(256 + TEXT_PARAM_CODED1 + 1));
        s.append(inner);
        s.push_back(1);
}

void BM_U16StringAppend3(benchmark::State& state) {
    const std::u16string inner = TextMakeStr(TEXT_AREA);
    std::u16string check;
    AppendUnits(check, inner);
    if (check != TextMakeStrParams(TEXT_FOUND, TEXT_PARAM_STR1, u"Ann", TEXT_PARAM_NUM1, 12,
                                   TEXT_PARAM_CODED1 + 1, inner.c_str(), 0)) {
        state.SkipWithError("the hand-built units differ");
        return;
    }
    for (auto _ : state) {
        std::u16string s;
        AppendUnits(s, inner);
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_U16StringAppend3);

}  // namespace

BENCHMARK_MAIN();
