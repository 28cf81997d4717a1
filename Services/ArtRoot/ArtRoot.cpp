// Services/ArtRoot/ArtRoot.cpp
#include "Services/ArtRoot/ArtRoot.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Env.h"
#include "Core/Platform/File.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Sync.h"

namespace {

struct Root {
    bool ready;
    wchar path[ROOT_FOLDER_MAX_CHARS];
};

CCritSect s_lock;
Root s_art;
Root s_content;
Root s_tools;

// The full path of a variable with a trailing "\"; false when it is unset, empty, or its full
// path (with the separator) does not fit.
bool ReadRootVariable(const wchar* name, wchar (&dst)[ROOT_FOLDER_MAX_CHARS]) {
    wchar value[ROOT_FOLDER_MAX_CHARS];
    if (!EnvGetVariable(name, ROOT_FOLDER_MAX_CHARS, value) || !value[0])
        return false;
    if (!PathGetFullPath(value, ROOT_FOLDER_MAX_CHARS, dst) || !dst[0])
        return false;
    const u32 length = StrLen(dst);
    if (PathIsSlash(dst[length - 1]))
        return true;
    // A root without its separator would run into the names joined to it.
    if (length + 1 >= ROOT_FOLDER_MAX_CHARS) {
        dst[0] = 0;
        return false;
    }
    dst[length] = u'\\';
    dst[length + 1] = 0;
    return true;
}

void FillArt(Root& root) {
    if (!ReadRootVariable(u"ArtRoot", root.path) && !ReadRootVariable(u"ArtRoot2", root.path))
        StrCopy(root.path, u"R:\\", ROOT_FOLDER_MAX_CHARS);
}

void FillContent(Root& root) {
    if (!ReadRootVariable(u"ContentRoot", root.path))
        StrCopy(root.path, u"U:\\Content", ROOT_FOLDER_MAX_CHARS);
}

void FillTools(Root& root) {
    if (ReadRootVariable(u"ToolsRoot", root.path))
        return;
    if (ReadRootVariable(u"ArtRoot2", root.path) &&
        StrLen(root.path) + StrLen(u"Tools\\") < ROOT_FOLDER_MAX_CHARS) {
        StrCat(root.path, u"Tools\\", ROOT_FOLDER_MAX_CHARS);
        return;
    }
    StrCopy(root.path, u"R:\\Tools\\", ROOT_FOLDER_MAX_CHARS);
}

const wchar* Get(Root& root, void (*fill)(Root&)) {
    s_lock.Enter();
    if (!root.ready) {
        fill(root);
        root.ready = true;
    }
    s_lock.Leave();
    return root.path;
}

void Join(const wchar* root, const wchar* name, u32 dstChars, wchar* dst) {
    ASSERT(dst);
    if (dst)
        PathCombine(dst, root, name, dstChars);
}

}  // namespace

const wchar* ArtRootGet() {
    return Get(s_art, FillArt);
}

const wchar* ContentRootGet() {
    return Get(s_content, FillContent);
}

const wchar* ToolsRootGet() {
    return Get(s_tools, FillTools);
}

void ArtRootPath(const wchar* name, u32 dstChars, wchar* dst) {
    Join(ArtRootGet(), name, dstChars, dst);
}

void ContentRootPath(const wchar* name, u32 dstChars, wchar* dst) {
    Join(ContentRootGet(), name, dstChars, dst);
}

void ToolsRootPath(const wchar* name, u32 dstChars, wchar* dst) {
    Join(ToolsRootGet(), name, dstChars, dst);
}

void ArtRootMakeRelative(const wchar* path, u32 dstChars, wchar* dst) {
    ASSERT(path);
    ASSERT(dst);
    if (!path || !dst)
        return;
    const wchar* root = ArtRootGet();
    const u32 rootLength = StrLen(root);
    if (rootLength >= dstChars)
        return;
    if (!StrCmpI(path, root, rootLength))
        path += rootLength;
    StrCopy(dst, path, dstChars);
}

void RootFoldersResetForTests() {
    s_lock.Enter();
    s_art.ready = false;
    s_content.ready = false;
    s_tools.ready = false;
    s_lock.Leave();
}
