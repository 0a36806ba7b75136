#pragma once

// Opening a document's file in its default program and showing it in the file manager. Files
// that would run code when opened are never handed to the desktop's opener.

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QUrl>

class QWidget;

#include "kit/desktop_open.h"

namespace orvane::app::FileActions {

// Why the file must not be opened by its default program, or nothing when it may be: executables
// and files with an exec bit, desktop entries, scripts and installers.
std::optional<QString> refusalToOpen(const std::filesystem::path& file);

// What the desktop is asked to do; tests replace it.
using Desktop = DesktopOpen::Services;
Desktop& desktop();

// Opens the file unless it is refused; returns the refusal. When no program opens it, an alert
// over `parent`'s window says so and offers the file manager.
std::optional<QString> open(const std::filesystem::path& file, QWidget* parent = nullptr);
// Shows the files selected in the file manager, else opens the folder of the first one.
void reveal(const std::vector<std::filesystem::path>& files, QWidget* parent = nullptr);

}  // namespace orvane::app::FileActions
