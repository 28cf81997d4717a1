// Services/AssetPatcher/ApAnalyze.h
// The corruption analyser's pure steps, shared by the task, its tests and its fuzz target: the
// reader of "CorruptArchive.log", the good copy in the archive's stored form, and the row
// comparison that writes the report text.
//
// Rules: no thread of their own, no global state; every input is untrusted bytes (the log is on
// disk, the download comes from a server, the dump may be cut short): bad input drops a record or
// fails with a result, never an assertion.
#pragma once

#include "Core/Basics/Types.h"

#include <string>
#include <vector>

struct ApCorruptRecord {
    u32 reason = 0;
    u32 loggedFileId = 0;
    u32 currentFileId = 0;  // from the manifests
    u32 totalBytes = 0;
    u32 blockOffset = 0;  // end of the block within the stored image
    u32 blockBytes = 0;
    u32 decodeOffset = 0;
    u32 decodeBytes = 0;
    wchar xid[9] = {};
    u32 uncompressedLength = 0;  // from the manifests
};

// One record per well-formed block of the log; a malformed field drops its record and reading
// resumes at the next "Reason" line.
void ApParseCorruptLog(const char* text, u32 bytes, std::vector<ApCorruptRecord>* records);

// The stored image of a served body (compressed or plain) of a file uncompressedLength long:
// false, logged, when the body cannot be such a file.
bool ApMakeGoodCopy(const u8* body, u32 bytes, u32 uncompressedLength, std::vector<u8>* image);

// The growing report text: each line also goes to the log and ends in CR LF.
class CApAnalysisText {
public:
    CApAnalysisText();
    template <class... Args>
    void Line(const char* format, const Args&... args);
    // Hex of the bytes: full 16-byte rows as four little-endian words, then whole words, then bytes.
    void HexLine(const char* label, const u8* bytes, u32 count);
    const std::string& Text() const { return m_text; }

private:
    void Add(const char* line);
    std::string m_text;
    std::string m_hex;
};

// Compares the dump with the good copy over the record's block, bounded by both lengths; rows
// shown up to rowLimit (0: no limit). Adds the rows and the totals to text.
void ApCompareBlock(const ApCorruptRecord& record, const u8* dump, u32 dumpBytes, const u8* good,
                    u32 goodBytes, u32 rowLimit, CApAnalysisText* text);

#include "Core/Basics/Str.h"

template <class... Args>
void CApAnalysisText::Line(const char* format, const Args&... args) {
    char line[1024];
    StrPrintf(line, sizeof(line), format, args...);
    Add(line);
}
