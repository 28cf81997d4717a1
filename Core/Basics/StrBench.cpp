// Core/Basics/StrBench.cpp
// StrHash, and the UTF-8 <-> UTF-16 conversions against glibc's iconv on the same texts.
#include "Core/Basics/Str.h"

#include <benchmark/benchmark.h>

#include <iconv.h>

#include <string>
#include <vector>

namespace {

// About 16 KB of UTF-16 of each kind of text.
const char16_t* const SAMPLES[] = {
    u"The quick brown fox jumps over the lazy dog, then naps in the sun. ",
    u"Le c\u0153ur d\u00E9\u00E7u mais l'\u00E2me plut\u00F4t na\u00EFve, Lou\u00FFs r\u00EAva "
    u"de crapa\u00FCter en cano\u00EB au del\u00E0 des \u00EEles. ",
    u"\u0421\u044A\u0435\u0448\u044C \u0436\u0435 \u0435\u0449\u0451 \u044D\u0442\u0438\u0445 "
    u"\u043C\u044F\u0433\u043A\u0438\u0445 \u0444\u0440\u0430\u043D\u0446\u0443\u0437\u0441\u043A"
    u"\u0438\u0445 \u0431\u0443\u043B\u043E\u043A. ",
    u"\u6211\u80FD\u541E\u4E0B\u73BB\u7483\u800C\u4E0D\u4F24\u8EAB\u4F53\u3002",
    // Chat with characters above U+FFFF: surrogate pairs and 4-byte sequences.
    u"gg \xD83D\xDE00 nice \xD83D\xDC4D see you at the \xD83C\xDFF0 \xD840\xDC0B\xD840\xDC0C! ",
};
const char* const SAMPLE_NAMES[] = {"English", "French", "Russian", "Chinese", "Emoji"};

std::u16string Wide(int sample) {
    std::u16string text;
    while (text.size() < 8000)
        text += SAMPLES[sample];
    return text;
}

std::string Utf8(int sample) {
    std::u16string wide = Wide(sample);
    std::string out(wide.size() * 3 + 1, 0);
    out.resize(StrWideToUtf8(out.data(), wide.c_str(), u32(out.size())));
    return out;
}

void Label(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(i64(state.iterations()) * i64(bytes));
    state.SetLabel(SAMPLE_NAMES[state.range(0)]);
}

void BM_WideToUtf8_Str(benchmark::State& state) {
    std::u16string text = Wide(int(state.range(0)));
    std::vector<char> out(text.size() * 3 + 1);
    for (auto _ : state) {
        u32 n = StrWideToUtf8(out.data(), text.c_str(), u32(out.size()));
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    Label(state, text.size() * 2);
}

void BM_WideToUtf8_Iconv(benchmark::State& state) {
    std::u16string text = Wide(int(state.range(0)));
    std::vector<char> out(text.size() * 3 + 1);
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    for (auto _ : state) {
        char* src = reinterpret_cast<char*>(text.data());
        size_t srcLeft = text.size() * 2;
        char* dst = out.data();
        size_t dstLeft = out.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    Label(state, text.size() * 2);
}

void BM_Utf8ToWide_Str(benchmark::State& state) {
    std::string text = Utf8(int(state.range(0)));
    std::vector<wchar> out(text.size() + 1);
    for (auto _ : state) {
        u32 n = StrUtf8ToWide(out.data(), text.c_str(), u32(out.size()));
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    Label(state, text.size());
}

void BM_Utf8ToWide_Iconv(benchmark::State& state) {
    std::string text = Utf8(int(state.range(0)));
    std::vector<wchar> out(text.size() + 1);
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    for (auto _ : state) {
        char* src = text.data();
        size_t srcLeft = text.size();
        char* dst = reinterpret_cast<char*>(out.data());
        size_t dstLeft = out.size() * 2;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    Label(state, text.size());
}

// Hash-table keys: short names and longer paths.
void BM_StrHash(benchmark::State& state) {
    std::string text;
    while (text.size() < size_t(state.range(0)))
        text += "Content\\Maps\\";
    text.resize(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(StrHash(text.c_str()));
    state.SetBytesProcessed(i64(state.iterations()) * state.range(0));
}

void BM_StrHashWide(benchmark::State& state) {
    std::u16string text;
    while (text.size() < size_t(state.range(0)))
        text += u"Content\\Maps\\";
    text.resize(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(StrHashI(text.c_str()));
    state.SetBytesProcessed(i64(state.iterations()) * state.range(0) * 2);
}

}  // namespace

BENCHMARK(BM_WideToUtf8_Str)->DenseRange(0, 4);
BENCHMARK(BM_WideToUtf8_Iconv)->DenseRange(0, 4);
BENCHMARK(BM_Utf8ToWide_Str)->DenseRange(0, 4);
BENCHMARK(BM_Utf8ToWide_Iconv)->DenseRange(0, 4);
BENCHMARK(BM_StrHash)->Arg(8)->Arg(32)->Arg(256);
BENCHMARK(BM_StrHashWide)->Arg(8)->Arg(32)->Arg(256);
