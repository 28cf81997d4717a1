// Services/StsInetSocket/StsInetPrivate.h
// What the transport's sources share: hook calls, counters and fault reports with dumps.
#pragma once

#include "Core/Basics/Types.h"
#include "Services/StsInetSocket/StsInetSocket.h"

#include <atomic>
#include <vector>

class CInetMsg;
class CInetMsgOut;

void StsInetCountersRegister();
// One read of an accepted connection's first message, kept in *kept (the parse points into it).
// Ready: dispatch holds the identity, message and the bytes after it (dispatch->consumed is the
// caller's). Refused: a parse error (logged) or no connection type.
enum : u32 { STS_LISTEN_MORE, STS_LISTEN_REFUSED, STS_LISTEN_READY };
u32 StsInetListenFeed(CInetMsg* msg, std::vector<u8>* kept, u32 bytes, const u8* data,
                      StsInetDispatchData* dispatch);
// Library starts not yet matched by a stop.
u32 StsInetStartCount();
void StsInetCount(u32 index);
void StsInetCountDown(u32 index);
void StsInetCountAdd(u32 index, u32 value);

// Hook rounds; each holds the hook list's lock while it calls.
void StsInetHooksOnSend(CInetMsgOut* msg, const StsInetAccept* identity, u32 options);
void StsInetHooksOnDispatch(CInetMsg* msg, const StsInetAccept* identity, StsInetWaiterInfo* waiter,
                            StsInetTransInfo* txn, u32 options);
void StsInetHooksOnDispatchEnd(CInetMsg* msg, const StsInetAccept* identity, u32 options);
// True when every hook passed the request on; else *hasReply, *status and reply tell the answer.
bool StsInetHooksTakeRequest(bool* hasReply, StsError* status, CInetMsgOut* reply,
                             CInetMsg* request, u32 options);
void StsInetHooksSave(StsInetHookArea* area);
void StsInetHooksRestore(const StsInetHookArea& area);
bool StsInetHooksAny();

// A fault in a received message: the record gets the text, and under the dump rule a log line
// and a dump file of the message (raw: its bytes as received). redact: the body is written as
// its length only.
void StsInetReport(const StsError& record, const char* text, const u8* raw, u32 rawBytes,
                   bool redact);
// Whether a service's bodies carry secrets ("Auth", "Auth2f").
bool StsInetSecretService(const char* service, u32 length);
// Forgets the dumps made so far (the test reset).
void StsInetDumpResetState();
