// Engine/Text/Testing/TextDbTesting.cpp
#include "Engine/Text/Testing/TextDbTesting.h"

#include "Core/Collections/Array.h"
#include "Engine/Text/TextEngine.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/MultiArchive.h"
#include "Services/Asset/Asset.h"
#include "Services/File3/FileLayer.h"
#include "Testing/Testing.h"

namespace {

const char16_t* const CODES[] = {u"en", u"ko", u"fr", u"de", u"es", u"zh"};

}  // namespace

bool CTextDbFixture::Start(const std::string& folder, const std::vector<SLanguage>& languages,
                           std::string* error) {
    auto fail = [&](const char* why) {
        *error = why;
        return false;
    };
    m_local = CArchive::Open(Testing::Wide(folder + "/Local.dat").c_str(), 101,
                             ARCHIVE_OPEN_EXCLUSIVE, nullptr, nullptr, nullptr);
    m_main = CArchive::Open(Testing::Wide(folder + "/Ov2.dat").c_str(), 101,
                            ARCHIVE_OPEN_EXCLUSIVE, nullptr, nullptr, nullptr);
    if (!m_local || !m_main)
        return fail("archives");
    std::vector<std::u16string> names;
    std::vector<ManifestEntry> entries;
    for (const SLanguage& l : languages) {
        std::map<u32, std::vector<TextPackEntry>> blocks;
        for (const TextPackEntry& e : l.entries)
            blocks[e.textId >> TEXT_BLOCK_SHIFT].push_back(e);
        TextPackIndex index;
        index.language = l.language;
        index.voices = l.voices;
        u32 file = l.firstFile;
        std::vector<u8> bytes;
        for (const auto& b : blocks) {
            TextPackWriteBlock(b.second, &bytes);
            if (!m_main->WriteFile(file, file, 0, bytes.data(), u32(bytes.size()),
                                   ARCHIVE_WRITE_COMMIT))
                return fail("block");
            index.blocks.emplace_back(b.first, file++);
        }
        TextPackWriteIndex(index, &bytes);
        if (!m_main->WriteFile(l.indexId, l.indexId, 0, bytes.data(), u32(bytes.size()),
                               ARCHIVE_WRITE_COMMIT))
            return fail("index");
        names.push_back(std::u16string(u"Text-") + CODES[l.language]);
    }
    for (size_t i = 0; i < languages.size(); ++i)
        entries.push_back({languages[i].indexId, languages[i].indexId, 0, 0, 0, names[i].c_str()});
    TArray<u8> image;
    ManifestWriteFile(entries.data(), u32(entries.size()), &image);
    if (!m_main->WriteFile(9001, 9001, 0, image.Ptr(), image.Count(), ARCHIVE_WRITE_COMMIT))
        return fail("manifest");
    const ManifestRootEntry roots[] = {
        {9001, 9001, image.Count(), MANIFEST_ALL_LANGUAGES, 0, u"Texts"},
    };
    image.Clear();
    ManifestWriteRoot(38569, roots, 1, &image);
    if (!m_local->WriteFile(MULTI_ARCHIVE_ROOT_BASE_ID, 4200, 0, image.Ptr(), image.Count(),
                            ARCHIVE_WRITE_COMMIT))
        return fail("root");
    AssetPlatformStartup();
    m_started = true;
    if (!MultiArchiveMount(Testing::Wide(folder).c_str(), 101, MULTI_ARCHIVE_MODE_EXCLUSIVE, 1,
                           m_local, MULTI_ARCHIVE_LOCAL_MASK))
        return fail("mount");
    MultiArchiveSetMainArchive(m_main);
    TArray<u32> ids;
    ids.Add(9001);
    TArray<CManifestMount*> mounts;
    MultiManifestCreateMounts(ids, &mounts);
    if (mounts.Count() != 1)
        return fail("manifest mount");
    bool ready = MultiArchiveWaitReady(mounts.Ptr(), mounts.Count(), 20000);
    for (CManifestMount* m : mounts) {
        if (ready)
            m->Commit();
        m->Release();
    }
    return ready ? true : fail("manifest not ready");
}

void CTextDbFixture::Stop() {
    if (m_started) {
        TextEngineShutdown();
        AssetPlatformShutdown();
        MultiManifestShutdown();
        MultiArchiveShutdown();
        FileArchiveClearMain();
        m_started = false;
    }
    CRefCounted::Release(m_local);
    CRefCounted::Release(m_main);
    m_local = nullptr;
    m_main = nullptr;
}
