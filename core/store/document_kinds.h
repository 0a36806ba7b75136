#pragma once

// Which files of a records folder are documents, by their extension: the scan of the library
// reads them, and the mail import names attachments so that the scan finds them.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::DocumentKinds {

// Lower-case extension (without its full stop) to the kind of document: "pdf", "image", "text",
// "csv", "office" or "unsupported".
const std::map<std::string, std::string, std::less<>>& byExtension();

// The kind of a file by the extension of its name, or nothing for a name without a known one.
std::optional<std::string> of(std::string_view fileName);

}  // namespace orvane::DocumentKinds
