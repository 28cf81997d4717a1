// Services/AssetPatcher/ApAnalyze.cpp
// Index: [Log reader] [Good copy] [Report text] [Comparison] [Analyser task]
//
// The analyser never changes the process's current directory: other threads resolve relative
// paths against it, so every path here is built from the folder it was given.
#include "Services/AssetPatcher/ApAnalyze.h"
#include "Services/AssetPatcher/AssetPatcher.h"
#include "Services/AssetPatcher/ApShared.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/Clock.h"
#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/File.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Thread.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/MultiArchive.h"
#include "Services/Asset/AssetDownload.h"
#include "Services/Compress/Compress.h"
#include "Services/Packfile/PackFile.h"
#include "Services/Url/Url.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

// [Log reader] ----------------------------------------------------------------------------------
namespace {

enum EField : u32 {
    FIELD_REASON,
    FIELD_FILE_ID,
    FIELD_TOTAL_BYTES,
    FIELD_BLOCK_OFFSET,
    FIELD_BLOCK_BYTES,
    FIELD_DECODE_OFFSET,
    FIELD_DECODE_BYTES,
    FIELD_READ_OFFSET,
    FIELD_READ_LENGTH,
    FIELD_XID,
    FIELDS
};

const char* const s_fieldNames[FIELD_XID] = {"Reason",      "FileId",       "TotalBytes",
                                             "BlockOffset", "BlockBytes",   "DecodeOffset",
                                             "DecodeBytes", "ReadOffset",   "ReadLength"};

u32 HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return u32(c - '0');
    if (c >= 'a' && c <= 'f')
        return u32(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return u32(c - 'A' + 10);
    return 16;
}

// The unsigned number at the start of [at, end) after blanks; false without digits or when it
// does not fit 32 bits. Text after the digits (the " (%u)" of FileId) is ignored.
bool ParseNumber(const char* at, const char* end, u32 base, u32* out) {
    while (at < end && (*at == ' ' || *at == '\t'))
        ++at;
    if (base == 16 && end - at >= 2 && at[0] == '0' && (at[1] == 'x' || at[1] == 'X'))
        at += 2;
    u64 value = 0;
    bool digits = false;
    for (; at < end; ++at) {
        const u32 d = HexDigit(*at);
        if (d >= base)
            break;
        value = value * base + d;
        if (value > 0xFFFFFFFFull)
            return false;
        digits = true;
    }
    *out = u32(value);
    return digits;
}

// The value of a "Name: value" line for the named field, or false.
bool FieldValue(const char* line, const char* end, u32 field, u32* out) {
    const char* colon = static_cast<const char*>(memchr(line, ':', size_t(end - line)));
    if (!colon)
        return false;
    const char* name = s_fieldNames[field];
    const size_t n = strlen(name);
    if (size_t(colon - line) != n || memcmp(line, name, n) != 0)
        return false;
    return ParseNumber(colon + 1, end, field == FIELD_FILE_ID ? 16 : 10, out);
}

bool XidValue(const char* line, const char* end, wchar xid[9]) {
    static const char kPrefix[] = "Xid: 2-0x";
    const size_t n = sizeof(kPrefix) - 1;
    for (const char* at = line; size_t(end - at) >= n; ++at) {
        if (memcmp(at, kPrefix, n) != 0)
            continue;
        const char* hex = at + n;
        if (end - hex < 8)
            return false;
        // It becomes part of a file name: exactly eight hexadecimal digits.
        for (u32 i = 0; i < 8; ++i) {
            if (HexDigit(hex[i]) >= 16)
                return false;
            xid[i] = wchar(hex[i]);
        }
        if (end - hex > 8 && HexDigit(hex[8]) < 16)
            return false;
        xid[8] = 0;
        return true;
    }
    return false;
}

}  // namespace

void ApParseCorruptLog(const char* text, u32 bytes, std::vector<ApCorruptRecord>* records) {
    records->clear();
    if (!text)
        return;
    const char* at = text;
    const char* const end = text + bytes;
    u32 field = FIELD_REASON;
    ApCorruptRecord record;
    while (at < end) {
        const char* nl = static_cast<const char*>(memchr(at, '\n', size_t(end - at)));
        const char* lineEnd = nl ? nl : end;
        const char* next = nl ? nl + 1 : end;
        if (lineEnd > at && lineEnd[-1] == '\r')
            --lineEnd;
        u32 value = 0;
        if (field == FIELD_XID) {
            if (XidValue(at, lineEnd, record.xid))
                records->push_back(record);
            field = FIELD_REASON;
            record = ApCorruptRecord();
        } else if (FieldValue(at, lineEnd, field, &value)) {
            u32* slots[FIELD_XID] = {&record.reason,       &record.loggedFileId, &record.totalBytes,
                                     &record.blockOffset,  &record.blockBytes,   &record.decodeOffset,
                                     &record.decodeBytes,  nullptr,              nullptr};
            if (slots[field])
                *slots[field] = value;
            ++field;
        } else if (field != FIELD_REASON) {
            // The record is abandoned; this line may itself start the next one.
            record = ApCorruptRecord();
            field = FIELD_REASON;
            if (FieldValue(at, lineEnd, FIELD_REASON, &value)) {
                record.reason = value;
                field = FIELD_FILE_ID;
            }
        }
        at = next;
    }
}

// [Good copy] -----------------------------------------------------------------------------------
bool ApMakeGoodCopy(const u8* body, u32 bytes, u32 uncompressedLength, std::vector<u8>* image) {
    image->clear();
    if (bytes > uncompressedLength || uncompressedLength > ARCHIVE_MAX_FILE_BYTES) {
        LogWrite(LOG_ERROR, "Download of %u bytes does not fit a file of %u bytes", bytes,
                 uncompressedLength);
        return false;
    }
    const u32 capacity = ArchiveStoredSizeBound(bytes + ARCHIVE_STORED_HEADER_BYTES);
    image->resize(capacity);
    if (bytes)
        memcpy(image->data(), body, bytes);
    u32 stored = 0;
    ArchiveMakeStoredImage(uncompressedLength, bytes, capacity, image->data(), &stored, nullptr);
    image->resize(stored);
    return true;
}

// [Report text] ---------------------------------------------------------------------------------
CApAnalysisText::CApAnalysisText() {
    m_text.reserve(1024);
    m_hex.reserve(256);
}

void CApAnalysisText::Add(const char* line) {
    LogWrite(LOG_DEBUG, "%s", line);
    m_text += line;
    m_text += "\r\n";
}

void CApAnalysisText::HexLine(const char* label, const u8* bytes, u32 count) {
    m_hex.clear();
    char word[16];
    u32 i = 0;
    auto le32 = [&](u32 at) {
        return u32(bytes[at]) | u32(bytes[at + 1]) << 8 | u32(bytes[at + 2]) << 16 |
               u32(bytes[at + 3]) << 24;
    };
    for (; i + 16 <= count; i += 16) {
        for (u32 w = 0; w < 4; ++w) {
            StrPrintf(word, sizeof(word), "%08x ", le32(i + 4 * w));
            m_hex += word;
        }
    }
    for (; i + 4 <= count; i += 4) {
        StrPrintf(word, sizeof(word), "%08x ", le32(i));
        m_hex += word;
    }
    for (; i < count; ++i) {
        StrPrintf(word, sizeof(word), "%02x", u32(bytes[i]));
        m_hex += word;
    }
    Line("%s  %s", label, m_hex.c_str());
}

// [Comparison] ----------------------------------------------------------------------------------
void ApCompareBlock(const ApCorruptRecord& record, const u8* dump, u32 dumpBytes, const u8* good,
                    u32 goodBytes, u32 rowLimit, CApAnalysisText* text) {
    const u32 start = record.blockOffset >= record.blockBytes ? record.blockOffset - record.blockBytes : 0;
    // Bounded by the block, the dump and what the good copy holds from the block's start.
    u32 span = std::min(record.blockBytes, dumpBytes);
    span = std::min(span, goodBytes > start ? goodBytes - start : 0u);
    u32 flipped = 0, corrupted = 0, rows = 0;
    for (u32 row = 0; row < span; row += 16) {
        const u32 n = std::min(16u, span - row);
        const u8* original = good + start + row;
        const u8* damaged = dump + row;
        if (memcmp(original, damaged, n) == 0)
            continue;
        u8 diff[16];
        for (u32 i = 0; i < n; ++i) {
            diff[i] = u8(original[i] ^ damaged[i]);
            if (diff[i]) {
                ++corrupted;
                flipped += u32(std::popcount(u32(diff[i])));
            }
        }
        if (!rowLimit || rows < rowLimit) {
            text->Line("Found corruption [0x%08x]", row);
            text->HexLine("Original:  ", original, n);
            text->HexLine("Corrupted: ", damaged, n);
            text->HexLine("Difference:", diff, n);
            text->Line("");
        } else if (rows == rowLimit) {
            text->Line("To keep log-sizes low, only the first %u rows are shown", rowLimit);
            text->Line("Run with -full to bypass this restriction (may be a lot!)");
            text->Line("The totals listed below do cover the entire block");
            text->Line("");
        }
        ++rows;
    }
    text->Line("Found %u flipped bit%s across %u corrupted byte%s (out of %u bytes)", flipped,
               flipped == 1 ? "" : "s", corrupted, corrupted == 1 ? "" : "s", dumpBytes);
    text->Line("");
}

// [Analyser task] -------------------------------------------------------------------------------
namespace {

constexpr u32 ANALYZE_LIMIT = 16;
constexpr u32 ANALYZE_ATTEMPTS = 5;
constexpr u32 ANALYZE_RETRY_MS = 500;
// A corruption log larger than this is not one the archive wrote.
constexpr u64 ANALYZE_LOG_BOUND = 64u << 20;

struct ListEntry {
    u32 baseId;
    u32 fileId;
    u32 size;
};

// Reads a whole file: 0, or the open error (FILE_ERROR_*); 0xFFFFFFFF when it is too large.
u32 ReadWholeFile(const wchar* path, u64 bound, std::vector<u8>* out) {
    u32 error = 0;
    u64 size = 0;
    IFileAsync* file = FileAsyncOpen(path, FILE_OPEN_READ | FILE_OPEN_SHORT_READ,
                                     FILE_OPEN_EXISTING, &error, &size);
    if (!file)
        return error ? error : FILE_ERROR_BAD_PATH;
    if (size > bound) {
        file->Close();
        return 0xFFFFFFFF;
    }
    out->resize(size_t(size));
    if (size)
        file->ReadSync(0, out->data(), u32(size));
    file->Close();
    return 0;
}

class CAnalyzerTask final : public IAssetPatcher {
public:
    CAnalyzerTask(const wchar* folder, u32 full) : m_full(full) {
        StrCopy(m_folder, folder ? folder : u"", arrsize(m_folder));
    }
    ~CAnalyzerTask() override {
        ASSERT_TEXT(GetState() >= AP_STATE_DONE, "Done()");
        ApJoinThread(m_thread);
    }
    void Start() { m_thread = ApStartThread(this, u"PatchAnalyzer"); }

    u32 RequestExit() override { return m_status.exitRequested.exchange(1); }
    u32 GetState() override { return m_status.state.load(); }
    u32 GetError() override { return m_status.error.load(); }
    void GetProgress(ApProgress* p, u32* gen) override { m_status.GetProgress(p, gen); }

    void Run() {
        m_status.state = AP_STATE_PREPARING;
        if (!Analyze())
            m_status.Fail(AP_ERROR_UNAVAILABLE);
        m_status.Finish();
    }

private:
    void InFolder(wchar* path, const wchar* name) const {
        PathCombine(path, m_folder, name, FILE_MAX_PATH);
    }

    bool Analyze() {
        m_text.Line("[spoiler]");
        if (!m_folder[0] || !FileIsDirectory(m_folder)) {
            LogWrite(LOG_ERROR, "Couldn't set working directory to '%S'", m_folder);
            return false;
        }
        std::vector<ApCorruptRecord> records;
        if (!ReadRecords(&records))
            return false;
        std::vector<ListEntry> list;
        if (!GetFileList(&list))
            return false;
        std::vector<ApCorruptRecord> known;
        for (ApCorruptRecord& r : records) {
            const ListEntry* found = nullptr;
            // The archive logs the id it stores; that is a base id or, for a versioned file, its
            // file id.
            for (const ListEntry& e : list)
                if (e.baseId == r.loggedFileId) {
                    found = &e;
                    break;
                }
            if (!found)
                for (const ListEntry& e : list)
                    if (e.fileId == r.loggedFileId) {
                        found = &e;
                        break;
                    }
            if (!found) {
                LogWrite(LOG_ERROR, "Skipping unknown file 0x%08x (probably too old)", r.loggedFileId);
                continue;
            }
            r.currentFileId = found->fileId;
            r.uncompressedLength = found->size;
            known.push_back(r);
        }
        const u32 limit = m_full ? 0 : ANALYZE_LIMIT;
        if (!m_full) {
            m_text.Line("Only showing a maximum of %u results for each of a maximum of %u files (out of %u total)",
                        ANALYZE_LIMIT, ANALYZE_LIMIT, u32(records.size()));
            m_text.Line("To override this limitation, run with -analyzeFull. Warning: this may generate a very large log!");
        }
        u32 analysed = 0;
        m_status.SetProgress({0, 0, u32(known.size())});
        for (u32 i = 0; i < known.size() && (!limit || analysed < limit); ++i) {
            if (m_status.Exiting())
                break;
            analysed += AnalyzeRecord(known[i], limit) ? 1 : 0;
            m_status.SetProgress({0, i + 1, u32(known.size())});
        }
        m_text.Line("[/spoiler]");
        const bool written = WriteAnalysis();
        if (!FileIsDirectory(m_folder))
            LogWrite(LOG_ERROR, "Couldn't restore working directory to '%S'", m_folder);
        return written;
    }

    bool ReadRecords(std::vector<ApCorruptRecord>* records) {
        wchar path[FILE_MAX_PATH];
        InFolder(path, u"CorruptArchive.log");
        if (!FileIsFile(path)) {
            LogWrite(LOG_ERROR, "Couldn't find '%s'. Perhaps you have no corrupted files?",
                     "CorruptArchive.log");
            return false;
        }
        std::vector<u8> bytes;
        const u32 error = ReadWholeFile(path, ANALYZE_LOG_BOUND, &bytes);
        if (error == 0xFFFFFFFF) {
            LogWrite(LOG_ERROR, "Failed reading from '%s'", "CorruptArchive.log");
            return false;
        }
        if (error) {
            LogWrite(LOG_ERROR, "Opening '%s' failed with error %u", "CorruptArchive.log", error);
            return false;
        }
        ApParseCorruptLog(reinterpret_cast<const char*>(bytes.data()), u32(bytes.size()), records);
        return true;
    }

    // One request, polled; the body (null when it failed).
    AssetHttpRequest* Wait(AssetHttpRequest* request) {
        ApWaitRequest(&m_status, request);
        if (request->IsDone() && !m_status.Exiting())
            return request;
        if (!m_status.Exiting()) {
            u32 words[ASSET_ERROR_WORDS] = {};
            request->GetError(words);
            ApLogRequestError("Download failed.", words);
        }
        request->Release();
        return nullptr;
    }

    // A manifest by file id, decompressed to its size; null (logged) when it cannot be had.
    CPackFile* GetManifest(u32 fileId, u32 bytes) {
        if (!bytes || bytes > ApManifestBound()) {
            LogWrite(LOG_ERROR, "Failed to download 0x%08x", fileId);
            return nullptr;
        }
        std::vector<u8> body(bytes);
        AssetHttpRequest* request = nullptr;
        AssetHttpRequestFile(fileId, body.data(), bytes, 0, &request);
        request = Wait(request);
        if (!request) {
            LogWrite(LOG_ERROR, "Failed to download 0x%08x", fileId);
            return nullptr;
        }
        request->Release();
        if (PackFileGetType(bytes, body.data()) != PackFourCC("ARMF")) {
            LogWrite(LOG_ERROR, "0x%08x doesn't have the specified packfile-signature", fileId);
            return nullptr;
        }
        CPackFile* pack = PackFileCreate(0, bytes, body.data());
        if (!pack)
            LogWrite(LOG_ERROR, "0x%08x doesn't have the specified packfile-signature", fileId);
        return pack;
    }

    bool GetFileList(std::vector<ListEntry>* list) {
        AssetHttpRequest* request = nullptr;
        AssetHttpRequestLatest(&request);
        request = Wait(request);
        if (!request) {
            LogWrite(LOG_ERROR, "Failed to retrieve latest build-information for program %u",
                     ErrGetProgramId());
            return false;
        }
        AssetLatestInfo latest;
        const bool parsed = AssetHttpParseLatest(request, &latest);
        request->Release();
        if (!parsed || !latest.manifestFileId) {
            LogWrite(LOG_ERROR, "Failed to extract latest build-information for program %u",
                     ErrGetProgramId());
            return false;
        }
        CPackFile* root = GetManifest(latest.manifestFileId, latest.manifestBytes);
        if (!root) {
            LogWrite(LOG_ERROR, "Manifest-download failed!");
            return false;
        }
        bool ok = ManifestRootCheck(root);
        const ManifestRoot* r =
            ok ? static_cast<const ManifestRoot*>(root->ChunkLock(PackFourCC("ARMF"), MANIFEST_ROOT_VERSION))
               : nullptr;
        if (!r) {
            LogWrite(LOG_ERROR, "Root manifest for build %u is invalid", latest.build);
            root->Release();
            return false;
        }
        for (u32 i = 0; ok && i < r->entries.count; ++i) {
            const ManifestRootEntry& entry = r->entries.data[i];
            // The CRC manifest is no file list.
            if (entry.flags & MANIFEST_FLAG_CRC)
                continue;
            CPackFile* manifest = GetManifest(entry.fileId, entry.size);
            if (!manifest) {
                LogWrite(LOG_ERROR, "Manifest-download failed!");
                ok = false;
                break;
            }
            u32 version = 0;
            const ManifestFile* files =
                manifest->GetChunkVersion(PackFourCC("MFST"), &version) && version == MANIFEST_FILE_VERSION
                    ? static_cast<const ManifestFile*>(manifest->ChunkLock(PackFourCC("MFST"), MANIFEST_FILE_VERSION))
                    : nullptr;
            if (!files) {
                LogWrite(LOG_ERROR, "Chunk missing from manifest 0x%08x", entry.fileId);
                ok = false;
            } else {
                for (u32 k = 0; k < files->entries.count; ++k) {
                    const ManifestEntry& f = files->entries.data[k];
                    list->push_back({f.baseId, f.fileId, f.size});
                }
                manifest->ChunkUnlock(PackFourCC("MFST"));
            }
            manifest->Release();
        }
        root->ChunkUnlock(PackFourCC("ARMF"));
        root->Release();
        if (!ok)
            LogWrite(LOG_ERROR, "Failed retrieving list of files");
        return ok;
    }

    bool AnalyzeRecord(const ApCorruptRecord& r, u32 rowLimit) {
        std::vector<u8> good;
        if (!DownloadGoodCopy(r, &good))
            return false;
        wchar name[32];
        StrPrintf(name, arrsize(name), u"Corrupt-%s.dat", r.xid);
        wchar path[FILE_MAX_PATH];
        InFolder(path, name);
        std::vector<u8> dump;
        const u32 error = ReadWholeFile(path, ARCHIVE_MAX_FILE_BYTES, &dump);
        if (error == FILE_ERROR_NOT_FOUND || error == FILE_ERROR_BAD_PATH) {
            m_text.Line("Couldn't find '%S' -- skipping it", name);
            return false;
        }
        if (error) {
            m_text.Line("Couldn't open '%S' -- skipping it [%u]", name, error);
            return false;
        }
        m_text.Line("");
        m_text.Line("Analyzing corruption of 0x%08x:0x%08x... (Corrupt-%S.dat)", r.loggedFileId,
                    r.currentFileId, r.xid);
        LogWrite(LOG_DEBUG, "Corruption occurred in block of size %u at offset %u (reason #%u)",
                 r.blockBytes, r.blockOffset - std::min(r.blockOffset, r.blockBytes), r.reason);
        m_text.Line("Uncompressed length is %u bytes (%u compressed)", r.uncompressedLength,
                    r.totalBytes);
        m_text.Line("");
        ApCompareBlock(r, dump.data(), u32(dump.size()), good.data(), u32(good.size()), rowLimit,
                       &m_text);
        return true;
    }

    bool DownloadGoodCopy(const ApCorruptRecord& r, std::vector<u8>* good) {
        for (u32 attempt = 0; attempt < ANALYZE_ATTEMPTS; ++attempt) {
            if (m_status.Exiting())
                return false;
            AssetHttpRequest* request = nullptr;
            AssetHttpRequestFileById(r.currentFileId, 0, &request);
            request = Wait(request);
            if (request) {
                u32 bytes = 0;
                const u8* body = request->GetBody(&bytes);
                const bool made = ApMakeGoodCopy(body, bytes, r.uncompressedLength, good);
                request->Release();
                return made;
            }
            ClockSleepMs(ANALYZE_RETRY_MS);
        }
        LogWrite(LOG_ERROR, "Download failed for 0x%08x:0x%08x; giving up!", r.loggedFileId,
                 r.currentFileId);
        return false;
    }

    bool WriteAnalysis() {
        wchar path[FILE_MAX_PATH];
        InFolder(path, u"CorruptAnalysis.txt");
        wchar full[FILE_MAX_PATH];
        if (PathGetFullPath(path, arrsize(full), full))
            StrCopy(path, full, arrsize(path));
        LogWrite(LOG_DEBUG, "Writing analysis to '%S'", path);
        u32 error = 0;
        IFileAsync* file = FileAsyncOpen(path, FILE_OPEN_WRITE, FILE_OPEN_CREATE_ALWAYS, &error, nullptr);
        if (!file) {
            LogWrite(LOG_ERROR, "Opening '%S' failed with error %u", path, error);
            return false;
        }
        const std::string& text = m_text.Text();
        if (!text.empty())
            file->WriteSync(0, text.data(), u32(text.size()));
        file->Close();
        // The desktop's opener, with the OS path as its one argument (never a shell).
        char posix[FILE_MAX_PATH * 3];
        const int opened = PosixPathFromSystem(path, posix, sizeof(posix)) ? UrlOpen(posix) : EINVAL;
        if (opened)
            LogWrite(LOG_ERROR, "Opening '%S' in the editor failed with error %d", path, opened);
        return true;
    }

    ApStatus m_status;
    CThread* m_thread = nullptr;
    wchar m_folder[FILE_MAX_PATH];
    u32 m_full;
    CApAnalysisText m_text;
};

}  // namespace

IAssetPatcher* PatchAnalyzerCreate(const wchar* folder, u32 full) {
    CAnalyzerTask* task = new CAnalyzerTask(folder, full);
    task->Start();
    return task;
}
