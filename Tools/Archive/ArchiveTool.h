// Tools/Archive/ArchiveTool.h
// The archive tool: builds archives and manifests for fixtures and for ./run.sh, and looks
// inside them.
//   Archive create   <archive>
//   Archive add      <archive> <fileId> <path> [baseId]
//   Archive list     <archive>
//   Archive extract  <archive> <fileId> <out path>
//   Archive verify   <archive>                 reads every file; exit 1 when one is damaged
//   Archive dump     <archive>                 the generation and every table entry
//   Archive manifest <archive> <manifest fileId> <baseId:fileId>...
//                                              writes an "MFST" manifest of stored files
//   Archive root     <archive> <fileId> <build> <id:fileId:languageMask:flags:name>...
//                                              writes the "ARMF" root manifest
//   Archive pack     <folder> <content archive> <local archive> [build]
//                                              the content of a folder as an archive pair
//   Archive publish  <folder> <build> <program id> <target folder> [<previous build's folder>]
//                                              the content of a folder as a content server's tree
// Ids are decimal or 0x-hexadecimal. Paths are POSIX paths. Archives are created and written for
// the client's program id (ProgramId); list, extract, verify and dump read any program's.
//
// pack: every regular file under the folder (in the order of their relative paths) becomes one
// archive file. A file whose name without its extension is a number takes that id; the others get
// ids from ARCHIVE_TOOL_FIRST_PACK_ID upwards. Ids at or below the local mask (0xFFF) go to the
// local archive as local files; the others go to the content archive, listed (with their relative
// paths, "\"-separated, as names) in the manifest "Content" for every language. The local archive
// gets the root manifest (base id MULTI_ARCHIVE_ROOT_BASE_ID) naming "Content" and an empty
// "Launcher" manifest, both stored in the content archive. The pair then mounts as the client
// mounts it (MultiArchiveMount, the manifests of the language, MultiArchiveWaitReady).
//
// publish: the same files as a content server serves them, paths being request paths:
// "latest/<program>" ("build 0 0 rootFileId rootBytes": no executable is published),
// "manifest/program/<program>/<build>" (the build manifest, listing the root under 4101) and
// "program/<program>/0/0/<fileId>" for the root, each manifest and each file (compressed, or raw
// when that does not shrink it). File 791413 (the third-party notice) is listed in "Launcher",
// the others in "Content". The CRC manifest lists every file and manifest with its CRC-32C.
// With the previous build's folder (published into the same target before), a changed file gets
// a new version's file id (ARCHIVE_TOOL_VERSION_ID_FIRST upwards) and, when coding against its old
// bytes shrinks it, a delta body "program/<program>/1/<old file id>/<file id>"; unchanged files and
// manifests keep their file ids. "ids/<program>" records the ids of each publish for the next.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

constexpr u32 ARCHIVE_TOOL_FIRST_PACK_ID = 0x10000;
// The manifests pack writes (base id = file id).
constexpr u32 ARCHIVE_TOOL_LAUNCHER_MANIFEST_ID = 0x0F000000;
constexpr u32 ARCHIVE_TOOL_CONTENT_MANIFEST_ID = 0x0F000001;
// publish: the root manifest's file id, and the file its "Launcher" manifest lists.
constexpr u32 ARCHIVE_TOOL_ROOT_FILE_ID = 0x0F000002;
// The CRC manifest publish writes: every file and manifest of the build with its CRC-32C.
constexpr u32 ARCHIVE_TOOL_CRC_MANIFEST_ID = 0x0F000003;
constexpr u32 ARCHIVE_TOOL_NOTICE_ID = 791413;
// The file ids of new versions: FIRST | (28 bits of a checksum of base id and bytes).
constexpr u32 ARCHIVE_TOOL_VERSION_ID_FIRST = 0x20000000;
constexpr u32 ARCHIVE_TOOL_VERSION_ID_MASK = 0x0FFFFFFF;

// Runs the tool: the output goes to out, messages to errors (both UTF-8, not terminated). Exit
// codes: 0 done, 1 failed, 2 usage.
int ArchiveToolRun(int argc, const char* const* argv, TArray<char>* out, TArray<char>* errors);
