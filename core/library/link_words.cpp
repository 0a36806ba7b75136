/*
 * Words where an unfollowed link leads; a loop ends nowhere, so `folder` is used only for outside.
 */
#include "core/library/link_words.h"

namespace orvane::LinkWords {

std::string leads(End end, bool many, std::string_view folder) {
  std::string text = many ? "lead " : "leads ";
  if (end == End::loop) return text + "into a loop of links";
  return text.append("outside ").append(folder);
}

}  // namespace orvane::LinkWords
