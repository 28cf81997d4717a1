// Directory creation and removal, file lists and full paths over the file layer.
#include "Services/Path/Path.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Path.h"

namespace {

constexpr u32 FILE_LIST_GROW_STEP = 64;

class CListNotify final : public IFileFindNotify {
public:
    explicit CListNotify(FileList* list) : m_list(list) {}

    void OnFileFound(u32 type, u64 size, u64 writeTime, const wchar* path) override {
        FileListEntry* entry = m_list->New();
        entry->type = type;
        entry->size = size;
        entry->writeTime = writeTime;
        u32 i = 0;
        for (; i + 1 < FILE_MAX_PATH && path[i]; ++i)
            entry->path[i] = path[i];
        entry->path[i] = 0;
    }

private:
    FileList* m_list;
};

u32 Length(const wchar* s) {
    u32 n = 0;
    while (s[n])
        ++n;
    return n;
}

}  // namespace

u32 PathCreateDirectory(const wchar* path, u32 flags) {
    ASSERT_TEXT(path, "path");
    if (!path)
        return PATH_DIR_FAILED;
    bool failIfExists = (flags & PATH_DIRECTORY_FAIL_IF_EXISTS) != 0;
    u32 result = (flags & PATH_DIRECTORY_TREE) ? FileCreateDirectoryTree(path, failIfExists)
                                               : FileCreateDirectory(path, failIfExists);
    switch (result) {
    case FILE_DIR_OK:
    case FILE_DIR_ACCESS_DENIED:
    case FILE_DIR_FILE_IN_THE_WAY:
    case FILE_DIR_ALREADY_EXISTS:
        return result;
    default:
        return PATH_DIR_FAILED;
    }
}

bool PathRemoveDirectory(const wchar* path, u32 flags) {
    ASSERT_TEXT(path, "path");
    wchar full[FILE_MAX_PATH];
    if (!path || !PathGetFullPath(path, FILE_MAX_PATH, full))
        return false;
    bool removed = FileRemoveDirectory(full);
    if (!(flags & PATH_DIRECTORY_TREE))
        return removed;
    u32 length = Length(full);
    while (removed) {
        // Cut the last component and the separators before it.
        u32 cut = length;
        while (cut && PathIsSlash(full[cut - 1]))
            --cut;
        while (cut && !PathIsSlash(full[cut - 1]))
            --cut;
        while (cut && PathIsSlash(full[cut - 1]))
            --cut;
        if (cut >= length || !cut)
            break;  // nothing left above: the root is never a candidate
        full[cut] = 0;
        length = cut;
        removed = FileRemoveDirectory(full);
    }
    return removed;
}

bool PathRemoveDirectoryTree(const wchar* path) {
    return FileRemoveDirectoryTree(path);
}

void FileFindFilesToArray(FileList* list, const wchar* fileSpec, u32 flags) {
    ASSERT_TEXT(list, "list");
    if (!list)
        return;
    if (list->GrowStep() < FILE_LIST_GROW_STEP)
        list->SetGrowStep(FILE_LIST_GROW_STEP);
    CListNotify notify(list);
    FileFindFiles(fileSpec, flags, &notify);
}

bool PathMakeFull(wchar* dst, const wchar* src, u32 dstChars) {
    return PathGetFullPath(src, dstChars, dst);
}
