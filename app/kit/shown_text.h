#pragma once

// The one form in which the window shows a line of text that came from outside the program: a
// file name, a title, summary or tag from a document's reading, a sender or subject, a sentence
// naming files. Each character that would act rather than show is named between "‹" and "›",
// which every desktop font draws: the C0 controls by their abbreviations ("‹LF›", "‹ESC›"),
// DEL as "‹DEL›", and by its code point ("‹U+0080›", "‹U+202E›") each C1 control, each
// direction mark, embedding, override or isolate, the line and paragraph separators, and the
// private characters U+F780..U+F7FF that stand for undecodable bytes elsewhere. So no text can
// break its line, reorder what follows it, or pass for another name or type. For showing only:
// the stored text is never changed.

#include <QString>

namespace orvane::app {

QString shownText(const QString& text);

}  // namespace orvane::app
