#pragma once

#include <string_view>

namespace orvane::platform {

// Whether the desktop has a program registered for a media type ("application/pdf",
// "text/calendar", "inode/directory"), default or merely able to open it, from the freedesktop
// application entries the file openers read too.
bool hasProgramFor(std::string_view mimeType);

// Opens a file or folder (a file:// URI) in the program those entries name for its type, or a web
// address in the program named for its scheme (the browser); false when none is named or it could
// not be started. The program runs with the user's own core-dump limit, not this process's.
bool openInProgram(std::string_view uri);

}  // namespace orvane::platform
