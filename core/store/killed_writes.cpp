#include "core/store/killed_writes.h"

#include "core/text/atomic_file.h"

namespace orvane {

void removeKilledWrites(const std::optional<std::filesystem::path>& dataFolder,
                        const std::optional<std::filesystem::path>& settingsFolder) {
  // The settings folder holds the user's own folders below it, which are not ours to sweep.
  if (settingsFolder) text::removeInterruptedWrites(*settingsFolder, false);
  if (dataFolder) text::removeInterruptedWrites(*dataFolder);
}

}  // namespace orvane
