/*
 * Escapes the text and wraps it in a paragraph tag that Qt recognises as markup.
 */
#include "kit/tool_tip.h"

namespace orvane::app {

QString plainToolTip(const QString& text) {
  if (text.isEmpty()) return text;
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace orvane::app
