// Services/PortalHelpers/PhPrivate.h
// Shared pieces of the builders inside this module.
#pragma once

#include "Core/Basics/Types.h"
#include "Services/PortalHelpers/PortalHelpers.h"

struct PhBitName {
    u32 bit;
    const char* name;
};

// The start line with the command's table name ("Invalid" when it has none).
void PhStartRequest(CInetMsgOut* out, EPhTable table, u32 command, const char* service);
// "UserId" and "UserName" of a reference, each when set.
void PhUserElements(CInetMsgOut* out, const PhUserRef& user);
// Opens the group "Parts" and writes its parts; the caller closes it.
void PhGroupPartsOpen(CInetMsgOut* out, u32 parts);
