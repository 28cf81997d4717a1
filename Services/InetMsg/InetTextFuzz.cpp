// Fuzz target: the text readers of the message layer on any bytes: percent decoding, query
// strings, Content-Range, XML content types and header value parameters.
#include "Core/Basics/Str.h"
#include "Core/Platform/Error.h"
#include "Services/ChunkedBuffer/ChunkedBuffer.h"
#include "Services/InetMsg/InetMsg.h"
#include "Services/InetMsg/InetUrl.h"

#include <csignal>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (!size || size > 100000)
        return 0;
    // The text is terminated; the count given may stop before its end.
    std::vector<char> text(data + 1, data + size);
    text.push_back(0);
    const u32 length = u32(text.size() - 1);
    const char* t = text.data();
    volatile u32 sink = 0;
    switch (data[0] % 5) {
    case 0: {
        // Decoding what was form-encoded gives the text back (up to its first zero byte).
        CChunkedBuffer encoded(64, nullptr, 0);
        UrlFormEncode(&encoded, t, length);
        encoded.PutByte(0);
        CChunkedBuffer decoded(64, nullptr, 0);
        if (!UrlDecode(&decoded, true, reinterpret_cast<const char*>(encoded.Flatten()), STR_ALL))
            __builtin_trap();
        const u32 n = u32(std::strlen(t));
        if (decoded.Bytes() != n || decoded.Compare(0, t, n))
            __builtin_trap();
        CChunkedBuffer raw(64, nullptr, 0);
        sink = sink + UrlDecode(&raw, data[0] & 8, t, length / 2 + 1);
        break;
    }
    case 1: {
        XParser pool(256, 1024);
        {
            CInetQueryTable inPool;
            ParseQueryString(&inPool, t, length, pool.Document());
            for (const InetQueryEntry* e = inPool.First(); e; e = inPool.Next(e))
                sink = sink + (FindQueryValue(&inPool, e->key) ? 1 : 0) + e->valueLength;
        }
        CInetQueryTable heap;
        ParseQueryString(&heap, t, STR_ALL, nullptr);
        sink = sink + heap.Count();
        break;
    }
    case 2: {
        u32 first = 0, last = 0, total = 0;
        sink = sink + ParseContentRange(t, &first, &last, &total) + first + last + total;
        sink = sink + IsXmlType(t, length) + IsXmlType(t, length / 2);
        char address[64];
        sink = sink + FormatTxnAddress(address, data[0] % 64, t, t, length, true, data[0] & 1, 3);
        break;
    }
    default: {
        CInetMsg* msg = CInetMsg::Create(INET_MSG_ROOM, INET_MSG_GROWTH);
        InetValue* v = msg->AddHeader("X-Fuzz", t, STR_ALL, length);
        for (const InetParam* p = msg->GetParam(v, nullptr); p; p = p->Next()) {
            if (p->Name() && p->Name()[p->NameLength()] != 0)
                __builtin_trap();
            sink = sink + p->ValueLength();
            if (p->Name())
                sink = sink + u32(msg->GetParamInt(v, p->Name(), 0));
        }
        sink = sink + (msg->GetParamValue(v, "charset") ? 1 : 0);
        delete msg;
        break;
    }
    }
    return 0;
}
