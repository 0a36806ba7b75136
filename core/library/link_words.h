#pragma once

// How a link that is not followed is named, in the same words wherever one is: the scan's lines,
// and the backup's, verify's and restore's.

#include <string>
#include <string_view>

namespace orvane::LinkWords {

// Where a link that is not followed ends: outside the folder, or in a loop of links (one that
// leads to itself, or into links that lead back to each other), which ends nowhere.
enum class End { outside, loop };

// The verb and where the link leads: "leads outside the records folder", "lead into a loop of
// links" (`many`); `folder` names the folder an outside link leaves.
std::string leads(End end, bool many = false, std::string_view folder = "the records folder");

}  // namespace orvane::LinkWords
