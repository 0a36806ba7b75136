#pragma once

// Combo boxes and spin boxes in a scrolled form take the wheel only once the user has chosen them
// (by a click or Tab): a wheel turned while the pointer passes over one on the way down the form
// scrolls the form and changes no value.

class QString;
class QWidget;

namespace orvane::app::FocusedWheel {

// The widget takes focus by click or Tab only, and while it has none the wheel goes on to its
// parents, the scroll area among them.
void guard(QWidget* widget);
// Every combo box and spin box (date fields included) inside `form`.
void guardAll(QWidget* form);

// A form made anew when one of its pickers changes would leave the user's chosen picker behind, and
// the next notch would scroll the form. The name of the focused widget inside `form` (empty when
// the focus is elsewhere or the widget has no name), taken before the form is replaced...
QString focusedName(const QWidget* form);
// ...and handed back to the widget of that name in the new form.
void refocus(QWidget* form, const QString& name);

}  // namespace orvane::app::FocusedWheel
