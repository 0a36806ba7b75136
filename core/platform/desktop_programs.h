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
// not be started. The program runs with the user's own core-dump limit, not this process's, and in
// the user's environment (user_environment.h).
bool openInProgram(std::string_view uri);

// Starts a program apart from this process (it outlives it), in `folder` unless that is empty,
// with the user's own core-dump limit and environment (user_environment.h; `itself`: this program
// started again, which gets the key it was given back); false when it could not be started.
bool startProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& folder, bool itself = false);

}  // namespace orvane::platform
