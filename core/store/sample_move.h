#pragma once

// Earlier versions kept the working copy of the sample library among the settings; it is data. The
// move to the data folder runs at start and may be ended at any moment (a killed start), so every
// step leaves a state the next start carries on from: the new copy is complete before it takes its
// name, the saved records folder names it before the old copy is touched, and the old copy is set
// aside whole before it is removed.

#include <filesystem>
#include <functional>
#include <string_view>

namespace orvane {

struct SampleMoveSteps {
  // Copy as across file systems even where a rename would do.
  bool acrossFileSystems = false;
  // Called after each step ("copied", "placed", "saved", "set aside"); a test throws there to stand
  // for a start that was ended.
  std::function<void(std::string_view step)> reached;
};

// Moves supportDir/"Sample Library" to newSample, or carries on with a move that was ended; the
// saved records folder (supportDir/library-folder.txt) follows when it named the old copy. A copy
// already at newSample that no move of ours made is left alone, and so is the old one then.
void moveSampleOutOfSettings(const std::filesystem::path& supportDir, const std::filesystem::path& newSample,
                             const SampleMoveSteps& steps = {});

}  // namespace orvane
