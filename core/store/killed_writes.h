#pragma once

// What a write killed half way left in the program's own folders: its temporary file beside the
// file it replaces, holding the new text. The next start removes them.

#include <filesystem>
#include <optional>

namespace orvane {

// Removes the temporary files of killed writes in the data folder and everything below it, and in
// the settings folder itself: only names of the writers' own pattern, and only what no running
// write holds. Links are never followed; failures are ignored. For the start of the application.
void removeKilledWrites(const std::optional<std::filesystem::path>& dataFolder,
                        const std::optional<std::filesystem::path>& settingsFolder = std::nullopt);

}  // namespace orvane
