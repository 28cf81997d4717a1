// Tools/TagNames/TagNames.cpp
#include "Tools/TagNames/TagNames.h"

#include "Core/Basics/Str.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>

namespace {

std::vector<wchar> AsciiAlphabet() {
    std::vector<wchar> out;
    for (wchar c = 0x20; c < 0x7F; ++c) {
        if ((c >= u'a' && c <= u'z') || c == u'[' || c == u']' || c == u'"')
            continue;
        out.push_back(c);
    }
    return out;
}

// Calls visit for every string of length 1..maxLength over the alphabet (after the prefix).
void Enumerate(std::u16string& name, const std::vector<wchar>& alphabet, u32 maxLength,
               const std::function<bool(const std::u16string&)>& visit) {
    if (name.size() >= maxLength)
        return;
    for (wchar c : alphabet) {
        name.push_back(c);
        bool more = visit(name);
        if (more)
            Enumerate(name, alphabet, maxLength, visit);
        name.pop_back();
        if (!more)
            return;
    }
}

}  // namespace

std::map<u32, std::u16string> TagNamesFind(const std::vector<TagNameQuery>& queries, u32 maxLength) {
    std::map<u32, std::u16string> found;
    std::map<u32, std::set<u32>> wanted;  // quoted length -> keys
    for (const TagNameQuery& q : queries)
        wanted[q.quotedLength].insert(q.key);
    auto left = [&] { return found.size() < queries.size(); };
    auto check = [&](const std::u16string& name, u32 quoted) {
        auto keys = wanted.find(quoted);
        if (keys == wanted.end())
            return;
        std::u16string tag = quoted ? name + u"\"" : name;
        u32 key = StrHashI(tag.c_str(), u32(tag.size()));
        if (keys->second.count(key) && !found.count(key))
            found[key] = tag;
        else if (!quoted && keys->second.count(key) && found[key].size() > tag.size())
            found[key] = tag;
    };
    const std::vector<wchar> ascii = AsciiAlphabet();
    std::vector<wchar> hangul;
    for (wchar c = 0xAC00; c <= 0xD7A3; ++c)
        hangul.push_back(c);
    std::vector<wchar> letters;
    for (wchar c = u'A'; c <= u'Z'; ++c)
        letters.push_back(c);
    letters.push_back(u'_');
    letters.push_back(u':');
    // Quoted names have a fixed length: every phase checks them at that length only.
    auto visitAll = [&](const std::u16string& name) {
        check(name, 0);
        check(name, u32(name.size()));
        return left();
    };
    // The short replacement's name is the opening quote alone.
    check(u"\"", 0);
    std::u16string name;
    if (left())
        Enumerate(name, ascii, 4, visitAll);
    if (left())
        Enumerate(name, hangul, 2, visitAll);
    if (left())
        Enumerate(name, letters, maxLength, visitAll);
    return found;
}

int TagNamesRun(int argc, const char* const* argv, std::string* out) {
    u32 maxLength = 6;
    std::vector<TagNameQuery> queries;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--max") && i + 1 < argc) {
            maxLength = u32(std::strtoul(argv[++i], nullptr, 10));
            continue;
        }
        char* end = nullptr;
        unsigned long key = std::strtoul(argv[i], &end, 16);
        u32 quoted = 0;
        if (*end == ':')
            quoted = u32(std::strtoul(end + 1, &end, 10));
        if (*end || end == argv[i] || key > 0xFFFFFFFFul) {
            *out += "usage: TagNames [--max N] KEY[:QUOTED] ...\n";
            return 1;
        }
        queries.push_back({u32(key), quoted});
    }
    if (queries.empty()) {
        *out += "usage: TagNames [--max N] KEY[:QUOTED] ...\n";
        return 1;
    }
    std::map<u32, std::u16string> found = TagNamesFind(queries, maxLength);
    for (const auto& f : found) {
        char utf8[256];
        StrWideToUtf8(utf8, f.second.c_str(), sizeof utf8);
        char line[300];
        std::snprintf(line, sizeof line, "%08X %s\n", f.first, utf8);
        *out += line;
    }
    return found.size() == queries.size() ? 0 : 2;
}
