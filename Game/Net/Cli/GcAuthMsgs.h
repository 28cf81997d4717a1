// Game/Net/Cli/GcAuthMsgs.h
// The auth server's messages on channel (3, 0): their schemas and unpacked forms. Shared by the
// protocol and its tests and fuzz target; not for other modules.
#pragma once

#include "Services/Msg/Msg.h"

namespace GcAuthMsgs {

constexpr f32 AUTH_KEEP_ALIVE_SECONDS = 120.0f;
constexpr u32 GC_MACHINE_ID_ENTRY = 2;

enum : u16 {
    CLI_KEEP_ALIVE = 1,
    CLI_SESSION = 2,
    CLI_BUILD = 3,
    CLI_SYSINFO = 4,
    CLI_LANGUAGE = 5,
    CLI_LOGIN = 10,
    CLI_LOGOUT = 11,
    CLI_CONFIG = 12,
    CLI_SELECT_WORLD = 14,
    CLI_EULA = 15,
    CLI_TRANSFER = 16,
    CLI_CHARACTER = 20,
    CLI_MSG21 = 21,
    CLI_PLAY = 22,
    CLI_MSG23 = 23,
    CLI_RENAME = 24,
    CLI_LIST_REFRESH = 25,
    CLI_MSG26 = 26,
    CLI_GAME_REQUEST = 29,
    CLI_SYS_SUMMARY = 34,
    CLI_MSG35 = 35,
    CLI_NAME_CHANGE = 36,
};

#pragma pack(push, 1)
struct MsgEmpty {
    u16 msgId;
};
struct MsgWord {
    u16 msgId;
    u32 word;
};
struct MsgByte {
    u16 msgId;
    u8 value;
};
struct MsgKeepAlive {
    u16 msgId;
    u32 stamp;
};
struct MsgSession {
    u16 msgId;
    const wchar* user;
    const wchar* computer;
};
struct MsgBuild {
    u16 msgId;
    u32 build;
    const u8* machineId;
};
struct MsgSysInfo {
    u16 msgId;
    u8 count;
    const u8* info;
    u8 machineId[16];
};
struct MsgLanguage {
    u16 msgId;
    u32 language;
};
struct MsgLogin {
    u16 msgId;
    u32 transId;
    u8 credA[16];
    u8 credB[16];
    const wchar* character;
};
struct MsgConfig {
    u16 msgId;
    u32 transId;
    u16 count;
    const u8* data;
};
struct MsgSelectWorld {
    u16 msgId;
    u32 transId;
    u32 world;
    u8 guest;
};
struct MsgTransfer {
    u16 msgId;
    u32 transId;
    u32 world;
    u32 value;
};
struct MsgName {
    u16 msgId;
    u32 transId;
    const wchar* name;
};
struct Msg21 {
    u16 msgId;
    u32 word;
    u8 raw[16];
    const wchar* name;
};
struct Msg23 {
    u16 msgId;
    u32 word;
    const wchar* name;
    u8 count;
    const u8* data;
};
struct MsgRename {
    u16 msgId;
    u32 transId;
    const wchar* oldName;
    const wchar* newName;
};
struct MsgGameRequest {
    u16 msgId;
    u32 transId;
    u32 words[5];
    u8 value[16];
};
struct MsgNameChange {
    u16 msgId;
    u32 transId;
    u32 value;
    const wchar* name;
};

// Server to client.
struct SrvSession {
    u16 msgId;
    u32 session;
};
struct SrvAddress {
    u16 msgId;
    u32 transId;
    u32 value;
    u8 address[28];
    u32 result[4];
};
struct SrvResult {
    u16 msgId;
    u32 transId;
    u32 result[4];
};
struct SrvWords {
    u16 msgId;
    u32 transId;
    u32 wordA;
    u32 wordB;
    u32 result[4];
};
struct SrvAccountRecord {
    u16 id;
    u16 value;
    u32 words[3];
};
struct SrvLoginReply {
    u16 msgId;
    u32 transId;
    u8 valueA[16];
    u8 valueB[16];
    u32 accountType;
    u32 eula;
    u32 serverTime;
    u32 homeWorld;
    u32 currentWorld;
    u32 territory;
    u32 extra;
    const u8* block1;
    u8 count;
    const SrvAccountRecord* records;
    const u8* block2;
};
struct SrvConfig {
    u16 msgId;
    u32 transId;
    u16 count;
    const u8* data;
};
struct SrvAccountTable {
    u16 msgId;
    u8 count;
    const SrvAccountRecord* records;
};
struct SrvWord {
    u16 msgId;
    u32 word;
};
struct SrvClock {
    u16 msgId;
    u32 transId;
    u8 raw[16];
    u32 word;
    u32 base;
    u32 more[3];
};
struct SrvCharacter {
    u16 msgId;
    u32 transId;
    u8 id[16];
    u32 word;
    const wchar* name;
    u16 count;
    const u8* data;
};
struct SrvGameInfo {
    u16 msgId;
    u32 transId;
    u32 words[3];
    u8 address[28];
    u32 word;
};
struct SrvTransWords {
    u16 msgId;
    u32 transId;
    u32 words[4];
};
struct SrvWorld {
    u16 msgId;
    u32 w[4];
};
struct SrvFeaturePair {
    u32 key;
    u32 value;
};
struct SrvFeatures {
    u16 msgId;
    u32 first;
    u8 count;
    const SrvFeaturePair* pairs;
};
#pragma pack(pop)

// ---- client to server -----------------------------------------------------------------------
inline const MsgFieldDef s_cliKeepAlive[] = {{MP_MSGID, "KeepAlive", 1}, {MP_DWORD, "stamp"}, {MP_END}};
inline const MsgFieldDef s_cliSession[] = {
    {MP_MSGID, "Session", 2}, {MP_STRING, "user", 32}, {MP_STRING, "computer", 32}, {MP_END}};
inline const MsgFieldDef s_cliBuild[] = {
    {MP_MSGID, "Build", 3}, {MP_DWORD, "build"}, {MP_BUFFER_FIXED, "machineId", 16}, {MP_END}};
inline const MsgFieldDef s_cliSysInfo[] = {{MP_MSGID, "SysInfo", 4},
                                           {MP_BUFFER_VAR_SMALL, "info", 96},
                                           {MP_RAW16, "machineId"},
                                           {MP_END}};
inline const MsgFieldDef s_cliLanguage[] = {{MP_MSGID, "Language", 5}, {MP_DWORD, "language"}, {MP_END}};
inline const MsgFieldDef s_cliLogin[] = {{MP_MSGID, "Login", 10}, {MP_DWORD, "transId"},
                                         {MP_RAW16, "credA"},      {MP_RAW16, "credB"},
                                         {MP_STRING, "character", 64}, {MP_END}};
inline const MsgFieldDef s_cliLogout[] = {{MP_MSGID, "Logout", 11}, {MP_DWORD, "reason"}, {MP_END}};
inline const MsgFieldDef s_cliConfig[] = {{MP_MSGID, "Config", 12},
                                          {MP_DWORD, "transId"},
                                          {MP_BUFFER_VAR_LARGE, "data", 4096},
                                          {MP_END}};
inline const MsgFieldDef s_cliSelectWorld[] = {{MP_MSGID, "SelectWorld", 14}, {MP_DWORD, "transId"},
                                               {MP_DWORD, "world"},           {MP_BYTE, "guest"},
                                               {MP_END}};
inline const MsgFieldDef s_cliEula[] = {{MP_MSGID, "Eula", 15}, {MP_BYTE, "version"}, {MP_END}};
inline const MsgFieldDef s_cliSysSummary[] = {{MP_MSGID, "SysSummary", 34}, {MP_DWORD, "summary"}, {MP_END}};
inline const MsgFieldDef s_cliTransfer[] = {{MP_MSGID, "Transfer", 16}, {MP_DWORD, "transId"},
                                            {MP_DWORD, "world"},        {MP_DWORD, "value"},
                                            {MP_END}};
inline const MsgFieldDef s_cliCharacter[] = {
    {MP_MSGID, "Character", 20}, {MP_DWORD, "transId"}, {MP_STRING, "name", 20}, {MP_END}};
inline const MsgFieldDef s_cli21[] = {
    {MP_MSGID, "Msg21", 21}, {MP_DWORD, "word"}, {MP_RAW16, "raw"}, {MP_STRING, "name", 20}, {MP_END}};
inline const MsgFieldDef s_cliPlay[] = {
    {MP_MSGID, "Play", 22}, {MP_DWORD, "transId"}, {MP_STRING, "name", 20}, {MP_END}};
inline const MsgFieldDef s_cli23[] = {{MP_MSGID, "Msg23", 23},
                                      {MP_DWORD, "word"},
                                      {MP_STRING, "name", 20},
                                      {MP_BUFFER_VAR_SMALL, "data", 255},
                                      {MP_END}};
inline const MsgFieldDef s_cliRename[] = {{MP_MSGID, "Rename", 24}, {MP_DWORD, "transId"},
                                          {MP_STRING, "oldName", 20}, {MP_STRING, "newName", 20},
                                          {MP_END}};
inline const MsgFieldDef s_cliListRefresh[] = {{MP_MSGID, "ListRefresh", 25}, {MP_DWORD, "transId"}, {MP_END}};
inline const MsgFieldDef s_cli26[] = {{MP_MSGID, "Msg26", 26}, {MP_DWORD, "word"}, {MP_END}};
inline const MsgFieldDef s_cliGameRequest[] = {
    {MP_MSGID, "GameRequest", 29}, {MP_DWORD, "transId"}, {MP_DWORD, "a"}, {MP_DWORD, "b"},
    {MP_DWORD, "c"},               {MP_DWORD, "d"},       {MP_DWORD, "e"}, {MP_RAW16, "value"},
    {MP_END}};
inline const MsgFieldDef s_cliMsg35[] = {{MP_MSGID, "Msg35", 35}, {MP_END}};
inline const MsgFieldDef s_cliNameChange[] = {{MP_MSGID, "NameChange", 36}, {MP_DWORD, "transId"},
                                              {MP_DWORD, "value"},          {MP_STRING, "name", 32},
                                              {MP_END}};

constexpr u32 AUTH_SEND_COUNT = 22;
inline const MsgFieldDef* const s_sendTable[AUTH_SEND_COUNT] = {
    s_cliKeepAlive, s_cliSession,  s_cliBuild,     s_cliSysInfo,   s_cliLanguage, s_cliLogin,
    s_cliLogout,    s_cliConfig,   s_cliSelectWorld, s_cliEula,    s_cliSysSummary, s_cliTransfer,
    s_cliCharacter, s_cli21,       s_cliPlay,      s_cli23,        s_cliRename,   s_cliListRefresh,
    s_cli26,        s_cliGameRequest, s_cliMsg35,  s_cliNameChange,
};

// ---- server to client -----------------------------------------------------------------------
inline const MsgFieldDef s_accountRecord[] = {
    {MP_WORD, "id"}, {MP_WORD, "value"}, {MP_DWORD, "w0"}, {MP_DWORD, "w1"}, {MP_DWORD, "w2"}, {MP_END}};
inline const MsgFieldDef s_featurePair[] = {{MP_DWORD, "key"}, {MP_DWORD, "value"}, {MP_END}};

#define GC_RESULT_FIELDS {MP_DWORD, "error"}, {MP_DWORD, "product"}, {MP_DWORD, "module"}, {MP_DWORD, "line"}

inline const MsgFieldDef s_srvIgnored[] = {{MP_MSGID, "Srv1", 1}, {MP_DWORD, "word"}, {MP_END}};
inline const MsgFieldDef s_srvSession[] = {{MP_MSGID, "SessionReady", 2}, {MP_DWORD, "session"}, {MP_END}};
inline const MsgFieldDef s_srvAddress[] = {{MP_MSGID, "Address", 3}, {MP_DWORD, "transId"},
                                           {MP_DWORD, "value"}, {MP_RAW28, "address"},
                                           GC_RESULT_FIELDS, {MP_END}};
inline const MsgFieldDef s_srvWords[] = {{MP_MSGID, "Words", 7}, {MP_DWORD, "transId"},
                                         {MP_DWORD, "wordA"}, {MP_DWORD, "wordB"},
                                         GC_RESULT_FIELDS, {MP_END}};
inline const MsgFieldDef s_srvResult[] = {
    {MP_MSGID, "Result", 4}, {MP_DWORD, "transId"}, GC_RESULT_FIELDS, {MP_END}};
inline const MsgFieldDef s_srvConfig[] = {{MP_MSGID, "ConfigData", 10}, {MP_DWORD, "transId"},
                                          {MP_BUFFER_VAR_LARGE, "data", 4096}, {MP_END}};
inline const MsgFieldDef s_srvLoginReply[] = {{MP_MSGID, "LoginReply", 8},
                                              {MP_DWORD, "transId"},
                                              {MP_RAW16, "valueA"},
                                              {MP_RAW16, "valueB"},
                                              {MP_DWORD, "accountType"},
                                              {MP_DWORD, "eula"},
                                              {MP_DWORD, "serverTime"},
                                              {MP_DWORD, "homeWorld"},
                                              {MP_DWORD, "currentWorld"},
                                              {MP_DWORD, "territory"},
                                              {MP_DWORD, "extra"},
                                              {MP_BUFFER_FIXED, "block1", 32},
                                              {MP_ARRAY_VAR_SMALL, "records", 50, s_accountRecord},
                                              {MP_BUFFER_FIXED, "block2", 32},
                                              {MP_END}};
inline const MsgFieldDef s_srvAccountTable[] = {
    {MP_MSGID, "AccountTable", 13}, {MP_ARRAY_VAR_SMALL, "records", 50, s_accountRecord}, {MP_END}};
inline const MsgFieldDef s_srvClock[] = {{MP_MSGID, "SecondClock", 16}, {MP_DWORD, "transId"},
                                         {MP_RAW16, "raw"},  {MP_DWORD, "word"}, {MP_DWORD, "base"},
                                         {MP_DWORD, "x0"},   {MP_DWORD, "x1"},   {MP_DWORD, "x2"},
                                         {MP_END}};
inline const MsgFieldDef s_srvCharacter18[] = {{MP_MSGID, "Character18", 18}, {MP_DWORD, "transId"},
                                               {MP_RAW16, "id"}, {MP_DWORD, "word"},
                                               {MP_STRING, "name", 20},
                                               {MP_BUFFER_VAR_LARGE, "data", 512}, {MP_END}};
inline const MsgFieldDef s_srvCharacter[] = {{MP_MSGID, "Character", 17}, {MP_DWORD, "transId"},
                                             {MP_RAW16, "id"}, {MP_DWORD, "word"},
                                             {MP_STRING, "name", 20},
                                             {MP_BUFFER_VAR_LARGE, "data", 512}, {MP_END}};
inline const MsgFieldDef s_srvFeatures[] = {{MP_MSGID, "Features", 27}, {MP_DWORD, "first"},
                                            {MP_ARRAY_VAR_SMALL, "pairs", 50, s_featurePair}, {MP_END}};
inline const MsgFieldDef s_srvGameInfo[] = {{MP_MSGID, "GameInfo", 20}, {MP_DWORD, "transId"},
                                            {MP_DWORD, "w0"}, {MP_DWORD, "w1"}, {MP_DWORD, "w2"},
                                            {MP_RAW28, "address"}, {MP_DWORD, "word"}, {MP_END}};
inline const MsgFieldDef s_srvGameRequestInfo[] = {{MP_MSGID, "GameRequestInfo", 28}, {MP_DWORD, "transId"},
                                                   {MP_DWORD, "w0"}, {MP_DWORD, "w1"}, {MP_DWORD, "w2"},
                                                   {MP_DWORD, "w3"}, {MP_END}};
inline const MsgFieldDef s_srvAuthWord[] = {{MP_MSGID, "AuthWord", 15}, {MP_DWORD, "word"}, {MP_END}};
inline const MsgFieldDef s_srvWorldBegin[] = {{MP_MSGID, "WorldBegin", 23}, {MP_END}};
inline const MsgFieldDef s_srvWorldAdd[] = {{MP_MSGID, "WorldAdd", 25}, {MP_DWORD, "w0"}, {MP_DWORD, "w1"},
                                            {MP_DWORD, "w2"}, {MP_DWORD, "w3"}, {MP_END}};
inline const MsgFieldDef s_srvWorldEnd[] = {{MP_MSGID, "WorldEnd", 24}, {MP_END}};
inline const MsgFieldDef s_srvForceLogout[] = {{MP_MSGID, "ForceLogout", 26}, {MP_DWORD, "reason"}, {MP_END}};

#undef GC_RESULT_FIELDS

}  // namespace GcAuthMsgs
