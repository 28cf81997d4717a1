// Tools/TextPack/TextPackTool.cpp
#include "Tools/TextPack/TextPackTool.h"

#include "Core/Basics/Str.h"
#include "Engine/Text/TextPack.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::u16string Wide(const std::string& utf8) {
    std::u16string out(utf8.size() + 1, 0);
    u32 n = StrUtf8ToWide(out.data(), utf8.c_str(), u32(out.size()), u32(utf8.size()));
    out.resize(n);
    return out;
}

bool ParseU32(const std::string& s, int base, u32* out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, base);
    if (*end || v > 0xFFFFFFFFull)
        return false;
    *out = u32(v);
    return true;
}

std::string Unescape(const std::string& s, bool* ok) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i >= s.size()) {
            *ok = false;
            break;
        }
        switch (s[i]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        default: *ok = false; break;
        }
    }
    return out;
}

}  // namespace

bool TextPackBuild(const std::string& source, u32 language, u32 indexFileId, u32 firstBlockFileId,
                   std::map<u32, std::vector<u8>>* files, std::string* errors) {
    std::map<u32, std::vector<TextPackEntry>> blocks;
    std::map<u32, bool> seen;
    std::istringstream in(source);
    std::string line;
    u32 lineNo = 0;
    bool ok = true;
    auto fail = [&](const std::string& why) {
        *errors += "line " + std::to_string(lineNo) + ": " + why + "\n";
        ok = false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            fail("no tab between the id and the text");
            continue;
        }
        std::istringstream head(line.substr(0, tab));
        std::string word;
        TextPackEntry e;
        u64 key = 0;
        bool headOk = bool(head >> word) && ParseU32(word, 10, &e.textId) && e.textId;
        while (headOk && head >> word) {
            if (word.rfind("voice=", 0) == 0) {
                headOk = ParseU32(word.substr(6), 10, &e.voiceId);
            } else if (word.rfind("key=", 0) == 0) {
                size_t colon = word.find(':');
                std::string hex = colon == std::string::npos ? "" : word.substr(colon + 1);
                headOk = colon != std::string::npos &&
                         ParseU32(word.substr(4, colon - 4), 10, &e.keyId) && e.keyId &&
                         !hex.empty() && hex.size() <= 16;
                char* end = nullptr;
                key = headOk ? std::strtoull(hex.c_str(), &end, 16) : 0;
                headOk = headOk && !*end;
            } else {
                headOk = false;
            }
        }
        if (!headOk) {
            fail("bad id, voice or key");
            continue;
        }
        if (seen[e.textId]) {
            fail("text id " + std::to_string(e.textId) + " given twice");
            continue;
        }
        seen[e.textId] = true;
        bool escOk = true;
        e.text = Wide(Unescape(line.substr(tab + 1), &escOk));
        if (!escOk) {
            fail("bad escape");
            continue;
        }
        if (e.keyId)
            TextPackCipher(&e.text, key);
        blocks[e.textId >> TEXT_BLOCK_SHIFT].push_back(std::move(e));
    }
    if (!ok)
        return false;
    TextPackIndex index;
    index.language = language;
    u32 file = firstBlockFileId;
    for (const auto& b : blocks) {
        std::vector<u8> bytes;
        TextPackWriteBlock(b.second, &bytes);
        (*files)[file] = std::move(bytes);
        index.blocks.emplace_back(b.first, file++);
    }
    TextPackWriteIndex(index, &(*files)[indexFileId]);
    return true;
}

int TextPackRun(int argc, const char* const* argv, std::string* errors) {
    u32 language = 0, indexId = 0, firstId = 0;
    if (argc != 6 || !ParseU32(argv[2], 10, &language) || language > 5 ||
        !ParseU32(argv[3], 0, &indexId) || !ParseU32(argv[4], 0, &firstId)) {
        *errors += "usage: TextPack SOURCE.txt LANGUAGE INDEX_FILE_ID FIRST_BLOCK_FILE_ID OUT\n";
        return TEXTPACK_USAGE;
    }
    std::ifstream f(argv[1], std::ios::binary);
    if (!f) {
        *errors += std::string("cannot read ") + argv[1] + "\n";
        return TEXTPACK_UNREADABLE;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    std::map<u32, std::vector<u8>> files;
    if (!TextPackBuild(ss.str(), language, indexId, firstId, &files, errors))
        return TEXTPACK_BAD_SOURCE;
    for (const auto& file : files) {
        char name[32];
        std::snprintf(name, sizeof name, "/%x.bin", file.first);
        std::ofstream out(std::string(argv[5]) + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.second.data()),
                  std::streamsize(file.second.size()));
        if (!out) {
            *errors += std::string("cannot write ") + argv[5] + name + "\n";
            return TEXTPACK_UNWRITABLE;
        }
    }
    return TEXTPACK_OK;
}
