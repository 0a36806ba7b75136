#pragma once

// Colours that a widget takes once, into a style sheet, a pixmap or a palette of its own, do not
// follow a later switch of the appearance by themselves. Such a widget asks to be told: its
// styling runs now and again after every switch, with the new palette in place.

#include <functional>

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>

class QWidget;

namespace orvane::app::LivePalette {

class Notifier final : public QObject {
  Q_OBJECT

 signals:
  // The appearance switched; the application's palette is the new one.
  void switched();
};

Notifier& notifier();

// Runs `style` now and after every switch, for as long as `owner` lives.
void follow(QObject* owner, std::function<void()> style);
// As above, and a later call for `owner` with the same `key` takes the place of this one: a widget
// restyled again and again (a row that is selected, a state that changes) follows one styling.
void follow(QObject* owner, const QString& key, std::function<void()> style);

// Gives `widget` its own colour for `role`, made from the application's palette now and again after
// every switch; the other roles keep following the widget's parent. A later call for the same role
// takes the place of this one.
void setRole(QWidget* widget, QPalette::ColorRole role, std::function<QColor(const QPalette&)> colour);

// A colour that callers took from the palette of the moment (a role, the accent, the secondary
// text colour, the signal colours), as a way to take it from whatever palette is current; a colour
// of none of them stays as it is.
std::function<QColor()> taken(const QColor& colour);

}  // namespace orvane::app::LivePalette
