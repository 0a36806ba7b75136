/*
 * Runs styling callbacks again whenever the one process-wide notifier emits its signal, so that
 * colours copied out of a palette are taken afresh. A keyed styling hangs on a small named child
 * of its owner, which is the connection's context and can be dropped to replace that styling; the
 * per-role colours build on this with one key per role. Separately, a plain colour can be traced
 * back to the recipe that yields it now and re-evaluated later.
 */
#include "kit/live_palette.h"

#include <vector>

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include "kit/chart_palette.h"
#include "kit/palette.h"

namespace orvane::app::LivePalette {

namespace {

using Recipe = QColor (*)(const QPalette&);

QColor role(const QPalette& palette, QPalette::ColorRole r) {
  return palette.color(QPalette::Active, r);
}

// Where the application's colours come from, in the order a shared value is told apart.
const std::vector<Recipe>& recipes() {
  static const std::vector<Recipe> list = {
      [](const QPalette& p) { return role(p, QPalette::WindowText); },
      [](const QPalette& p) { return role(p, QPalette::Text); },
      [](const QPalette& p) { return role(p, QPalette::PlaceholderText); },
      [](const QPalette& p) { return accentColor(p); },
      [](const QPalette& p) { return secondaryColor(p); },
      [](const QPalette& p) { return role(p, QPalette::Highlight); },
      [](const QPalette& p) { return role(p, QPalette::Link); },
      [](const QPalette& p) { return role(p, QPalette::HighlightedText); },
      [](const QPalette& p) { return role(p, QPalette::ButtonText); },
      [](const QPalette&) { return Palettes::orange(); },
      [](const QPalette&) { return Palettes::green(); },
      [](const QPalette&) { return Palettes::red(); },
  };
  return list;
}

}  // namespace

Notifier& notifier() {
  static Notifier instance;
  return instance;
}

void follow(QObject* owner, std::function<void()> style) {
  style();
  QObject::connect(&notifier(), &Notifier::switched, owner, std::move(style));
}

void follow(QObject* owner, const QString& key, std::function<void()> style) {
  const QString name = QStringLiteral("livePalette/") + key;
  for (QObject* held : owner->findChildren<QObject*>(name, Qt::FindDirectChildrenOnly)) {
    // The styling may be running right now (a switch that restyles): it ends before the holder goes.
    QObject::disconnect(&notifier(), nullptr, held, nullptr);
    // The holder stays among the owner's children until its deferred deletion runs; without its
    // name, a further call with this key no longer finds it.
    held->setObjectName(QString());
    held->deleteLater();
  }
  auto* holder = new QObject(owner);
  holder->setObjectName(name);
  follow(holder, std::move(style));
}

void setRole(QWidget* widget, QPalette::ColorRole role, std::function<QColor(const QPalette&)> colour) {
  follow(widget, QStringLiteral("role/%1").arg(int(role)), [widget, role, colour = std::move(colour)] {
    // Starting from the widget's own palette keeps the roles that other calls have set.
    QPalette palette = widget->palette();
    palette.setColor(role, colour(QApplication::palette()));
    widget->setPalette(palette);
  });
}

std::function<QColor()> taken(const QColor& colour) {
  const QPalette now = QApplication::palette();
  for (Recipe recipe : recipes()) {
    // The first match wins: where WindowText and Text are equal now, the colour follows
    // WindowText, even if the two differ after a switch.
    if (recipe(now) == colour) return [recipe] { return recipe(QApplication::palette()); };
  }
  return [colour] { return colour; };
}

}  // namespace orvane::app::LivePalette
