#include "Services/InetMsg/InetUrl.h"

#include "Core/Basics/Str.h"
#include "Services/ChunkedBuffer/ChunkedBuffer.h"
#include "Services/InetMsg/Testing/InetMsgTestSupport.h"
#include "Services/Xml/XParser.h"
#include "Testing/Testing.h"

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Contents(CChunkedBuffer& buffer) {
    std::string s(buffer.Bytes(), '\0');
    buffer.CopyOut(0, s.data(), buffer.Bytes());
    return s;
}

std::string FormEncoded(const std::string& text, u32 count = STR_ALL) {
    CChunkedBuffer buffer(64, nullptr, 0);
    UrlFormEncode(&buffer, text.c_str(), count);
    return Contents(buffer);
}

std::pair<bool, std::string> Decoded(const std::string& text, bool plus, u32 count = STR_ALL) {
    CChunkedBuffer buffer(64, nullptr, 0);
    const bool ok = UrlDecode(&buffer, plus, text.c_str(), count);
    return {ok, Contents(buffer)};
}

std::string Address(const char* name, const char* service, u32 id, bool reply, bool replyR,
                    u32 number, u32 size = 200) {
    std::vector<char> out(size + 1, '#');
    const u32 n = FormatTxnAddress(out.data(), size, name, service, id, reply, replyR, number);
    if (size) {
        EXPECT_EQ(out[n], 0);
    }
    EXPECT_EQ(out[size], '#');  // nothing written past the buffer
    return std::string(out.data(), n);
}

std::vector<std::pair<std::string, std::string>> Entries(const CInetQueryTable& table) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const InetQueryEntry* e = table.First(); e; e = table.Next(e)) {
        entries.emplace_back(std::string(e->key, e->keyLength),
                             std::string(e->value, e->valueLength));
        EXPECT_EQ(e->key[e->keyLength], 0);
        EXPECT_EQ(e->value[e->valueLength], 0);
    }
    return entries;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(InetUrlTest, FormEncodingKeepsFormBytesAndEscapesTheRest) {
    const std::pair<const char*, const char*> rows[] = {
        {"a b&c", "a+b&c"},     // the ampersand is a sub-delim and stays
        {"a+b", "a%2Bb"},       // plus is escaped so it cannot read as a space
        {"\t", "%09"},
        {"/x?y=1:@!$'()*,;", "/x?y=1:@!$'()*,;"},
        {"#[]%\"<>", "%23%5B%5D%25%22%3C%3E"},
        {"\xff\x80", "%FF%80"},
        {"", ""},
    };
    for (const auto& [text, encoded] : rows)
        EXPECT_EQ(FormEncoded(text), encoded) << text;
    EXPECT_EQ(FormEncoded("abcdef", 3), "abc");
    EXPECT_EQ(FormEncoded(std::string("ab\0cd", 5), 5), "ab");  // stops at a zero byte
}

TEST(InetUrlTest, DecodingStopsAtABadEscapeKeepingWhatCameBefore) {
    struct Row {
        const char* text;
        bool plus;
        bool ok;
        const char* decoded;
    };
    const Row rows[] = {
        {"a%20b", false, true, "a b"},
        {"a%2fb%2F", false, true, "a/b/"},
        {"a+b", true, true, "a b"},
        {"a+b", false, true, "a+b"},
        {"%41%4a%4A", false, true, "AJJ"},
        {"ab%4", false, false, "ab"},
        {"ab%", false, false, "ab"},
        {"ab%g1cd", false, false, "ab"},
        {"ab%1gcd", false, false, "ab"},
        {"x%%41", false, false, "x"},
        {"", false, true, ""},
    };
    for (const Row& r : rows) {
        const auto [ok, decoded] = Decoded(r.text, r.plus);
        EXPECT_EQ(ok, r.ok) << r.text;
        EXPECT_EQ(decoded, r.decoded) << r.text;
    }
    // The count ends the text: an escape cut by it is bad.
    EXPECT_EQ(Decoded("a%41", false, 3), std::make_pair(false, std::string("a")));
    EXPECT_EQ(Decoded("a%41", false, 4), std::make_pair(true, std::string("aA")));
    EXPECT_EQ(Decoded("a%00b", false), std::make_pair(true, std::string("a\0b", 3)));
}

TEST(InetUrlTest, TransactionAddresses) {
    EXPECT_EQ(Address("Login", "Auth", 0, false, false, 0), "/Auth/Login");
    EXPECT_EQ(Address("Login", "Auth", 0, true, true, 3), "/Auth/Login");  // no id, no suffix
    EXPECT_EQ(Address("Login", "My Auth", 0, false, false, 0), "/My%20Auth/Login");
    EXPECT_EQ(Address("Login", "Auth", 5, true, true, 3), "/Auth/Login#5R3");
    EXPECT_EQ(Address("Login", "Auth", 5, true, false, 0), "/Auth/Login#5r");
    EXPECT_EQ(Address("Login", "Auth", 5, false, true, 3), "/Auth/Login#5");
    EXPECT_EQ(Address("a/b?c#", "s:@+", 0, false, false, 0), "/s:@+/a%2Fb%3Fc%23");
    EXPECT_EQ(Address(nullptr, nullptr, 0, false, false, 0), "//");
    // Cut to the size, always terminated.
    EXPECT_EQ(Address("Login", "Auth", 0, false, false, 0, 6), "/Auth");
    EXPECT_EQ(Address("Login", "Auth", 0, false, false, 0, 1), "");
    EXPECT_EQ(Address("Login", "Auth", 0, false, false, 0, 0), "");
    EXPECT_EQ(Address("Login", "Auth", 1234567, true, true, 0, 15), "/Auth/Login#12");
}

TEST(InetUrlTest, QueryStrings) {
    struct Row {
        const char* text;
        Pairs entries;
    };
    const Row rows[] = {
        {"?a=1&b=x+y%21&c", {{"a", "1"}, {"b", "x y!"}, {"c", ""}}},
        {"a&&", {{"a", ""}, {"", ""}}},
        {"a&", {{"a", ""}}},
        {"?&a=1", {{"a", "1"}}},
        {"&&a", {{"", ""}, {"a", ""}}},
        {"?", {}},
        {"", {}},
        {"k=v=w", {{"k", "v=w"}}},
        {"=v", {{"", "v"}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
        {"a%3D=%26", {{"a=", "&"}}},
        {"a=%4", {{"a", ""}}},  // a bad escape keeps what came before it
        {"n%00m=1", {{std::string("n\0m", 3), "1"}}},
    };
    for (const Row& r : rows) {
        CInetQueryTable table;
        EXPECT_TRUE(ParseQueryString(&table, r.text, STR_ALL, nullptr));
        EXPECT_EQ(Entries(table), r.entries) << r.text;
    }
    // Lookups are exact and find the first of repeated keys.
    CInetQueryTable table;
    ParseQueryString(&table, "a=1&A=2&a=3&n%00m=4", STR_ALL, nullptr);
    ASSERT_NE(FindQueryValue(&table, "a"), nullptr);
    EXPECT_STREQ(FindQueryValue(&table, "a")->value, "1");
    EXPECT_STREQ(FindQueryValue(&table, "A")->value, "2");
    EXPECT_EQ(FindQueryValue(&table, "b"), nullptr);
    EXPECT_EQ(FindQueryValue(&table, "n"), nullptr);  // the key holds a zero byte
    EXPECT_EQ(table.Count(), 4u);
    // A length stops the text.
    CInetQueryTable cut;
    ParseQueryString(&cut, "a=12&b=3", 3, nullptr);
    EXPECT_EQ(Entries(cut), (Pairs{{"a", "1"}}));
}

TEST(InetUrlTest, QueryEntriesMayComeFromACallersPool) {
    XParser pool(1024, 1024);
    {
        CInetQueryTable table;
        ParseQueryString(&table, "key=value&x=%7E", STR_ALL, pool.Document());
        EXPECT_EQ(Entries(table), (Pairs{{"key", "value"}, {"x", "~"}}));
        EXPECT_FALSE(table.First()->fromHeap);
    }
    // The heap form is freed by the table (the leak check at exit would see it otherwise).
    CInetQueryTable heap;
    ParseQueryString(&heap, "key=value", STR_ALL, nullptr);
    EXPECT_TRUE(heap.First()->fromHeap);
    heap.Clear();
    EXPECT_EQ(heap.First(), nullptr);
}

TEST(InetUrlTest, XmlContentTypes) {
    const std::pair<const char*, bool> rows[] = {
        {"text/xml", true},          {"application/xml", true},
        {"TEXT/XML", false},         {"image/svg+xml", true},
        {"a+xml", true},             {"+xml", false},
        {"xml", false},              {"text/xml; charset=utf-8", false},
        {"application/xhtml+XML", false}, {"", false},
    };
    for (const auto& [text, xml] : rows)
        EXPECT_EQ(IsXmlType(text, STR_ALL), xml) << text;
    EXPECT_TRUE(IsXmlType("text/xmlzz", 8));
    EXPECT_FALSE(IsXmlType(nullptr, STR_ALL));
}

TEST(InetUrlTest, ContentRanges) {
    struct Row {
        const char* text;
        bool ok;
        u32 first, last, total;
    };
    const Row rows[] = {
        {"bytes 0-99/1000", true, 0, 99, 1000},
        {"bytes 5", false, 5, 0, 0},
        {"bytes -/", true, 0, 0, 0},  // missing digits give 0
        {"bytes 1-2", false, 1, 2, 0},
        {"Bytes 0-1/2", false, 0, 0, 0},
        {"bytes  0-1/2", false, 0, 0, 0},
        {"bytes 4294967295-4294967295/4294967295", true, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        // Numbers past 32 bits fail rather than wrap into a wrong range.
        {"bytes 4294967296-1/2", false, 0, 0, 0},
        {"bytes 0-1/4294967297", false, 0, 1, 0},
    };
    for (const Row& r : rows) {
        u32 first = 7, last = 7, total = 7;
        EXPECT_EQ(ParseContentRange(r.text, &first, &last, &total), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(first, r.first) << r.text;
            EXPECT_EQ(last, r.last) << r.text;
            EXPECT_EQ(total, r.total) << r.text;
        }
    }
}

// ---- Against python3's urllib.parse ---------------------------------------------------------

std::vector<std::string> RandomTexts(u32 count, u32 seed) {
    std::mt19937 gen(seed);
    std::vector<std::string> texts;
    const char* hex = "0123456789abcdefABCDEF";
    for (u32 i = 0; i < count; ++i) {
        std::string s;
        const u32 length = gen() % 40;
        for (u32 j = 0; j < length; ++j) {
            const u32 pick = gen() % 10;
            if (pick == 0) {
                s += '%';
                s += hex[gen() % 22];
                s += hex[gen() % 22];
            } else if (pick == 1) {
                s += '+';
            } else {
                s += char(1 + gen() % 255);  // any byte but zero
            }
        }
        texts.push_back(s);
    }
    return texts;
}

TEST(InetUrlTest, EncodingAndDecodingAgreeWithUrllibOnRandomBytes) {
    std::vector<std::string> texts = RandomTexts(2000, 11);
    // Bad escapes too: decoding must stop exactly where urllib would have kept the "%".
    texts.push_back("ab%zz");
    texts.push_back("%");
    texts.push_back("x%4");
    std::string input;
    for (const std::string& t : texts)
        input += InetTest::Hex(t) + "\n";
    const std::string script = R"(
import sys, urllib.parse
for line in sys.stdin:
    b = bytes.fromhex(line.strip())
    form = urllib.parse.quote_plus(b, safe="!$&'()*,;=:@/?")
    path = urllib.parse.quote(b, safe="!$&'()*+,;=:@")
    # decoding stops at the first "%" without two hexadecimal digits after it
    stop = len(b)
    i = 0
    while i < len(b):
        if b[i] == 0x25:
            h = b[i + 1:i + 3]
            if len(h) == 2 and all(c in b"0123456789abcdefABCDEF" for c in h):
                i += 3
                continue
            stop = i
            break
        i += 1
    ok = "1" if stop == len(b) else "0"
    plain = urllib.parse.unquote_to_bytes(b[:stop])
    plus = urllib.parse.unquote_to_bytes(b[:stop].replace(b"+", b" "))
    print(form, path, ok, plain.hex(), plus.hex())
)";
    Testing::CTempDir dir;
    std::string output;
    ASSERT_TRUE(InetTest::RunPython(dir, script, input, &output)) << output;
    const std::vector<std::string> lines = InetTest::Lines(output);
    ASSERT_EQ(lines.size(), texts.size()) << "python3 is needed";
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string& t = texts[i];
        std::vector<std::string> fields;
        size_t start = 0;
        for (int f = 0; f < 5; ++f) {
            size_t end = lines[i].find(' ', start);
            if (end == std::string::npos)
                end = lines[i].size();
            fields.push_back(lines[i].substr(start, end - start));
            start = end + 1;
        }
        EXPECT_EQ(FormEncoded(t), fields[0]) << InetTest::Hex(t);
        // The transaction address escapes a segment as a path does.
        std::vector<char> address(t.size() * 3 + 8);
        const u32 n = FormatTxnAddress(address.data(), u32(address.size()), "", t.c_str(), 0,
                                       false, false, 0);
        EXPECT_EQ(std::string(address.data(), n), "/" + fields[1] + "/") << InetTest::Hex(t);
        const auto plain = Decoded(t, false);
        const auto plus = Decoded(t, true);
        EXPECT_EQ(plain.first, fields[2] == "1") << InetTest::Hex(t);
        EXPECT_EQ(plus.first, fields[2] == "1") << InetTest::Hex(t);
        EXPECT_EQ(InetTest::Hex(plain.second), fields[3]) << InetTest::Hex(t);
        EXPECT_EQ(InetTest::Hex(plus.second), fields[4]) << InetTest::Hex(t);
    }
}

TEST(InetUrlTest, QueryStringsAgreeWithUrllib) {
    // Parts that urllib reads the same way: no empty parts, valid escapes only.
    std::mt19937 gen(5);
    const std::string alphabet = "abcXYZ019-._~!$'()*,;:@/?+ =%";
    std::vector<std::string> queries;
    for (u32 i = 0; i < 500; ++i) {
        std::string q;
        const u32 parts = 1 + gen() % 5;
        for (u32 p = 0; p < parts; ++p) {
            if (p)
                q += '&';
            const u32 length = 1 + gen() % 12;
            for (u32 j = 0; j < length; ++j) {
                char c = alphabet[gen() % alphabet.size()];
                if (q.empty() && c == '?')
                    c = 'q';  // a leading "?" is skipped here, not by urllib
                if (c == '%') {
                    char esc[4];
                    std::snprintf(esc, sizeof(esc), "%%%02X", unsigned(gen() % 256));
                    q += esc;
                } else {
                    q += c;
                }
            }
        }
        queries.push_back(q);
    }
    std::string input;
    for (const std::string& q : queries)
        input += InetTest::Hex(q) + "\n";
    const std::string script = R"(
import sys, urllib.parse
for line in sys.stdin:
    q = bytes.fromhex(line.strip()).decode("latin-1")
    pairs = urllib.parse.parse_qsl(q, keep_blank_values=True, encoding="latin-1")
    print(" ".join(k.encode("latin-1").hex() + ":" + v.encode("latin-1").hex() for k, v in pairs))
)";
    Testing::CTempDir dir;
    std::string output;
    ASSERT_TRUE(InetTest::RunPython(dir, script, input, &output)) << output;
    const std::vector<std::string> lines = InetTest::Lines(output);
    ASSERT_EQ(lines.size(), queries.size()) << "python3 is needed";
    for (size_t i = 0; i < queries.size(); ++i) {
        CInetQueryTable table;
        ParseQueryString(&table, queries[i].c_str(), u32(queries[i].size()), nullptr);
        std::string ours;
        for (const auto& [k, v] : Entries(table)) {
            if (!ours.empty())
                ours += ' ';
            ours += InetTest::Hex(k) + ":" + InetTest::Hex(v);
        }
        EXPECT_EQ(ours, lines[i]) << queries[i];
    }
}

}  // namespace
