#include "Services/TokenTable/TournSearchTokens.h"

#include "Core/Basics/Assert.h"

namespace {

// Pairs in the order the tables are built from.
const TokenPair s_requestKind[] = {{"BulkFind", 1}, {"Search", 2}};
const TokenPair s_gameFlags[] = {
    {"Autobalance", 1},   {"LockGear", 2},     {"LockSkills", 4},
    {"Password", 16},     {"ReadyButton", 32}, {"Spectators", 64},
    {"DisableStats", 8},  {"TournCommands", 128}, {"ForceRespawn", 256},
};
const TokenPair s_respawnType[] = {{"Individual", 0}, {"Wave", 1}};
const TokenPair s_parts[] = {
    {"Admins", 16}, {"Events", 32}, {"Banned", 8}, {"Guilds", 4},
    {"Members", 2}, {"Metrics", 64}, {"Settings", 1},
};
const TokenPair s_configKind[] = {
    {"StandardConfig", 0}, {"TournamentConfig", 1}, {"GloryEnabled", 2}};
const TokenPair s_activity[] = {{"Active", 0}, {"Inactive", 1}};

struct CTables {
    CTokenTable tables[TOURN_SEARCH_TABLES];
    CTables() {
        tables[TOURN_SEARCH_TABLE_REQUEST_KIND].Init(arrsize(s_requestKind), s_requestKind);
        tables[TOURN_SEARCH_TABLE_GAME_FLAGS].Init(arrsize(s_gameFlags), s_gameFlags);
        tables[TOURN_SEARCH_TABLE_RESPAWN_TYPE].Init(arrsize(s_respawnType), s_respawnType);
        tables[TOURN_SEARCH_TABLE_PARTS].Init(arrsize(s_parts), s_parts);
        tables[TOURN_SEARCH_TABLE_CONFIG_KIND].Init(arrsize(s_configKind), s_configKind);
        tables[TOURN_SEARCH_TABLE_ACTIVITY].Init(arrsize(s_activity), s_activity);
    }
};

const CTables& Tables() {
    static const CTables s_tables;
    return s_tables;
}

}  // namespace

const CTokenTable& TournSearchTable(ETournSearchTable table) {
    ASSERT(table < TOURN_SEARCH_TABLES);
    if (table >= TOURN_SEARCH_TABLES)
        table = TOURN_SEARCH_TABLE_ACTIVITY;
    return Tables().tables[table];
}

u32 TournSearchActivityFromName(const char* name) {
    u32 value;
    if (!name || !TournSearchTable(TOURN_SEARCH_TABLE_ACTIVITY).FindValue(name, &value))
        return TOURN_SEARCH_ACTIVITY_UNKNOWN;
    return value;
}
