// Game/Pref/PrefArchiveStorage.cpp
// Preferences in the local archive. A character's save writes its file and then the directory
// with one commit, so an interrupted save leaves the previous directory and files together.
#include "Game/Pref/Pref.h"
#include "Game/Pref/PrefStorageFormat.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/MultiArchive.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

struct CArchiveRef {
    CArchive* archive;
    ~CArchiveRef() { CRefCounted::Release(archive); }
};

void LoadDirectory(CArchive* archive, u32 firstId, u32 lastId, std::vector<PrefDirectoryRow>* rows) {
    rows->clear();
    TArray<u8> data;
    if (!archive->ReadFile(PREF_DIRECTORY_FILE_ID, 0, &data))
        return;
    if (!PrefDirectoryParse(data.Ptr(), data.Count(), firstId, lastId, rows))
        LogWrite(LOG_ERROR, "Preferences: the character directory is damaged; starting a new one");
}

std::vector<PrefDirectoryRow>::iterator FindRow(std::vector<PrefDirectoryRow>& rows,
                                                const wchar* account, const wchar* character) {
    const std::u16string_view a(account ? account : u""), c(character ? character : u"");
    return std::find_if(rows.begin(), rows.end(), [&](const PrefDirectoryRow& row) {
        return row.account == a && row.character == c;
    });
}

// Reads a file that must be an owned record of these owners.
bool ReadOwned(CArchive* archive, u32 fileId, const wchar* account, const wchar* character,
               TArray<u8>* out) {
    TArray<u8> data;
    if (!archive->ReadFile(fileId, 0, &data))
        return false;
    if (PrefOwnedDecode(data.Ptr(), data.Count(), account, character, out))
        return true;
    LogWrite(LOG_ERROR, "Preferences: local file 0x%03x holds no records of this owner; ignored",
             fileId);
    return false;
}

}  // namespace

CPrefArchiveStorage::CPrefArchiveStorage(CArchive* archive, u32 firstCharacterId,
                                         u32 lastCharacterId)
    : m_archive(archive), m_firstId(firstCharacterId), m_lastId(lastCharacterId) {
    ASSERT(firstCharacterId > PREF_DIRECTORY_FILE_ID && firstCharacterId <= lastCharacterId &&
           lastCharacterId <= MULTI_ARCHIVE_LOCAL_MASK);
    if (m_archive)
        m_archive->AddRef();
}

CPrefArchiveStorage::~CPrefArchiveStorage() {
    CRefCounted::Release(m_archive);
}

CArchive* CPrefArchiveStorage::Archive() const {
    if (!m_archive)
        return MultiArchiveGetLocal();
    m_archive->AddRef();
    return m_archive;
}

bool CPrefArchiveStorage::Read(EPrefLocation location, const wchar* account,
                               const wchar* character, TArray<u8>* out) {
    ASSERT(out);
    CArchiveRef ref{Archive()};
    if (!out || !ref.archive)
        return false;
    switch (location) {
    case PREF_LOCATION_LOCAL:
        return ref.archive->ReadFile(PREF_LOCAL_FILE_ID, 0, out);
    case PREF_LOCATION_ACCOUNT:
        return ReadOwned(ref.archive, PREF_ACCOUNT_FILE_ID, account, nullptr, out);
    case PREF_LOCATION_CHARACTER: {
        u32 fileId = 0;
        {
            CLockGuard lock(m_lock);
            std::vector<PrefDirectoryRow> rows;
            LoadDirectory(ref.archive, m_firstId, m_lastId, &rows);
            auto row = FindRow(rows, account, character);
            if (row == rows.end())
                return false;
            fileId = row->fileId;
        }
        return ReadOwned(ref.archive, fileId, account, character, out);
    }
    default:
        ASSERT_UNREACHABLE_SWITCH(EPrefLocation);
        return false;
    }
}

bool CPrefArchiveStorage::Write(EPrefLocation location, const wchar* account,
                                const wchar* character, const void* data, u32 bytes) {
    ASSERT(data || !bytes);
    CArchiveRef ref{Archive()};
    if (!ref.archive || (!data && bytes))
        return false;
    CArchive* archive = ref.archive;
    TArray<u8> image;
    switch (location) {
    case PREF_LOCATION_LOCAL:
        return archive->WriteFile(PREF_LOCAL_FILE_ID, PREF_LOCAL_FILE_ID, 0, data, bytes,
                                  ARCHIVE_WRITE_COMMIT);
    case PREF_LOCATION_ACCOUNT:
        return PrefOwnedEncode(account, nullptr, data, bytes, &image) &&
               archive->WriteFile(PREF_ACCOUNT_FILE_ID, PREF_ACCOUNT_FILE_ID, 0, image.Ptr(),
                                  image.Count(), ARCHIVE_WRITE_COMMIT);
    case PREF_LOCATION_CHARACTER:
        break;
    default:
        ASSERT_UNREACHABLE_SWITCH(EPrefLocation);
        return false;
    }
    if (!PrefOwnedEncode(account, character, data, bytes, &image))
        return false;

    CLockGuard lock(m_lock);
    std::vector<PrefDirectoryRow> rows;
    LoadDirectory(archive, m_firstId, m_lastId, &rows);
    u32 latest = 0;
    for (const PrefDirectoryRow& r : rows)
        latest = std::max(latest, r.sequence);
    if (latest == 0xFFFFFFFF) {
        // Renumber in order of age rather than wrap.
        std::sort(rows.begin(), rows.end(), [](const PrefDirectoryRow& a, const PrefDirectoryRow& b) {
            return a.sequence < b.sequence;
        });
        for (u32 i = 0; i < rows.size(); ++i)
            rows[i].sequence = i + 1;
        latest = u32(rows.size());
    }
    auto row = FindRow(rows, account, character);
    if (row == rows.end()) {
        // A free id: in no row and holding no file; else one whose file no row reaches; else the
        // id of the character saved longest ago.
        std::set<u32> taken;
        for (const PrefDirectoryRow& r : rows)
            taken.insert(r.fileId);
        u32 fileId = 0;
        for (u32 id = m_firstId; id <= m_lastId && !fileId; ++id)
            if (!taken.count(id) && !archive->HasFile(id))
                fileId = id;
        for (u32 id = m_firstId; id <= m_lastId && !fileId; ++id)
            if (!taken.count(id))
                fileId = id;
        if (!fileId) {
            auto oldest = std::min_element(rows.begin(), rows.end(),
                                           [](const PrefDirectoryRow& a, const PrefDirectoryRow& b) {
                                               return a.sequence < b.sequence;
                                           });
            fileId = oldest->fileId;
            LogWrite(LOG_ERROR,
                     "Preferences: every character slot is taken; local file 0x%03x is reused",
                     fileId);
            rows.erase(oldest);
        }
        rows.push_back({fileId, 0, account ? account : u"", character ? character : u""});
        row = rows.end() - 1;
    }
    row->sequence = latest + 1;
    const u32 fileId = row->fileId;
    TArray<u8> directory;
    PrefDirectoryWrite(rows, &directory);
    return archive->WriteFile(fileId, fileId, 0, image.Ptr(), image.Count()) &&
           archive->WriteFile(PREF_DIRECTORY_FILE_ID, PREF_DIRECTORY_FILE_ID, 0, directory.Ptr(),
                              directory.Count(), ARCHIVE_WRITE_COMMIT);
}
