// Tools/PackDump/PackDump.cpp
#include "Tools/PackDump/PackDump.h"

#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Platform.h"
#include "Game/Content/Content.h"
#include "Game/Pref/Pref.h"
#include "Services/File3/FileLayer.h"
#include "Services/Packfile/PackFile.h"
#include "Services/Reflection/Reflection.h"
#include "Services/Xml/XBuilder.h"

#include <cstring>

namespace {

template <typename... Args>
void Print(TArray<char>* out, const char* format, const Args&... args) {
    StrPrintfArray(out, format, args...);
    out->SetCount(out->Count() - 1);  // no terminator between pieces
}

struct CFree {
    void* block;
    ~CFree() { MemFree(block); }
};

// The record of a chunk unpacked by the layout known for it, or null with the reason why not.
void* Unpack(CPackFile* file, const PackChunkInfo& info, const char** reason) {
    if (!info.def) {
        *reason = "no layout known";
        return nullptr;
    }
    u32 bytes = 0;
    const void* data = file->GetChunkData(info.fourCC, &bytes);
    return PackRecordUnpack(info.def, data, bytes, nullptr, reason);
}

void Listing(CPackFile* file, const char* name, u32 bytes, TArray<char>* out) {
    char type[5];
    PackFourCCText(file->GetType(), type);
    Print(out, "File: %s (%u bytes)\nType: '%s'\nChunks: %u\n", name, bytes, type,
          file->GetChunkCount());
    for (u32 i = 0; i < file->GetChunkCount(); ++i) {
        PackChunkInfo info;
        file->GetChunkInfo(i, &info);
        char code[5];
        PackFourCCText(info.fourCC, code);
        Print(out, "  '%s' version %u, %u data bytes, %u references", code, info.version,
              info.dataBytes, info.references);
        const char* reason = nullptr;
        CFree record = {Unpack(file, info, &reason)};
        if (!record.block) {
            Print(out, ": %s\n", reason);
            continue;
        }
        Print(out, ": %s\n", PackDefName(info.def));
        TArray<char> xml;
        PackRecordToXml(info.def, record.block, &xml);
        out->Add(xml.Ptr(), xml.Count());
    }
}

void Document(CPackFile* file, TArray<char>* out) {
    XArrayBuilder builder(out);
    builder.SetIndent(2);
    builder.WriteDeclaration("1.0", "UTF-8");
    char text[5];
    PackFourCCText(file->GetType(), text);
    builder.ElementBegin("PackFile");
    builder.Attribute("type", text);
    for (u32 i = 0; i < file->GetChunkCount(); ++i) {
        PackChunkInfo info;
        file->GetChunkInfo(i, &info);
        PackFourCCText(info.fourCC, text);
        char number[16];
        builder.ElementBegin("Chunk");
        builder.Attribute("id", text);
        StrPrintf(number, arrsize(number), "%u", info.version);
        builder.Attribute("version", number);
        StrPrintf(number, arrsize(number), "%u", info.dataBytes);
        builder.Attribute("bytes", number);
        StrPrintf(number, arrsize(number), "%u", info.references);
        builder.Attribute("references", number);
        const char* reason = nullptr;
        CFree record = {Unpack(file, info, &reason)};
        if (record.block)
            PackRecordWriteXml(&builder, info.def, record.block);
        else
            builder.Attribute("unread", reason);
        builder.ElementEnd();
    }
    builder.ElementEnd();
    builder.End();
    out->SetCount(out->Count() - 1);  // End's terminator
}

}  // namespace

int PackDumpRun(int argc, const char* const* argv, TArray<char>* out, TArray<char>* errors) {
    bool xml = false;
    bool usage = false;
    const char* name = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--xml") && !xml)
            xml = true;
        else if (!name && argv[i][0] != '-')
            name = argv[i];
        else
            usage = true;
    }
    if (usage || !name) {
        Print(errors, "usage: PackDump [--xml] FILE\n");
        return PACKDUMP_USAGE;
    }
    wchar path[EXE_MAX_PATH * 4];
    if (!PosixPathToSystem(name, path, arrsize(path)) || !File::Exists(path)) {
        Print(errors, "PackDump: cannot read %s\n", name);
        return PACKDUMP_UNREADABLE;
    }
    File::CFile* handle = File::Open(path, FILE_OPEN_READ, nullptr);
    if (!handle) {
        Print(errors, "PackDump: cannot read %s\n", name);
        return PACKDUMP_UNREADABLE;
    }
    u32 bytes = 0;
    const void* data = File::Lock(handle, &bytes);
    CPackFile* file = data && PackFileGetType(bytes, data) ? PackFileCreate(0, bytes, data) : nullptr;
    File::Unlock(handle, data);
    handle->DecRef();
    if (!file) {
        Print(errors, "PackDump: %s is not a valid pack file\n", name);
        return PACKDUMP_NOT_A_PACK_FILE;
    }
    PrefRegisterDefinitions();
    Content::ContentRegisterDefinitions();
    if (xml)
        Document(file, out);
    else
        Listing(file, name, bytes, out);
    file->Release();
    return PACKDUMP_OK;
}
