// Path grammar: splitting, building and the normalising parse behind PathResolveRelative.
#include "Core/Platform/Path.h"

#include "Core/Basics/Assert.h"

#include <string>
#include <vector>

namespace {

// Flags of the normalising parse.
enum : u32 {
    PATH_FLAG_ROOTED = 0x1,   // a separator follows the drive or UNC server (or starts the path)
    PATH_FLAG_INVALID = 0x2,  // a component holds one of < > | " : ?
    PATH_FLAG_UNC = 0x4,
};

wchar s_emptyPath[1];

bool IsDriveLetter(wchar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

u32 Length(const wchar* s) {
    u32 n = 0;
    while (s[n])
        ++n;
    return n;
}

// Bounded copy that always terminates (when there is room for the terminator).
void CopyBounded(wchar* dst, const wchar* src, u32 dstChars) {
    if (!dstChars)
        return;
    u32 i = 0;
    for (; i + 1 < dstChars && src[i]; ++i)
        dst[i] = src[i];
    dst[i] = 0;
}

void CopyPart(wchar* dst, const wchar* begin, const wchar* end) {
    if (!dst)
        return;
    u32 n = u32(end - begin);
    if (n > PATH_PART_CHARS - 1)
        n = PATH_PART_CHARS - 1;
    for (u32 i = 0; i < n; ++i)
        dst[i] = begin[i];
    dst[n] = 0;
}

// End of the UNC prefix of a path that starts with two separators: past the server and share.
const wchar* SkipUncPrefix(const wchar* p) {
    p += 2;
    while (*p && !PathIsSlash(*p))
        ++p;
    if (*p) {
        ++p;
        while (*p && !PathIsSlash(*p))
            ++p;
    }
    return p;
}

// Writes into dst while room is left for the terminator; never past dstChars.
struct CPathWriter {
    wchar* dst;
    u32 limit;  // dstChars - 1
    u32 pos = 0;

    void Put(wchar c) {
        if (pos < limit)
            dst[pos++] = c;
    }
    void PutConverted(const wchar* s) {
        for (; *s && pos < limit; ++s)
            dst[pos++] = *s == u'/' ? u'\\' : *s;
    }
    bool Fits(u32 chars) const { return pos + chars <= limit; }
    void Finish() { dst[pos] = 0; }
};

// The normalising parse.
struct SComponent {
    u32 length;
    const wchar* text;
};

struct SParsedPath {
    const wchar* text = nullptr;
    const wchar* root = nullptr;  // UNC server name or drive letter
    u32 rootLength = 0;
    u32 flags = 0;
    std::vector<SComponent> components;

    SParsedPath() { components.reserve(32); }
};

bool IsDot(const SComponent& c) {
    return c.length == 1 && c.text[0] == u'.';
}

bool IsDotDot(const SComponent& c) {
    return c.length == 2 && c.text[0] == u'.' && c.text[1] == u'.';
}

bool HasInvalidChar(const SComponent& c) {
    for (u32 i = 0; i < c.length; ++i) {
        switch (c.text[i]) {
        case u'<':
        case u'>':
        case u'|':
        case u'"':
        case u':':
        case u'?':
            return true;
        default:
            break;
        }
    }
    return false;
}

// Appends one component by the rules of the parse: "." and empty ones are dropped, ".." removes
// the previous component unless there is none or it is itself "..".
void AddComponent(std::vector<SComponent>& list, const SComponent& c) {
    if (!c.length || IsDot(c))
        return;
    if (IsDotDot(c) && !list.empty() && !IsDotDot(list.back())) {
        list.pop_back();
        return;
    }
    list.push_back(c);
}

void ParsePath(const wchar* text, SParsedPath& out) {
    out.text = text;
    const wchar* p = text;
    if (PathIsSlash(p[0]) && PathIsSlash(p[1])) {
        out.flags |= PATH_FLAG_UNC;
        p += 2;
        out.root = p;
        while (*p && !PathIsSlash(*p))
            ++p;
        out.rootLength = u32(p - out.root);
    } else if (IsDriveLetter(p[0]) && p[1] == u':') {
        out.root = p;
        out.rootLength = 1;
        p += 2;
    }
    if (PathIsSlash(*p))
        out.flags |= PATH_FLAG_ROOTED;
    while (*p) {
        while (PathIsSlash(*p))
            ++p;
        const wchar* begin = p;
        while (*p && !PathIsSlash(*p))
            ++p;
        SComponent c{u32(p - begin), begin};
        if (HasInvalidChar(c)) {
            out.flags |= PATH_FLAG_INVALID;
            out.components.clear();
            return;
        }
        AddComponent(out.components, c);
    }
}

// Writes the parsed form; false when it does not fit.
bool WriteParsed(wchar* dst, u32 dstChars, const SParsedPath& path) {
    CPathWriter w{dst, dstChars - 1};
    u32 need = 0;
    if (path.flags & PATH_FLAG_ROOTED) {
        if (path.flags & PATH_FLAG_UNC)
            need += 2 + path.rootLength;
        else if (path.root)
            need += 2;
        need += 1;
    }
    for (size_t i = 0; i < path.components.size(); ++i)
        need += path.components[i].length + (i ? 1 : 0);
    if (!w.Fits(need))
        return false;
    if (path.flags & PATH_FLAG_ROOTED) {
        if (path.flags & PATH_FLAG_UNC) {
            w.Put(u'\\');
            w.Put(u'\\');
            for (u32 i = 0; i < path.rootLength; ++i)
                w.Put(path.root[i]);
        } else if (path.root) {
            w.Put(path.root[0]);
            w.Put(u':');
        }
        w.Put(u'\\');
    }
    for (size_t i = 0; i < path.components.size(); ++i) {
        if (i)
            w.Put(u'\\');
        for (u32 k = 0; k < path.components[i].length; ++k)
            w.Put(path.components[i].text[k]);
    }
    w.Finish();
    return true;
}

}  // namespace

void PathSplit(const wchar* path, wchar* drive, wchar* dir, wchar* fname, wchar* ext) {
    ASSERT_TEXT(path, "path");
    ASSERT_TEXT(path != drive, "path != drive");
    ASSERT_TEXT(path != dir, "path != dir");
    ASSERT_TEXT(path != fname, "path != fname");
    ASSERT_TEXT(path != ext, "path != ext");
    if (!path || path == drive || path == dir || path == fname || path == ext)
        return;

    const wchar* rest = path;
    if (PathIsSlash(path[0]) && PathIsSlash(path[1]))
        rest = SkipUncPrefix(path);
    else if (path[0] && path[1] == u':')
        rest = path + 2;
    CopyPart(drive, path, rest);

    const wchar* end = rest + Length(rest);
    const wchar* name = rest;
    for (const wchar* p = rest; p < end; ++p) {
        if (PathIsSlash(*p))
            name = p + 1;
    }
    const wchar* dot = end;
    for (const wchar* p = name; p < end; ++p) {
        if (*p == u'.')
            dot = p;
    }
    CopyPart(dir, rest, name);
    CopyPart(fname, name, dot);
    CopyPart(ext, dot, end);
}

void PathMake(wchar* dst, u32 dstChars, const wchar* drive, const wchar* dir, const wchar* fname,
              const wchar* ext) {
    ASSERT_TEXT(dst, "path");
    ASSERT_TEXT(dstChars, "dstChars");
    ASSERT_TEXT(dst != drive, "path != drive");
    ASSERT_TEXT(dst != dir, "path != dir");
    ASSERT_TEXT(dst != fname, "path != fname");
    ASSERT_TEXT(dst != ext, "path != ext");
    if (!dst || !dstChars || dst == drive || dst == dir || dst == fname || dst == ext)
        return;

    CPathWriter w{dst, dstChars - 1};
    if (drive && *drive) {
        ASSERT_TEXT(!PathIsSlash(drive[Length(drive) - 1]), "!IsSlash(path[-1])");
        w.PutConverted(drive);
    }
    if (dir && *dir) {
        w.PutConverted(dir);
        if (!PathIsSlash(dir[Length(dir) - 1]))
            w.Put(u'\\');
    }
    if (fname && *fname)
        w.PutConverted(PathIsSlash(*fname) ? fname + 1 : fname);
    if (ext && *ext) {
        if (*ext != u'.')
            w.Put(u'.');
        w.PutConverted(ext);
    }
    w.Finish();
}

void PathCombine(wchar* dst, const wchar* dir, const wchar* fname, u32 dstChars) {
    ASSERT_TEXT(dst, "dst");
    ASSERT_TEXT(dstChars, "dstChars");
    if (!dst || !dstChars)
        return;
    // An input that is also the destination is read from a copy of its own length, so a long
    // directory is never cut before it is joined.
    std::u16string dirCopy, fnameCopy;
    if (dir && dir == dst) {
        dirCopy = dir;
        dir = dirCopy.c_str();
    }
    if (fname && fname == dst) {
        fnameCopy = fname;
        fname = fnameCopy.c_str();
    }
    PathMake(dst, dstChars, nullptr, dir, fname, nullptr);
}

void PathGetDirectory(wchar* dst, const wchar* src, u32 dstChars) {
    ASSERT_TEXT(dst, "dst");
    ASSERT_TEXT(src, "src");
    ASSERT_TEXT(dstChars, "dstChars");
    if (!dst || !src || !dstChars)
        return;
    wchar drive[PATH_PART_CHARS], dir[PATH_PART_CHARS];
    PathSplit(src, drive, dir, nullptr, nullptr);
    PathMake(dst, dstChars, drive, dir, nullptr, nullptr);
}

void PathGetFileName(wchar* dst, const wchar* src, u32 dstChars) {
    ASSERT_TEXT(dst, "dst");
    ASSERT_TEXT(src, "src");
    ASSERT_TEXT(dstChars, "dstChars");
    if (!dst || !src || !dstChars)
        return;
    wchar fname[PATH_PART_CHARS], ext[PATH_PART_CHARS];
    PathSplit(src, nullptr, nullptr, fname, ext);
    PathMake(dst, dstChars, nullptr, nullptr, fname, ext);
}

void PathRemoveExtension(wchar* dst, wchar* extOut, const wchar* src, u32 dstChars, u32 extChars) {
    ASSERT_TEXT(dst, "dst");
    ASSERT_TEXT(src, "src");
    ASSERT_TEXT(dstChars, "dstChars");
    ASSERT_TEXT(extOut || !extChars, "extOut");
    if (!dst || !src || !dstChars || (!extOut && extChars))
        return;
    wchar drive[PATH_PART_CHARS], dir[PATH_PART_CHARS], fname[PATH_PART_CHARS],
        ext[PATH_PART_CHARS];
    PathSplit(src, drive, dir, fname, ext);
    if (extChars)
        CopyBounded(extOut, ext, extChars);
    PathMake(dst, dstChars, drive, dir, fname, nullptr);
}

void PathRemoveExtension(wchar* dst, const wchar* src, u32 dstChars) {
    PathRemoveExtension(dst, nullptr, src, dstChars, 0);
}

void PathSetExtension(wchar* dst, const wchar* src, const wchar* ext, u32 dstChars) {
    ASSERT_TEXT(dst, "dst");
    ASSERT_TEXT(src, "src");
    ASSERT_TEXT(dstChars, "dstChars");
    ASSERT_TEXT(dst != ext, "dst != ext");
    if (!dst || !src || !dstChars || dst == ext)
        return;
    wchar drive[PATH_PART_CHARS], dir[PATH_PART_CHARS], fname[PATH_PART_CHARS];
    PathSplit(src, drive, dir, fname, nullptr);
    PathMake(dst, dstChars, drive, dir, fname, ext);
}

void PathSetDefaultExtension(wchar* dst, const wchar* src, const wchar* ext, u32 dstChars) {
    ASSERT_TEXT(dst, "dst");
    ASSERT_TEXT(src, "src");
    ASSERT_TEXT(dstChars, "dstChars");
    ASSERT_TEXT(dst != ext, "dst != ext");
    if (!dst || !src || !dstChars || dst == ext)
        return;
    if (*PathFindExtension(src)) {
        if (dst != src)
            CopyBounded(dst, src, dstChars);
        return;
    }
    PathSetExtension(dst, src, ext, dstChars);
}

const wchar* PathFindFileName(const wchar* path) {
    ASSERT_TEXT(path, "path");
    if (!path)
        return s_emptyPath;
    const wchar* p = path;
    if (PathIsSlash(p[0]) && PathIsSlash(p[1]))
        p = SkipUncPrefix(p);
    const wchar* name = p;
    for (; *p; ++p) {
        if (PathIsSlash(*p) || *p == u':')
            name = p + 1;
    }
    return name;
}

wchar* PathFindFileName(wchar* path) {
    return const_cast<wchar*>(PathFindFileName(const_cast<const wchar*>(path)));
}

const wchar* PathFindExtension(const wchar* path) {
    const wchar* p = PathFindFileName(path);
    const wchar* dot = nullptr;
    for (; *p; ++p) {
        if (*p == u'.')
            dot = p;
    }
    return dot ? dot : p;
}

wchar* PathFindExtension(wchar* path) {
    return const_cast<wchar*>(PathFindExtension(const_cast<const wchar*>(path)));
}

bool PathIsRelative(const wchar* src) {
    ASSERT_TEXT(src, "src");
    if (!src)
        return true;
    const wchar* p = src;
    if (PathIsSlash(p[0]) && PathIsSlash(p[1])) {
        p += 2;
        while (*p && !PathIsSlash(*p))
            ++p;
    } else if (IsDriveLetter(p[0]) && p[1] == u':') {
        p += 2;
    }
    return !PathIsSlash(*p);
}

bool PathResolveRelative(wchar* dst, const wchar* base, const wchar* relative, u32 dstChars) {
    ASSERT_TEXT(dst, "dst");
    ASSERT_TEXT(base, "base");
    ASSERT_TEXT(relative, "relative");
    ASSERT_TEXT(dstChars, "dstChars");
    if (!dst || !base || !relative || !dstChars)
        return false;

    SParsedPath parsedBase, parsedRelative;
    ParsePath(base, parsedBase);
    ParsePath(relative, parsedRelative);
    bool ok = (parsedBase.flags & PATH_FLAG_ROOTED) && !(parsedBase.flags & PATH_FLAG_INVALID) &&
              !(parsedRelative.flags & (PATH_FLAG_ROOTED | PATH_FLAG_INVALID)) &&
              // A drive-relative or UNC "relative" path names a place of its own, not one under base.
              !parsedRelative.root;
    if (ok) {
        for (const SComponent& c : parsedRelative.components)
            AddComponent(parsedBase.components, c);
        // A ".." that found nothing to remove climbs above the root.
        for (const SComponent& c : parsedBase.components) {
            if (IsDotDot(c))
                ok = false;
        }
    }
    // dst may alias an input: write only once everything has been read.
    std::u16string result;
    if (ok) {
        result.resize(dstChars);
        ok = WriteParsed(result.data(), dstChars, parsedBase);
    }
    if (!ok) {
        dst[0] = 0;
        return false;
    }
    CopyBounded(dst, result.c_str(), dstChars);
    return true;
}
