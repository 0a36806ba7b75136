#pragma once

#include <map>
#include <string>

#include "core/store/library_paths.h"
#include "tests/support/temp_folder.h"

namespace orvane::fixtures {

// An Environment for path and settings code that never reaches the real home: home is
// temp/home, the current directory the temp folder, and variables come from `variables`, read
// at each lookup so a test may change them later (the map must outlive the environment).
Environment isolatedEnvironment(const TempFolder& temp, const std::map<std::string, std::string>& variables);

}  // namespace orvane::fixtures
