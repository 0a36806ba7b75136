// The two appearances: the contrast measure, primary buttons whose text reads at 4.5:1 or better
// in both, a text field with a visible edge on the dark window, and menu arrows level with the text.

#include <algorithm>
#include <cmath>

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include "kit/contrast.h"
#include "kit/form_widgets.h"
#include "kit/palette.h"

using namespace orvane::app;

Q_DECLARE_METATYPE(orvane::app::Appearance)

namespace {

// The colour most unlike `against` among the pixels of a rectangle of the picture.
QColor farthest(const QImage& image, const QRect& area, const QColor& against) {
  QColor best = against;
  double most = 1;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      const double ratio = Palettes::contrast(pixel, against);
      if (ratio > most) {
        most = ratio;
        best = pixel;
      }
    }
  }
  return best;
}

}  // namespace

class PaletteTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { Palettes::apply(Appearance::light); }
  void contrast_data();
  void contrast();
  void primaryButtonReads_data();
  void primaryButtonReads();
  void darkFieldHasAnEdge();
  void menuArrowSitsLevelWithTheText();
};

void PaletteTest::contrast_data() {
  QTest::addColumn<QColor>("a");
  QTest::addColumn<QColor>("b");
  QTest::addColumn<double>("ratio");
  QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
  QTest::newRow("either order") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
  QTest::newRow("same colour") << QColor(0x33, 0x66, 0x99) << QColor(0x33, 0x66, 0x99) << 1.0;
  QTest::newRow("mid grey on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
}

void PaletteTest::contrast() {
  QFETCH(QColor, a);
  QFETCH(QColor, b);
  QFETCH(double, ratio);
  QVERIFY2(std::abs(Palettes::contrast(a, b) - ratio) < 0.01,
           qPrintable(QString::number(Palettes::contrast(a, b))));
}

void PaletteTest::primaryButtonReads_data() {
  QTest::addColumn<Appearance>("appearance");
  QTest::newRow("light") << Appearance::light;
  QTest::newRow("dark") << Appearance::dark;
}

void PaletteTest::primaryButtonReads() {
  QFETCH(Appearance, appearance);
  Palettes::apply(appearance);
  const QPalette palette = Palettes::make(appearance);
  QVERIFY(Palettes::contrast(Palettes::accentFill(palette), palette.color(QPalette::HighlightedText)) >= 4.5);
  // What is painted: the fill at the button's middle left, where no text is.
  QWidget host;
  auto* layout = new QVBoxLayout(&host);
  QPushButton* button = FormWidgets::primaryButton(QStringLiteral("Process 3 pending"), {}, &host);
  layout->addWidget(button);
  host.show();
  QVERIFY(QTest::qWaitForWindowExposed(&host));
  const QImage picture = button->grab().toImage();
  const QColor fill = picture.pixelColor(6, picture.height() / 2);
  const QColor text = palette.color(QPalette::HighlightedText);
  QVERIFY2(Palettes::contrast(fill, text) >= 4.5, qPrintable(fill.name()));
}

void PaletteTest::darkFieldHasAnEdge() {
  Palettes::apply(Appearance::dark);
  QWidget host;
  host.setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(&host);
  layout->setContentsMargins(12, 12, 12, 12);
  auto* field = new QLineEdit(&host);
  field->setPlaceholderText(QStringLiteral("Filter"));
  layout->addWidget(field);
  host.resize(300, 60);
  host.show();
  QVERIFY(QTest::qWaitForWindowExposed(&host));
  const QImage picture = host.grab().toImage();
  const QColor window = host.palette().color(QPalette::Window);
  // The field's left edge, away from its text.
  const QRect edge(field->x() - 1, field->y() + field->height() / 2 - 2, 3, 4);
  const QColor outline = farthest(picture, edge, window);
  QVERIFY2(Palettes::contrast(outline, window) >= 2.5, qPrintable(outline.name()));
}

// The arrow of a button that opens its menu on a click stands at the middle of the button, level
// with its text, not in the bottom corner below the baseline.
void PaletteTest::menuArrowSitsLevelWithTheText() {
  QWidget host;
  host.setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(&host);
  layout->setContentsMargins(12, 12, 12, 12);
  auto* button = new QToolButton(&host);
  button->setAutoRaise(true);
  button->setPopupMode(QToolButton::InstantPopup);
  button->setMenu(new QMenu(button));
  button->setFixedSize(90, 30);
  layout->addWidget(button);
  host.show();
  QVERIFY(QTest::qWaitForWindowExposed(&host));
  // Without text or icon the arrow is the only thing drawn.
  const QImage picture = button->grab().toImage();
  const QColor window = host.palette().color(QPalette::Window);
  int top = picture.height(), bottom = -1;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      if (Palettes::contrast(picture.pixelColor(x, y), window) < 1.5) continue;
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  QVERIFY(bottom >= top);
  const double middle = (top + bottom) / 2.0;
  QVERIFY2(std::abs(middle - picture.height() / 2.0) <= 2.0,
           qPrintable(QString("%1-%2").arg(top).arg(bottom)));
}

QTEST_MAIN(PaletteTest)
#include "palette_test.moc"
