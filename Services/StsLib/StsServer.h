// Services/StsLib/StsServer.h
// The server model of a deployment, from "Network.ini" (datacenters and their address ranges)
// and "StServer.ini" (rights, which machines run which system types, which products serve each
// type), with a locality for every server record; and the questions asked of it: visible servers
// nearest first, the nearest of a list of node addresses, and setting lookup with override
// variants per datacenter, network, product and application index.
//
// Rules
// - Both files are watched through the monitor (StsServerLoad at start-up). Without the
//   configuration capability both are empty: no server is found and every setting has its default.
// - Queries take the read side of the model's lock and may run on any thread; a change is parsed
//   on the monitor's delivery thread and swapped in under the write side.
// - File problems are logged with the prefix "StsServer:" and skip the line.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/NetAddr.h"
#include "Services/StsLib/StsAddress.h"

struct CConfig;
struct CConfigVar;

// Visibility masks: one bit per level, each including the narrower ones.
enum : u32 {
    STS_VIS_PROCESS = 0x1,
    STS_VIS_STACK = 0x11,
    STS_VIS_MACHINE = 0x111,
    STS_VIS_DATACENTER = 0x1111,
    STS_VIS_ALL = 0x11111,
    STS_VIS_LEVEL_MASK = 0x11111,

    STS_VIS_EXCLUDE_SELF = 0x80000000,
    STS_VIS_PREFER_STACK = 0x10000000,
    STS_VIS_PREFER_MACHINE = 0x20000000,
    STS_VIS_PREFER_DATACENTER = 0x40000000,
    STS_VIS_HIGH_MASK = 0xF0000000,
};

// Locality of a record or address: exactly one bit.
enum : u32 {
    STS_LOCALITY_PROCESS = 0x1,
    STS_LOCALITY_STACK = 0x10,
    STS_LOCALITY_MACHINE = 0x100,
    STS_LOCALITY_DATACENTER = 0x1000,
    STS_LOCALITY_REMOTE = 0x10000,
};

// The public copy of a server record; texts are UTF-8.
struct StsServerInfo {
    char product[94];
    u32 appIndex;
    char configName[190];
    u32 visibility;
    char hostName[255];
    NetAddress address;  // the first address with the first port
    char systemType[94];
    u32 stackIndex;
    u32 line;
};

void StsServerLoad();
void StsServerOwnAddresses(TArray<NetAddress>* list);
// The rights level (0 None, 1 Basic, 2 Server) of the range holding addr; 0 in no range.
u32 StsServerRights(const NetAddress& addr);
// The fingerprint of the server table (the program source's "Hash" kinds).
u32 StsServerHash();

// Server records of a product ("product" or "product.configName"; all products with null) seen
// from this process, nearest level first. Appends StsServerInfo records.
void StsServerQuery(TArray<StsServerInfo>* infos, const wchar* name, u32 visibility,
                    const wchar* logTag, u32 appIndex, u32 requiredVisibility);
// Keeps only the nearest visible entries.
void StsServerFilterAddresses(TArray<StsNodeAddress>* addresses, u32 visibility);

// The entry of key for this process: key.Override.index, key.product.index, key.Override,
// key.product, key; each in "Network.D.N", "Network.D", "Network.*.N", "Network.*".
const CConfigVar* StsConfigFind(const CConfig* config, const wchar* product, const wchar* key,
                                u32* line);
const wchar* StsConfigGetString(const CConfig* config, const wchar* product, const wchar* key,
                                u32 argument, const wchar* defaultText);
u32 StsConfigGetInt(const CConfig* config, const wchar* product, const wchar* key, u32 argument,
                    u32 defaultValue);

// Visibility letters (inside address names): a All, d Datacenter, m Machine, s/c Stack,
// p Process, x 0x80000000, S/C 0x10000000, M 0x20000000, D 0x40000000. False when another
// character occurs (the known letters still apply); the default when no letter is known.
bool StsVisibilityParse(u32* mask, const wchar* text, u32 defaultMask);
bool StsVisibilityParse(u32* mask, const char* text, u32 defaultMask);
// One level letter (widest contained), then x, S, M, D; at most 6 characters and the terminator.
void StsVisibilityFormat(char* text, u32 mask);
// The level masks to try in order, zero-terminated (at most 4 and the terminator).
void StsVisibilityExpand(u32* levels, u32 mask);
