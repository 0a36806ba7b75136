#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

// Whether the desktop has a program registered for a media type ("application/pdf",
// "text/calendar", "inode/directory"), default or merely able to open it, from the freedesktop
// application entries the file openers read too.
bool hasProgramFor(std::string_view mimeType);

// Opens a file or folder (a file:// URI) in the program those entries name for its type, or a web
// address in the program named for its scheme (the browser); false when none is named or it could
// not be started. The program runs with the user's own core-dump limit, not this process's.
bool openInProgram(std::string_view uri);

// Starts a program apart from this process (it outlives it), in `folder` unless that is empty,
// with the user's own core-dump limit; false when it could not be started.
bool startProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& folder);

}  // namespace orvane::platform
