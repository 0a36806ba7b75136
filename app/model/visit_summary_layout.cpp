/*
 * Measures and paints the summary page with one set of layout functions, so a measured height
 * holds for the painted page. Each block function takes a Canvas and a position, paints only when
 * the Canvas has a painter, and returns the height it used, which its caller adds up to place the
 * next block. bestFit runs this without a painter for each level of detail until one fits, then
 * shrinks the last level; paint repeats the layout at the chosen scale. All text passes through
 * drawable before it is measured or drawn, and the fonts share one 72 dpi reference device.
 */
#include "model/visit_summary_layout.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <mutex>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QRegularExpression>
#include <QTextLayout>

namespace orvane::app::VisitSummaryLayout {

using VisitSummaryPage::Content;
using VisitSummaryPage::Note;
using VisitSummaryPage::Row;
using VisitSummaryPage::Section;

namespace {

// Lengths here are layout units, equal to points at scale 1; a smaller scale shrinks them together
// with the text.
constexpr double columnGap = 18;
constexpr double sectionSpacing = 3.5;
constexpr double columnRowSpacing = 3;
constexpr double titleNoteGap = 6;
constexpr double partGap = 4;
constexpr double dateColumn = 58;
constexpr double refColumn = 18;
constexpr double footerSpacing = 3;

// Every text is laid out against this device, so measuring and painting agree on any painter.
const QPaintDevice* reference() {
  static const QImage device = [] {
    QImage image(1, 1, QImage::Format_ARGB32);
    image.setDotsPerMeterX(2835);  // 72 dpi: one unit is one point
    image.setDotsPerMeterY(2835);
    return image;
  }();
  return &device;
}

QFont pageFont(double size, QFont::Weight weight = QFont::Normal) {
  QFont font(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
  font.setPointSizeF(size);
  font.setWeight(weight);
  // Hinting would make the measured widths depend on the device.
  font.setHintingPreference(QFont::PreferNoHinting);
  // Any letter spacing turns ligatures off, so that the PDF's text reads "fl" and "fi" as two
  // letters for searching and copying; a hundredth of a percent more is too little to change
  // any width.
  font.setLetterSpacing(QFont::PercentageSpacing, 100.02);
  // Binding the font to the reference device resolves its point size at 72 dpi, whatever the
  // resolution of the painter's device.
  return QFont(font, reference());
}

const QColor black(0, 0, 0);
const QColor secondary(0, 0, 0, 150);

struct Span {
  QString text;
  QFont font;
  QColor colour = black;
};

// Null painter: measure only. Lines that end below `limit` are not painted: on a page they would be
// cut off, and a cut-off line must not leave its text in a PDF either.
struct Canvas {
  QPainter* painter = nullptr;
  double limit = std::numeric_limits<double>::infinity();
};

double ascentOf(const QFont& font) {
  return QFontMetricsF(font, reference()).ascent();
}

double widthOf(const QString& text, const QFont& font) {
  // Measures the cleaned text because paragraph draws the cleaned text; the raw string could have
  // another width.
  return QFontMetricsF(font, reference()).horizontalAdvance(drawable(text));
}

// Lays the spans out as one paragraph `width` wide at (x, y), wrapping long words anywhere
// (or on one line, elided, when `wrap` is off); paints it when painting. Returns its height.
double paragraph(Canvas& canvas, const std::vector<Span>& spans, double x, double y, double width,
                 bool wrap = true) {
  QString text;
  QList<QTextLayout::FormatRange> formats;
  for (const Span& span : spans) {
    QTextLayout::FormatRange range;
    // Offsets count the cleaned and elided text, not the input: a surrogate pair no font can show
    // shrinks from two units to one.
    range.start = static_cast<int>(text.size());
    QString piece = drawable(span.text);
    if (!wrap) piece = QFontMetricsF(span.font, reference()).elidedText(piece, Qt::ElideRight, width);
    text += piece;
    range.length = static_cast<int>(piece.size());
    range.format.setFont(span.font);
    range.format.setForeground(span.colour);
    formats << range;
  }
  // Leaves before spans.front() is read, so an empty span list is fine too and takes no height.
  if (text.isEmpty()) return 0;
  QTextLayout layout(text, spans.front().font, reference());
  layout.setFormats(formats);
  QTextOption option;
  option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  double height = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // Callers subtract columns and gaps from the width, so it can reach zero or less; one unit is
    // the least a line gets.
    line.setLineWidth(std::max(1.0, width));
    line.setPosition(QPointF(0, height));
    height += line.height();
  }
  layout.endLayout();
  if (canvas.painter) {
    canvas.painter->setPen(black);
    for (int i = 0; i < layout.lineCount(); ++i) {
      const QTextLine line = layout.lineAt(i);
      if (y + line.y() + line.height() <= canvas.limit) line.draw(canvas.painter, QPointF(x, y));
    }
  }
  return height;
}

double line(Canvas& canvas, const QString& text, const QFont& font, const QColor& colour, double x, double y,
            double width) {
  return paragraph(canvas, {{text, font, colour}}, x, y, width, false);
}

void rule(Canvas& canvas, double x, double y, double width, double height, double opacity) {
  if (canvas.painter)
    canvas.painter->fillRect(QRectF(x, y, width, height), QColor(0, 0, 0, qRound(opacity * 255)));
}

// A dated row has its date in a fixed left column; any other has a small date at the right, before
// the reference. For a width of 300 the text gets 300 - 18 - 4 - 2 - 4 = 272, less 62 when dated,
// or less the date's own width plus 4 otherwise.
double row(Canvas& canvas, const Row& r, double x, double y, double width) {
  const QFont bold = pageFont(8.5, QFont::DemiBold);
  const QFont regular = pageFont(8.5);
  const QFont small = pageFont(7.5);
  const QFont refFont = pageFont(7);
  // Each piece is lowered by the difference between this ascent and its own, so that the different
  // sizes stand on one baseline.
  const double baseline = std::max(ascentOf(bold), ascentOf(regular));
  double textX = x;
  double textWidth = width - refColumn - partGap - 2 - partGap;
  double height = 0;
  if (r.dated) {
    height = line(canvas, r.date, regular, black, x, y + baseline - ascentOf(regular), dateColumn);
    textX += dateColumn + partGap;
    textWidth -= dateColumn + partGap;
  } else {
    const double dateWidth = widthOf(r.date, small);
    textWidth -= dateWidth + partGap;
    // The extra unit of width keeps rounding from eliding a text that fits exactly.
    height = line(canvas, r.date, small, secondary, x + width - refColumn - partGap - dateWidth,
                  y + baseline - ascentOf(small), dateWidth + 1);
  }
  std::vector<Span> spans;
  if (!r.bold.isEmpty()) spans.push_back({r.bold, bold, black});
  if (!r.bold.isEmpty() && !r.rest.isEmpty()) spans.push_back({QStringLiteral("  "), regular, black});
  if (!r.rest.isEmpty()) spans.push_back({r.rest, regular, black});
  if (!spans.empty()) height = std::max(height, paragraph(canvas, spans, textX, y, textWidth));
  if (!r.ref.isEmpty()) {
    const double refWidth = widthOf(r.ref, refFont);
    height = std::max(height, line(canvas, r.ref, refFont, secondary, x + width - refWidth,
                                   y + baseline - ascentOf(refFont), refWidth + 1));
  }
  if (!r.below.isEmpty()) {
    // Starts one unit under the tallest piece above and runs the full row width, under the date
    // and reference columns as well.
    height += 1 + paragraph(canvas, {{r.below, pageFont(8), secondary}}, x, y + height + 1, width);
  }
  return height;
}

// Spacing goes between rows only: three rows of 10 with spacing 3 give 36, and no rows give 0.
double stack(Canvas& canvas, const std::vector<Row>& rows, double x, double y, double width, double spacing) {
  double height = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) height += spacing;
    height += row(canvas, rows[i], x, y + height, width);
  }
  return height;
}

double section(Canvas& canvas, const Section& s, double x, double y, double width) {
  QFont titleFont = pageFont(9, QFont::Bold);
  titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  const QFont noteFont = pageFont(7.5);
  const QString title = s.title.toUpper();
  const double titleWidth = widthOf(title, titleFont) + 1;
  const double baseline = std::max(ascentOf(titleFont), ascentOf(noteFont));
  double height = line(canvas, title, titleFont, black, x, y + baseline - ascentOf(titleFont), titleWidth);
  const double noteX = x + titleWidth + titleNoteGap;
  // The note gets what the title leaves of the line and is elided there rather than wrapped.
  height = std::max(height, line(canvas, s.note, noteFont, secondary, noteX,
                                 y + baseline - ascentOf(noteFont), x + width - noteX));
  // The block is painted while the argument is evaluated, with the old height, and only then does
  // height grow. The top passed to each block must therefore include the same sectionSpacing that
  // is added here.
  const auto item = [&](double itemHeight) { height += sectionSpacing + itemHeight; };
  if (!s.hasRows() && !s.empty.isEmpty()) {
    item(paragraph(canvas, {{s.empty, pageFont(8.5), secondary}}, x, y + height + sectionSpacing, width));
  }
  if (!s.rows.empty()) item(stack(canvas, s.rows, x, y + height + sectionSpacing, width, sectionSpacing));
  if (!s.left.empty() || !s.right.empty()) {
    // For a width of 518 each column is 250 wide and the right one starts 268 in; the taller
    // column sets the height.
    const double column = (width - columnGap) / 2;
    const double top = y + height + sectionSpacing;
    item(std::max(stack(canvas, s.left, x, top, column, columnRowSpacing),
                  stack(canvas, s.right, x + column + columnGap, top, column, columnRowSpacing)));
  }
  if (!s.after.empty()) item(stack(canvas, s.after, x, y + height + sectionSpacing, width, sectionSpacing));
  for (const Note& note : s.notes) {
    const double top = y + height + sectionSpacing + note.above;
    item(note.above + paragraph(canvas, {{note.text, pageFont(note.size), secondary}}, x, top, width));
  }
  return height;
}

double header(Canvas& canvas, const Content& page, double x, double y, double width) {
  const QFont title = pageFont(20, QFont::Bold);
  const QFont small = pageFont(9);
  const double preparedWidth = widthOf(page.prepared, small) + 1;
  double height = line(canvas, QStringLiteral("Health summary"), title, black, x, y, width - preparedWidth);
  height += 2;
  const double profileTop = y + height;
  // Twelve units narrower than the title's line, so the wrapped profile keeps clear of the date at
  // its right.
  height += paragraph(canvas, {{page.profile, small, secondary}}, x, profileTop, width - preparedWidth - 12);
  // The date sits on the baseline of the header's last text line.
  const double lineHeight = QFontMetricsF(small, reference()).height();
  line(canvas, page.prepared, small, secondary, x + width - preparedWidth, y + height - lineHeight,
       preparedWidth);
  return height;
}

// Its height must not depend on y, since layoutPage measures it at 0 before it paints it at its
// final place.
double footer(Canvas& canvas, const Content& page, double x, double y, double width) {
  rule(canvas, x, y, width, 0.5, 0.25);
  double height = 0.5 + footerSpacing;
  height +=
      line(canvas, QStringLiteral("Sources"), pageFont(8, QFont::DemiBold), black, x, y + height, width);
  if (!page.sources.isEmpty()) {
    height += footerSpacing;
    height += paragraph(canvas, {{page.sources.join(QStringLiteral("    ")), pageFont(7), secondary}}, x,
                        y + height, width);
  }
  height += footerSpacing;
  height +=
      paragraph(canvas, {{VisitSummaryPage::disclaimer(), pageFont(7), secondary}}, x, y + height, width);
  return height;
}

// Lays the whole page out `width` points wide; with a box height the footer sits on the bottom
// margin (or right after the content when that runs past it). Returns the page's height.
double layoutPage(Canvas& canvas, const Content& page, double width, std::optional<double> boxHeight) {
  const double x = marginX;
  const double w = width - 2 * marginX;
  const double spacing = page.level.spacing;
  double y = marginY;
  y += header(canvas, page, x, y, w) + spacing;
  rule(canvas, x, y, w, 1, 0.7);
  y += 1 + spacing;
  const double column = (w - columnGap) / 2;
  // Medications and visits stand side by side, and what follows starts below the taller of the
  // two.
  y += std::max(section(canvas, page.medications, x, y, column),
                section(canvas, page.visits, x + column + columnGap, y, column)) +
       spacing;
  for (const QString* text : {&page.stopped, &page.supplies}) {
    // An empty text adds neither height nor spacing, so it leaves no gap.
    if (!text->isEmpty()) y += paragraph(canvas, {{*text, pageFont(8), secondary}}, x, y, w) + spacing;
  }
  for (const Section* s : {&page.planned, &page.conditions, &page.results, &page.imaging}) {
    y += section(canvas, *s, x, y, w) + spacing;
  }
  // The flexible gap between the content and the footer is a block of its own.
  y += spacing;
  if (boxHeight) {
    Canvas measure;
    const double footerHeight = footer(measure, page, x, 0, w);
    // Were the margin 30 and the footer 60, a box of 842 would put the footer at 752. Content that
    // already reaches further pushes it down instead of being overlapped.
    y = std::max(y, *boxHeight - marginY - footerHeight);
  }
  y += footer(canvas, page, x, y, w);
  return y + marginY;
}

// Answers are kept per code point, and the fonts are loaded once, when a character is first looked
// up here. The lock covers the lookup as well as the filling, as all three statics are shared.
bool anyFontHas(char32_t codePoint) {
  static std::mutex mutex;
  static QHash<char32_t, bool> known;
  static std::vector<QRawFont> fonts;
  std::lock_guard lock(mutex);
  if (auto it = known.constFind(codePoint); it != known.constEnd()) return *it;
  if (fonts.empty()) {
    for (const QString& family : QFontDatabase::families()) {
      QRawFont raw = QRawFont::fromFont(QFont(family));
      if (raw.isValid()) fonts.push_back(raw);
    }
  }
  const bool found = std::any_of(fonts.begin(), fonts.end(),
                                 [&](const QRawFont& font) { return font.supportsCharacter(codePoint); });
  known.insert(codePoint, found);
  return found;
}

}  // namespace

// Gives the text as the page can show it: control characters, line breaks and tabs included,
// become blanks, and what cannot be shown becomes U+FFFD, so a loss stays visible. The result can
// be shorter than the input.
QString drawable(const QString& text) {
  static const QFontMetricsF base(pageFont(9), reference());
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    } else if (QChar::isSurrogate(c)) {
      // Half a surrogate pair is no character, so it is replaced alone and the next unit is read
      // normally.
      c = 0xFFFD;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      out += QLatin1Char(' ');
    } else if (QChar::isNonCharacter(c) || QChar::category(c) == QChar::Other_NotAssigned ||
               QChar::category(c) == QChar::Other_PrivateUse || (!base.inFontUcs4(c) && !anyFontHas(c))) {
      out += QChar(0xFFFD);
    } else {
      out += QString::fromUcs4(&c, 1);
    }
  }
  return out;
}

QSizeF pageSize(std::optional<QSizeF> paper, QSizeF fallback) {
  // Takes only upright paper wider than 100: 612 x 792 is used, while 842 x 595, a square or a
  // narrow roll gives the fallback.
  if (paper && paper->width() > 100 && paper->width() < paper->height()) return *paper;
  return fallback;
}

double naturalHeight(const Content& content, double width) {
  Canvas measure;
  return layoutPage(measure, content, width, std::nullopt);
}

void paint(QPainter& painter, const Content& content, QSizeF page, double scale) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QRectF bounds(QPointF(0, 0), page);
  painter.fillRect(bounds, Qt::white);
  painter.setClipRect(bounds);
  painter.scale(scale, scale);
  // Dividing by the scale gives the layout more room: at 0.85 a page 595 wide is laid out 700 wide
  // and then shrunk to fit. The limit is in the same unscaled units.
  Canvas canvas{&painter, page.height() / scale};
  layoutPage(canvas, content, page.width() / scale, page.height() / scale);
  painter.restore();
}

std::optional<int> forcedLevel(const QString& text) {
  // Stricter than toInt, which would let blanks around the number pass. "+2" is accepted if that
  // level exists; "-1" matches here but fails the range check, and a number too large for int
  // fails in toInt.
  static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
  if (!whole.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const int level = text.toInt(&ok);
  if (!ok || level < 0 || level > VisitSummaryPage::lastLevel) return std::nullopt;
  return level;
}

VisitSummaryPage::Fit bestFit(const VisitSummary& summary, QSizeF page, const FitOptions& options,
                              VisitSummaryPage::Instant now) {
  const double H = page.height();
  const auto heightAt = [&](int level, double scale) {
    // A smaller scale widens the layout, so lines wrap less and the height has to be measured anew
    // for each scale.
    return naturalHeight(VisitSummaryPage::content(summary, level, now), page.width() / scale);
  };
  const auto scaleSearch = [&](int level, double scale) {
    double h = heightAt(level, scale);
    // The height is in layout units, so it is scaled before the comparison: 815 at 0.97 takes
    // 790.55 and fits 800. The search gives up after the first step to 0.5 or below, about 0.49,
    // so the returned scale does not prove a fit.
    while (scale > 0.5 && H < scale * h) {
      scale -= 0.03;
      h = heightAt(level, scale);
    }
    return scale;
  };
  if (options.forcedLevel) return {*options.forcedLevel, scaleSearch(*options.forcedLevel, 1.0)};
  QStringList noted;
  for (int level = 0; level <= VisitSummaryPage::lastLevel; ++level) {
    const double h = heightAt(level, 1.0);
    noted << QStringLiteral("%1:%2").arg(level).arg(static_cast<long long>(h));
    // Tracing suppresses this return, so that the heights of all levels are noted; the result is
    // then the last level, scaled.
    if (h <= H && !options.traceHeights) return {level, 1.0};
  }
  // Starts one step below 1, as the loop has already measured the last level at full size.
  const double scale = scaleSearch(VisitSummaryPage::lastLevel, 0.97);
  noted << QStringLiteral("scaled:") + QString::number(scale);
  if (options.traceHeights) {
    const QString trace = QStringLiteral("page ") + QString::number(H, 'f', 1) + QStringLiteral(": ") +
                          noted.join(QLatin1Char(' '));
    if (options.trace) {
      options.trace(trace);
    } else {
      std::fprintf(stderr, "%s\n", trace.toUtf8().constData());
    }
  }
  return {VisitSummaryPage::lastLevel, scale};
}

}  // namespace orvane::app::VisitSummaryLayout
