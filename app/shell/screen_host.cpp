/*
 * Keeps one child widget per sidebar item, each filling the host, and shows the one the model has
 * selected. Changes of the selection and of the mounted set both lead to apply(), which builds
 * what is missing and then switches. Each built screen carries its item in a dynamic property, and
 * the static lookups find it by walking up from a widget through its parents.
 */
#include "shell/screen_host.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLayout>
#include <QResizeEvent>
#include <QVariant>

#include "kit/empty_state.h"
#include "model/app_model.h"
#include "shell/registry.h"

namespace orvane::app {

namespace {

constexpr const char* screenProperty = "orvaneScreen";

}  // namespace

ScreenHost::ScreenHost(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName("screenHost");
  connect(&model_, &AppModel::selectionChanged, this, &ScreenHost::apply);
  connect(&model_, &AppModel::mountedChanged, this, &ScreenHost::apply);
  // The signals only report later changes, so the first screen is built and shown here.
  apply();
}

std::optional<SidebarItem> ScreenHost::screenOf(const QWidget* widget) {
  for (; widget; widget = widget->parentWidget()) {
    const QVariant value = widget->property(screenProperty);
    // An unset property reads as an invalid QVariant, so an untagged ancestor is not confused with
    // a screen whose item converts to 0.
    if (value.isValid()) return static_cast<SidebarItem>(value.toInt());
  }
  return std::nullopt;
}

bool ScreenHost::isOnVisibleScreen(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (w->property(screenProperty).isValid()) return w->isVisible();
  }
  return false;
}

QWidget* ScreenHost::screen(SidebarItem item) const {
  auto it = hosts_.find(item);
  return it == hosts_.end() ? nullptr : it->second;
}

QWidget* ScreenHost::build(SidebarItem item) {
  QWidget* widget = Registry::buildScreen(item, model_, this);
  if (!widget) widget = makePlaceholderScreen(item, this);
  // A factory that ignored its parent argument still ends up with its screen inside the host.
  widget->setParent(this);
  widget->setProperty(screenProperty, static_cast<int>(item));
  widget->setObjectName(QStringLiteral("screen-") + Sidebar::rawValue(item));
  widget->setGeometry(rect());
  hosts_[item] = widget;
  return widget;
}

void ScreenHost::apply() {
  const SidebarItem current = model_.selection().value_or(SidebarItem::dashboard);
  QSet<SidebarItem> wanted = model_.mounted();
  wanted.insert(current);
  for (SidebarItem item : Sidebar::allCases) {
    if (!wanted.contains(item) || hosts_.contains(item)) continue;
    QWidget* widget = build(item);
    if (item != current) {
      // Built ahead of use: polished and laid out now, out of sight, so the first visit is quick.
      widget->ensurePolished();
      if (widget->layout()) widget->layout()->activate();
      widget->hide();
    }
  }
  // When only the mounted set has changed, the work ends with the building above and the screen on
  // view is left alone.
  if (shown_ == current) return;
  for (auto& [item, widget] : hosts_) {
    // isHidden() tells whether the widget itself was hidden, not whether it can be seen, so the
    // old screen is also hidden while the window is not on show.
    if (item == current || widget->isHidden()) continue;
    // Keyboard focus leaves a screen that goes out of sight.
    if (QWidget* focus = QApplication::focusWidget(); focus && widget->isAncestorOf(focus))
      focus->clearFocus();
    widget->hide();
  }
  // The loop above fills hosts_ from Sidebar::allCases; an item absent from that list would make
  // at() throw.
  QWidget* widget = hosts_.at(current);
  widget->setGeometry(rect());
  widget->show();
  widget->raise();
  shown_ = current;
}

void ScreenHost::focusShownScreen() {
  if (!shown_) return;
  QWidget* screen = hosts_.at(*shown_);
  QWidget* firstControl = nullptr;
  // The focus chain runs in the screen's tab order; it is a ring through the whole window.
  for (QWidget* w = screen->nextInFocusChain(); w && w != screen; w = w->nextInFocusChain()) {
    if (!screen->isAncestorOf(w)) continue;
    if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
    if (qobject_cast<QAbstractItemView*>(w)) {
      w->setFocus(Qt::ShortcutFocusReason);
      return;
    }
    // Kept only as a fallback while the search for a list goes on: with a button, a text field and
    // then a list in the chain, the list gets the focus; without the list, the button does.
    if (!firstControl) firstControl = w;
  }
  if (firstControl) firstControl->setFocus(Qt::ShortcutFocusReason);
}

void ScreenHost::resizeEvent(QResizeEvent* event) {
  // Hidden screens are resized too, so they already have the right size when their turn comes.
  for (auto& [item, widget] : hosts_) widget->setGeometry(QRect(QPoint(0, 0), event->size()));
  QWidget::resizeEvent(event);
}

QWidget* makePlaceholderScreen(SidebarItem item, QWidget* parent) {
  auto* page = new EmptyState(Sidebar::icon(item), Sidebar::title(item), {}, parent);
  page->setAutoFillBackground(true);
  page->setBackgroundRole(QPalette::Base);
  return page;
}

}  // namespace orvane::app
