// Engine/Text/Testing/TextDbTesting.h
// A text database in real archives: a local and a content archive in a folder, each language's
// index and blocks written with the text pack writer, one manifest naming the indexes
// "Text-<code>", the asset service started and the manifest mounted. Test programs only.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Text/TextPack.h"

#include <map>
#include <string>
#include <vector>

class CArchive;

class CTextDbFixture {
public:
    struct SLanguage {
        u32 language;
        u32 indexId;    // archive file id of the index
        u32 firstFile;  // archive file ids of the blocks, counting up
        std::vector<TextPackEntry> entries;  // as stored (encipher them first)
        std::vector<TextPackVoice> voices;
    };

    // Writes the languages and starts everything; false (with the reason in *error) on failure.
    bool Start(const std::string& folder, const std::vector<SLanguage>& languages,
               std::string* error);
    // Shuts the text engine, the asset service and the archives down.
    void Stop();
    ~CTextDbFixture() { Stop(); }

private:
    CArchive* m_local = nullptr;
    CArchive* m_main = nullptr;
    bool m_started = false;
};
