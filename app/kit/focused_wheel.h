#pragma once

// Combo boxes and spin boxes in a scrolled form take the wheel only once the user has chosen them
// (by a click or Tab): a wheel turned while the pointer passes over one on the way down the form
// scrolls the form and changes no value.

class QWidget;

namespace orvane::app::FocusedWheel {

// The widget takes focus by click or Tab only, and while it has none the wheel goes on to its
// parents, the scroll area among them.
void guard(QWidget* widget);
// Every combo box and spin box (date fields included) inside `form`.
void guardAll(QWidget* form);

}  // namespace orvane::app::FocusedWheel
