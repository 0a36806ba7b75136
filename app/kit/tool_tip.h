#pragma once

// Tooltips as written. Qt shows a tooltip as rich text whenever it looks like markup and as plain
// text otherwise, so an escaped text without a tag shows its "&amp;" and "&quot;", while an
// unescaped one holding "<b>" turns bold. Every tooltip with text from documents, servers, the
// user or a "&" goes through here.

#include <QString>

namespace orvane::app {

// The text escaped inside one element that keeps its line breaks: Qt shows exactly `text`. An empty
// text stays empty (no tooltip).
QString plainToolTip(const QString& text);

}  // namespace orvane::app
