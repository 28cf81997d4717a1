// Game/Content/SlashCommand.cpp
// The slash-command table: the names the chat code handles with their ids. Words the table does
// not hold go to the server unchanged, so only the names the client acts on need an entry.
#include "Game/Content/Content.h"

#include "Core/Basics/Str.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

constexpr u32 ALL = SLASH_ACCESS_EVERYBODY, GM = SLASH_ACCESS_GAME_MASTER,
              DEV = SLASH_ACCESS_DEVELOPER;

const SlashCommandDef s_slashCommands[] = {
    {1, u"block", ALL, 0},
    {2, u"friend", ALL, 0},
    {3, u"unblock", ALL, 0},
    {4, u"unfriend", ALL, 0},
    {6, u"ginvite", ALL, 0},
    {8, u"hint", ALL, 0},
    {9, u"invite", ALL, 0},
    {11, u"join", ALL, 0},
    {12, u"kick", ALL, 0},
    {13, u"wiki", ALL, 0},
    {14, u"leave", ALL, 0},
    {16, u"squadjoin", ALL, 0},
    {17, u"squadleave", ALL, 0},
    {19, u"bug", ALL, 0},
    {20, u"lfg", ALL, 0},
    // Channel commands, which the chat window handles itself.
    {35, u"g", ALL, 0},
    {35, u"guild", ALL, 0},
    {36, u"s", ALL, 0},
    {36, u"say", ALL, 0},
    {36, u"l", ALL, 0},
    {36, u"local", ALL, 0},
    {37, u"m", ALL, 0},
    {37, u"map", ALL, 0},
    {37, u"y", ALL, 0},
    {37, u"yell", ALL, 0},
    {38, u"sh", ALL, 0},
    {38, u"shout", ALL, 0},
    {39, u"p", ALL, 0},
    {39, u"party", ALL, 0},
    {40, u"r", ALL, 0},
    {40, u"reply", ALL, 0},
    {41, u"d", ALL, 0},
    {41, u"squad", ALL, 0},
    {42, u"t", ALL, 0},
    {42, u"team", ALL, 0},
    {43, u"w", ALL, 0},
    {43, u"whisper", ALL, 0},
    {43, u"tell", ALL, 0},
    // Developer commands run in the client.
    {118, u".executefile", DEV, 0},
    {118, u".ex", DEV, 0},
    {125, u".lod", GM, 0},
    {142, u".assetencryptiondebug", GM, 0},
    {142, u".aed", GM, 0},
    {143, u".chatClear", GM, 0},
    {144, u".chatDump", GM, 0},
    {145, u".shout", GM, 0},
    {146, u".moveHist", GM, 0},
    {147, u".portalclient", GM, 0},
    {148, u".return", GM, 0},
    {149, u".tutorialinfo", GM, 0},
    {150, u".watchallscriptsdump", GM, 0},
};

std::once_flag s_built;
std::unordered_map<u32, std::vector<const SlashCommandDef*>> s_byHash;

void Build() {
    for (const SlashCommandDef& def : s_slashCommands)
        s_byHash[StrHashI(def.name)].push_back(&def);
}

}  // namespace

void SlashCommandBuildHash() {
    std::call_once(s_built, Build);
}

const SlashCommandDef* SlashCommandFind(const wchar* word) {
    if (!word || !*word)
        return nullptr;
    SlashCommandBuildHash();
    auto it = s_byHash.find(StrHashI(word));
    if (it == s_byHash.end())
        return nullptr;
    for (const SlashCommandDef* def : it->second) {
        if (!StrCmpI(def->name, word))
            return def;
    }
    return nullptr;
}

const SlashCommandDef* SlashCommandTable(u32* count) {
    *count = u32(sizeof(s_slashCommands) / sizeof(s_slashCommands[0]));
    return s_slashCommands;
}
