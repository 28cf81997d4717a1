// Services/Archive3/Testing/ArchiveTesting.h
// Fixture helpers that write archive bytes directly, to make the damaged and unusual archives
// that the container must survive: table entries with valid checksums but hostile values, files
// placed far out in a sparse archive, flipped bytes.
#pragma once

#include "Services/Archive3/Archive.h"

#include <functional>
#include <string>
#include <vector>

namespace ArchiveTesting {

// The newest valid header's table, or false.
bool ReadTable(const std::string& posixPath, std::vector<ArchiveFileInfo>* entries);
// Lets edit change the table, then writes it (checksummed) at the end of the file and points the
// newest header copy at it (checksummed): the result is damaged only where edit made it so.
bool RewriteTable(const std::string& posixPath,
                  const std::function<void(std::vector<ArchiveFileInfo>&)>& edit);
// Copies the stored image of fileId to newOffset (block-aligned; the file grows sparsely) and
// points its entry there.
bool MoveFile(const std::string& posixPath, u32 fileId, u64 newOffset);
// XORs mask into the byte at offset.
bool FlipByte(const std::string& posixPath, u64 offset, u8 mask = 0x40);

}  // namespace ArchiveTesting
