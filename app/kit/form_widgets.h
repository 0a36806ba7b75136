#pragma once

// Small form views that sheets share: plain-text labels in the sheets' text styles, password
// fields, the accent button, the rounded summary box, a labelled icon row and a two-segment picker.

#include <functional>

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QPushButton>
#include <QStringList>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace orvane::app::FormWidgets {

enum class Style { plain, secondary, caption, headline };

// A wrapping plain-text label.
QLabel* text(const QString& text, QWidget* parent, Style style);
// The same in the plain style.
QLabel* wrappedLabel(const QString& text, QWidget* parent);
void setColour(QWidget* label, const QColor& colour);
// A masked field that offers no way to copy its text.
QLineEdit* secureField(const QString& placeholder, QWidget* parent);
// The filled, accent-coloured button of a pane.
QPushButton* primaryButton(const QString& title, const QString& symbol, QWidget* parent);
// A borderless button in the link colour; "&" in the text is shown as written.
QPushButton* linkButton(const QString& text, QWidget* parent, double scale = 1.0);
// A font scaled from a base, with a weight.
QFont scaled(const QFont& base, double factor, QFont::Weight weight = QFont::Normal);
// The caption and callout text sizes of painted rows.
QFont captionFont(const QFont& base);
QFont calloutFont(const QFont& base);
// The colour of secondary text on a widget, from its palette of the moment.
QColor secondaryColour(const QWidget* widget);
// A symbol drawn at a size in a colour, as a fixed-size label.
QLabel* symbol(const QString& name, const QColor& colour, int size, QWidget* parent);
// A thin horizontal rule between a sheet's header and its body.
QFrame* divider(QWidget* parent);
// Opens a folder panel window-modal over `parent`; `chosen` gets the folder picked.
void chooseFolder(QWidget* parent, const QString& title, const QString& objectName,
                  std::function<void(const QString&)> chosen);
// A rounded box on the secondary background.
QFrame* box(QWidget* parent);
// A symbol in a colour before a label, aligned with its first line.
QBoxLayout* labelled(const QString& symbol, const QColor& colour, QLabel* label, QWidget* parent);

}  // namespace orvane::app::FormWidgets

namespace orvane::app {

// Segments side by side, one of them checked.
class SegmentedControl : public QFrame {
  Q_OBJECT

 public:
  SegmentedControl(const QStringList& titles, QWidget* parent = nullptr);
  QPushButton* button(int index) const { return buttons_.at(index); }

 private:
  QList<QPushButton*> buttons_;
};

// A radio button whose text wraps onto as many lines as it needs; clicking the text chooses it.
class WrappedRadio : public QWidget {
  Q_OBJECT

 public:
  WrappedRadio(const QString& text, QWidget* parent = nullptr);
  QRadioButton* button() const { return button_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QRadioButton* button_;
  QLabel* label_;
};

}  // namespace orvane::app
