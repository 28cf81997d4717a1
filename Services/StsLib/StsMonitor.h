// Services/StsLib/StsMonitor.h
// Configuration files watched by name ("StServer.ini", "Network.ini", ".xml" files): an observer
// is told the current content at once and again whenever the file changes. One monitor per name
// keeps the current content; observers are called without any monitor lock held, from the thread
// of StsMonitorAdd (first notice) or from the timer's Socket-pool thread (changes).
//
// Without the configuration capability nothing is read: ".ini" names give an empty configuration
// and ".xml" names an empty document, delivered once. With it the files live in the
// configuration folder (StsAppConfigPath), are read whole up to 1 MiB and watched for changes.
// Also here: the library's file-reading helpers.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

struct CConfig;
class XNode;
class XParser;

constexpr u32 STS_CONFIG_MAX_BYTES = 0x100000;

// The observer. Content is valid during the call only.
class IStsMonitorNotify {
public:
    virtual void OnXml(const XNode* root) = 0;  // null for an empty document
    virtual void OnIni(const CConfig* config) = 0;
    virtual void OnRemoved() = 0;

protected:
    ~IStsMonitorNotify() = default;
};

// A registration of one observer on one monitor.
class IStsMonitorReg {
public:
    // Destroys the registration (the observer's OnRemoved runs).
    virtual void Remove() = 0;
    // Calls the observer with the current content, on the calling thread.
    virtual void Redeliver() = 0;

protected:
    virtual ~IStsMonitorReg() = default;
};

// Asserts "!StsAppStopping()" and "monitor->m_notify != notify" for an observer registered twice.
IStsMonitorReg* StsMonitorAdd(const wchar* fileName, IStsMonitorNotify* notify);
// Its observers are told the current content again (on the timer).
void StsMonitorRefresh(const wchar* fileName);
void StsMonitorDestroyAll();

// An XML file's text and its parse; all null for an empty document.
struct StsXmlDoc {
    char* text;
    XParser* parser;
    XNode* root;
};

// Reads a whole file; false, with a log line, when it cannot be opened
// ("%S: read error, %u, {%S}") or is larger than maxBytes ("%S: file too large, {%S}").
bool StsFileRead(const wchar* path, TArray<u8>* bytes, u32 maxBytes, const wchar* tag);
// Wide text beginning with U+FEFF and terminated (UTF-16 in either byte order, else UTF-8 with or
// without its mark); on failure the empty string.
bool StsFileReadText(const wchar* path, TArray<wchar>* text, u32 maxBytes);
// The text after its mark as UTF-8, terminated.
bool StsFileReadUtf8(const wchar* path, TArray<char>* text, u32 maxBytes);
// Decodes bytes as above; utf8: undecorated bytes are UTF-8 (else 7-bit ASCII).
void StsTextDecode(const u8* bytes, u32 count, bool utf8, TArray<wchar>* text);
// Null on failure unless emptyOnFailure.
StsXmlDoc* StsXmlLoad(const wchar* path, bool emptyOnFailure, u32 maxBytes);
void StsXmlFree(StsXmlDoc* doc);
// Parsed under name (the path when null); null on failure unless emptyOnFailure.
CConfig* StsIniLoad(const wchar* path, const wchar* name, bool emptyOnFailure, u32 maxBytes);
