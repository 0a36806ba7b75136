#pragma once

#include <string>
#include <string_view>

namespace orvane::text {

// Keeps a key this process sends to a server, so that error texts coming back from the server
// (or a proxy that echoes the request) never carry it onward into records, the database or the
// screen. Keys shorter than 8 bytes are not kept: replacing them would mangle ordinary words.
void rememberSecret(std::string_view secret);

// The text with every remembered key and every "sk-" token (the form API keys take) replaced by
// "[redacted]".
std::string withoutSecrets(std::string_view text);

}  // namespace orvane::text
