// Services/TokenTable/TournSearchTokens.h
// The name tables of the tournament search service's requests and replies: element and path
// names to values and back. Built on first use, released at process exit; read-only, any thread.
#pragma once

#include "Services/TokenTable/TokenTable.h"

enum ETournSearchTable : u32 {
    TOURN_SEARCH_TABLE_REQUEST_KIND,   // the last path component: "BulkFind" 1, "Search" 2
    TOURN_SEARCH_TABLE_GAME_FLAGS,     // setting flags of a game search, one bit each
    TOURN_SEARCH_TABLE_RESPAWN_TYPE,   // texts of the "RespawnType" elements
    TOURN_SEARCH_TABLE_PARTS,          // empty elements inside "Parts", one bit each
    TOURN_SEARCH_TABLE_CONFIG_KIND,    // the empty element that selects the configuration
    TOURN_SEARCH_TABLE_ACTIVITY,       // the "State" value of a tournament in a reply
    TOURN_SEARCH_TABLES
};

// Asserts "table < TOURN_SEARCH_TABLES" (the activity table is given for a bad one).
const CTokenTable& TournSearchTable(ETournSearchTable table);

// The activity of a reply's "State" value: 0 "Active", 1 "Inactive", and 2 for a missing value
// or a name the table does not hold.
constexpr u32 TOURN_SEARCH_ACTIVITY_UNKNOWN = 2;
u32 TournSearchActivityFromName(const char* name);
