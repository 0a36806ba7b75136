// The symbol table: every symbol name the screens use has a glyph, and every glyph of the table
// is in the bundled font.

#include <QFontDatabase>
#include <QRawFont>
#include <QRegularExpression>
#include <QtTest>

#include "kit/icons.h"
#include "model/sidebar_item.h"

using namespace orvane::app;

// Guards the link from symbol name to glyph to font in three steps: the names have a glyph, the
// glyphs exist in the font, and a symbol really leaves ink on a pixmap. A break in any one would
// otherwise show only as a blank or wrong icon on screen.
class IconsTest : public QObject {
  Q_OBJECT

 private slots:
  void screensUseMappedSymbols_data();
  void screensUseMappedSymbols();
  void everyGlyphIsInTheFont();
  void iconsDraw();
};

void IconsTest::screensUseMappedSymbols_data() {
  QTest::addColumn<QString>("name");
  // The symbols of the sidebar and the shell, and those the screens are written against.
  QStringList names;
  // The sidebar's symbols are read from its own list of items, so an item added there is checked
  // without touching this test.
  for (SidebarItem item : Sidebar::allCases) names.append(Sidebar::icon(item));
  names << "doc.richtext"
        << "exclamationmark.triangle"
        << "lock.shield"
        << "checkmark.shield"
        << "checkmark.shield.fill"
        << "xmark"
        << "magnifyingglass"
        << "sparkles";
  // These names are kept by hand. A symbol that a screen starts to use must be added here, or a
  // missing glyph for it goes unnoticed.
  names << "arrow.clockwise"
        << "arrow.counterclockwise"
        << "arrow.left.arrow.right"
        << "arrow.right"
        << "arrow.triangle.2.circlepath"
        << "arrow.up"
        << "arrow.up.circle.fill"
        << "arrow.up.forward.app"
        << "bubble.left.and.bubble.right"
        << "calendar"
        << "calendar.badge.clock"
        << "calendar.badge.exclamationmark"
        << "calendar.badge.minus"
        << "calendar.badge.plus"
        << "checkmark"
        << "checkmark.circle"
        << "checkmark.circle.fill"
        << "checkmark.seal"
        << "checkmark.seal.fill"
        << "chevron.down"
        << "chevron.left"
        << "chevron.right"
        << "circle"
        << "circle.lefthalf.filled"
        << "circle.righthalf.filled.inverse"
        << "doc"
        << "doc.badge.arrow.up"
        << "doc.on.doc"
        << "doc.text.magnifyingglass"
        << "ellipsis.circle"
        << "envelope"
        << "exclamationmark.circle"
        << "exclamationmark.triangle.fill"
        << "externaldrive"
        << "externaldrive.badge.timemachine"
        << "eye.trianglebadge.exclamationmark"
        << "flag"
        << "folder"
        << "globe"
        << "heart.circle"
        << "heart.fill"
        << "heart.text.square"
        << "info.circle"
        << "key"
        << "line.3.horizontal.decrease.circle"
        << "list.bullet.rectangle"
        << "lock"
        << "lock.doc"
        << "mic.slash"
        << "minus.magnifyingglass"
        << "paperclip"
        << "person.2"
        << "person.2.fill"
        << "photo"
        << "photo.on.rectangle"
        << "pills"
        << "plus"
        << "plus.magnifyingglass"
        << "questionmark.folder"
        << "rectangle.split.2x1"
        << "ruler"
        << "sidebar.left"
        << "sidebar.right"
        << "square.and.arrow.down"
        << "square.and.arrow.up"
        << "square.and.pencil"
        << "square.on.square"
        << "square.split.1x2"
        << "square.stack.3d.down.right"
        << "stop.circle.fill"
        << "stop.fill"
        << "sun.max"
        << "syringe"
        << "tablecells"
        << "tag"
        << "text.magnifyingglass"
        << "text.viewfinder"
        << "tray.full"
        << "waveform"
        << "waveform.circle.fill"
        << "waveform.path.ecg"
        << "xmark.circle.fill"
        << "testtube.2"
        << "bed.double"
        << "bolt.heart"
        << "cross.vial"
        << "mic.fill"
        << "mic.slash.fill"
        << "phone.down.fill"
        << "star.fill"
        << "diamond.fill"
        << "eye.slash"
        << "folder.badge.plus"
        << "package.zip"
        << "doc.text.viewfinder"
        << "chart.bar.doc.horizontal"
        << "arrowshape.turn.up.right"
        << "arrow.turn.down.right"
        << "arrow.up.left.and.arrow.down.right"
        << "arrow.down"
        << "person.text.rectangle"
        << "arrow.left.and.right.righttriangle.left.righttriangle.right";
  // One row per name lets a missing glyph fail under its own symbol, and the remaining names are
  // still checked. The row keeps its own copy of the label, so the temporary from qPrintable may
  // go.
  for (const QString& name : names) QTest::newRow(qPrintable(name)) << name;
}

void IconsTest::screensUseMappedSymbols() {
  QFETCH(QString, name);
  // glyph() gives an empty optional for a name it does not know; the message then says which one.
  QVERIFY2(Icons::glyph(name).has_value(), qPrintable("no glyph for " + name));
}

void IconsTest::everyGlyphIsInTheFont() {
  // QRawFont stands for the one physical font that was resolved, whereas QFont may borrow missing
  // characters from other families and so hide a gap.
  const QRawFont font = QRawFont::fromFont(Icons::font(24));
  QVERIFY(font.isValid());
  // Qt silently substitutes another family when the requested one is not loaded. Without this
  // check the loop below could be testing the wrong font.
  QCOMPARE(font.familyName(), QString("Material Icons"));
  for (const QString& name : Icons::names()) {
    // The optional is dereferenced unchecked, which relies on names() listing only names that have
    // a glyph. The code is a single UTF-16 unit, so a glyph beyond U+FFFF would not fit.
    const char16_t code = *Icons::glyph(name);
    QVERIFY2(font.supportsCharacter(QChar(code)), qPrintable(name));
  }
  // An unknown name must give nothing. If glyph() answered with a fallback, the test of the
  // screens' names could not fail.
  QVERIFY(!Icons::glyph("no.such.symbol"));
}

void IconsTest::iconsDraw() {
  const QImage image = Icons::symbol("square.grid.2x2", Qt::black).pixmap(32, 32).toImage();
  int inked = 0;
  for (int y = 0; y < image.height(); ++y) {
    // The comparison adds 1 for a pixel that is more than about half opaque. Only alpha is read,
    // so the colour of the icon plays no part.
    for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 128;
  }
  // The threshold is deliberately low against the 1,024 pixels of a 32 by 32 image: it tells a
  // drawn glyph from an empty pixmap without depending on exact rasterising.
  QVERIFY(inked > 50);
  // A button laid out with no room yet asks for a pixmap of no size: nothing to draw, and no
  // painter started on it.
  QTest::failOnWarning(QRegularExpression(QStringLiteral("QPainter")));
  // The warning trap set just above stays armed until this function ends, so a painter begun on a
  // null pixmap fails the test even if the result is null. One zero side, as in 0 by 16, is enough
  // to make a size empty.
  QVERIFY(Icons::symbol("square.grid.2x2", Qt::black).pixmap(QSize(0, 0)).isNull());
  QVERIFY(Icons::symbol("square.grid.2x2", Qt::black).pixmap(QSize(0, 16)).isNull());
}

// Fonts and pixmaps need a GUI application object, so the guiless main would not do here.
QTEST_MAIN(IconsTest)
#include "icons_test.moc"
