#pragma once

// Handing files to the desktop: opening one in its program, showing files in the file manager.
// When no program on the computer opens a file, the user is told so and offered another way
// instead of nothing happening.

#include <filesystem>
#include <functional>

#include <QMimeType>
#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

namespace orvane::app::DesktopOpen {

// What the desktop is asked to do; tests replace them (a failing opener shows the fallback).
struct Services {
  // False when no program took the URL.
  std::function<bool(const QUrl&)> openUrl;
  // The file manager's ShowItems call; false when no file manager answered.
  std::function<bool(const QStringList& uris)> showItems;
};
Services& services();

// The file's type, by its content where it can be read (a folder is inode/directory).
QMimeType mimeTypeOf(const std::filesystem::path& file);

// "No program on this computer opens PDF files." for the file's type.
QString noProgramText(const QString& file);

// What is offered when no program opens the file.
enum class Fallback { showInFileManager, saveCalendarFile };

// Opens the file in its program. When the desktop cannot, an alert over `parent`'s window says so
// and offers the fallback: the file shown in the file manager, or a save dialog (in Documents, else
// the home folder) for a copy of a calendar file. A folder that no program opens is shown selected
// by the file manager, else sayWhere tells where it is. Returns whether the desktop took the file.
bool open(const QString& file, QWidget* parent, Fallback fallback = Fallback::showInFileManager);

// Opens a web address in the browser. When no browser takes it, an alert over `parent`'s window says
// so and shows the address as it is. Returns whether the desktop took the address.
bool openAddress(const QUrl& url, QWidget* parent);

// Starts a program of the user's apart from this one, in `folder` when one is given, with the
// user's own limits (this process gives up its core dumps; the program keeps the user's) and
// environment: without the key and the program's own variables (`itself`, this program started
// again, gets the key back). Returns whether it started.
bool startProgram(const QString& program, const QStringList& arguments, const QString& folder = {},
                  bool itself = false);

// Shows the files selected in the file manager, else opens the folder of the first one, else says
// in an alert over `parent`'s window where the first one lies (sayWhere).
void reveal(const QStringList& files, QWidget* parent = nullptr);

// The alert for when no file manager answers: the folder a file lies in, or a folder's own path,
// with an action that copies that path.
void sayWhere(const QString& item, QWidget* parent);

}  // namespace orvane::app::DesktopOpen
