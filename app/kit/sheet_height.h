#pragma once

class QWidget;

namespace orvane::app {

// Makes a sheet exactly as tall as its content at its width, once its layout has taken the latest
// texts. Wrapped labels and flow layouts need the height for the width, which a plain size hint
// misses: a sheet sized by the hint squeezes its rows over one another. A sheet on screen keeps its
// centre.
void fitHeightToContent(QWidget* sheet);

}  // namespace orvane::app
