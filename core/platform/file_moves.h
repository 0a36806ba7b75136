#pragma once

#include <filesystem>
#include <system_error>

namespace orvane::platform {

// Gives a file or folder a new name on the same file system without ever replacing what is
// there: renameat2 with RENAME_NOREPLACE, or, where the file system lacks that flag, the
// fallback below. The error is EEXIST when the new name is taken; nothing has moved on failure.
std::error_code moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// The fallback for file systems without RENAME_NOREPLACE: a file (or link) gets a hard link at
// the new name, which fails when the name is taken, and then loses its old name; a folder is
// renamed over a fresh empty folder made at the new name, which also fails when the name is taken.
std::error_code moveNoReplaceWithoutFlag(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace orvane::platform
