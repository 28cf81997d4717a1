// Services/DnsName/DnsName.h
// Fully qualified host names of the maker's services, built from a service word, a number that
// tells several hosts of one service apart, the program id and a base domain:
//   "<service><number>.<programId>.<base>."   (number != 0)
//   "<service>.<programId>.<base>."           (number == 0)
// Base 0 serves content delivery ("assetcdn") and authentication ("auth"), base 1 the client
// gateway ("cligate") and the client error service ("clienterror"). The base domains are
// settings in three sets: set 0 is the default, sets 1 and 2 serve regional editions.
//
// The builders may run on any thread; change the settings only during start-up (or in a test)
// while no name is being built.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 DNSBASES = 2;
constexpr u32 DNSBASE_SETS = 3;
constexpr u32 DNSBASE_CHARS = 128;  // a base domain, terminator included

// The result is cut to destChars and always terminated; returns what the string formatter
// returns (the characters written). dnsBase < DNSBASES.
int DnsNameBuild(u32 dnsBase, const wchar* service, u32 number, u32 programId, u32 destChars,
                 wchar* dest);
int DnsNameBuildA(u32 dnsBase, const char* service, u32 number, u32 programId, u32 destChars,
                  char* dest);
// As DnsNameBuildA with the regional set of the program: set 2 for program 111, set 1 for
// programs 112 and 113, set 0 otherwise.
int DnsNameBuildRegionA(u32 dnsBase, const char* service, u32 number, u32 programId,
                        u32 destChars, char* dest);

// Settings. A domain is plain text of fewer than DNSBASE_CHARS characters without the final dot.
void DnsNameSetBase(u32 set, u32 dnsBase, const char* domain);
const char* DnsNameGetBase(u32 set, u32 dnsBase);
