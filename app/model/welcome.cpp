// The model's side of the welcome flow: the writable copy of the sample library, bringing the
// chosen records folder into use, and the API key check and save of the key page.

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <QUuid>

#include "core/library/library.h"
#include "core/reading/openai_client.h"
#include "core/text/atomic_file.h"
#include "core/text/folding.h"
#include "model/app_model.h"
#include "model/private_copy.h"

namespace orvane::app {

namespace fs = std::filesystem;

namespace {

const QString slotKeyCheck = QStringLiteral("welcome-key-check");
const QString slotKeySave = QStringLiteral("welcome-key-save");
const QString slotSample = QStringLiteral("welcome-sample-copy");

bool holdsLibraryData(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(LibraryPaths(folder).dataDir(), ec);
}

// Moves what `from` holds into `into`, which exists. Entries already at the destination are kept
// as they are (the staged one is dropped), and the application folder goes last, so the copy
// counts as complete only once everything else is in place.
void moveInto(const fs::path& from, const fs::path& into) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(from)) entries.push_back(entry.path());
  std::stable_partition(entries.begin(), entries.end(), [](const fs::path& entry) {
    return entry.filename() != LegacyFolders::appFolder && entry.filename() != "Data";
  });
  for (const fs::path& entry : entries) {
    const fs::path target = into / entry.filename();
    std::error_code ec;
    const auto status = fs::symlink_status(target, ec);
    if (!fs::exists(status)) {
      fs::rename(entry, target);
    } else if (fs::is_directory(status) && fs::is_directory(entry)) {
      moveInto(entry, target);
    }
  }
}

// Copies the sample into a hidden sibling of `destination`, then renames it into place, so an
// interrupted copy never looks like a finished one and nothing already there is deleted.
void copySample(const fs::path& sample, const fs::path& destination) {
  const fs::path parent = destination.parent_path();
  std::error_code created;
  text::createPrivateFolders(parent, created);
  if (created) throw fs::filesystem_error("cannot create", parent, created);
  std::string name = ".";
  name += destination.filename().string();
  name += '-';
  name += QUuid::createUuid().toString(QUuid::Id128).left(12).toStdString();
  const fs::path staging = parent / name;
  try {
    copyPrivately(sample, staging);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(destination, ec))) {
      fs::rename(staging, destination);
    } else {
      moveInto(staging, destination);
    }
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    throw;
  }
  // Only staged entries that met one already at the destination are left.
  std::error_code ignored;
  fs::remove_all(staging, ignored);
}

QString ownerName(const fs::path& library) {
  const auto names = MailImport::State::load(LibraryPaths(library).dataDir()).rules.ownerNames;
  return names.empty() ? QString() : QString::fromStdString(names.front());
}

fs::path preparedCopy(const std::optional<fs::path>& sample, const fs::path& destination) {
  if (!sample) throw Error("This copy of Orvane has no sample library.");
  if (holdsLibraryData(destination)) return destination;
  try {
    copySample(*sample, destination);
  } catch (const fs::filesystem_error& e) {
    throw Error("Could not copy the sample library: " + e.code().message());
  }
  return destination;
}

}  // namespace

std::optional<fs::path> AppModel::bundledSample() const {
  Environment env = Environment::process();
  if (services_.resourceDir) env.resourceDir = services_.resourceDir;
  return LibraryPaths::bundledSample(env);
}

fs::path AppModel::sampleCopy() const {
  return LibraryPaths::sampleCopy();
}

QString AppModel::samplePatientName() const {
  const auto sample = bundledSample();
  return sample ? ownerName(*sample) : QString();
}

fs::path AppModel::prepareSampleLibrary() const {
  return preparedCopy(bundledSample(), sampleCopy());
}

void AppModel::prepareSampleLibrary(QObject* receiver, std::function<void(PreparedSample)> done,
                                    std::function<void(const QString&)> failed) {
  checkThread();
  // A few megabytes of files: copied on a worker, and the name read with them, once.
  tasks_.run<PreparedSample>(
      slotSample, receiver,
      [sample = bundledSample(), destination = sampleCopy()](std::stop_token) {
        return PreparedSample{preparedCopy(sample, destination), sample ? ownerName(*sample) : QString()};
      },
      std::move(done), std::move(failed));
}

bool AppModel::finishWelcome(const fs::path& root) {
  checkThread();
  const bool another = library_ && LibraryPaths(root).root() != library_->paths().root();
  // Refused before anything is saved: a restart would end the running work half-way.
  if (another && (isBusyMutating() || isManagingDocuments_)) {
    setAlertMessage(
        QStringLiteral("Orvane is still working in the open records folder. Wait for it to finish, then "
                       "choose the folder again."));
    return false;
  }
  const std::optional<QString> failed = saveRecordsFolder(root);
  setShowWelcome(false);
  // The opening after the welcome is the user's own: the launch options served the first one
  // (a snapshot or a timed restart must not fire a second time).
  options_ = LaunchOptions::parse({});
  if (failed) {
    setLoadError(*failed);
    return true;
  }
  useSavedRecordsFolder(root);
  return true;
}

std::optional<QString> AppModel::storedAPIKey() const {
  const std::string key(text::trimAsciiWhiteSpace(settings_.openaiAPIKey.value_or("")));
  if (key.empty()) return std::nullopt;
  // A key that only the environment gives is not the user's to see or edit here.
  if (const auto fromEnvironment = Environment::process().get("OPENAI_API_KEY");
      fromEnvironment && text::trimAsciiWhiteSpace(*fromEnvironment) == key)
    return std::nullopt;
  return QString::fromStdString(key);
}

void AppModel::checkAPIKey(const QString& key, QObject* receiver,
                           std::function<void(std::optional<QStringList>, QString)> done) {
  checkThread();
  const std::string trimmed = key.trimmed().toStdString();
  tasks_.run<QStringList>(
      slotKeyCheck, receiver,
      [trimmed](std::stop_token stop) {
        QStringList ids;
        for (const std::string& id : OpenAIClient(trimmed).listModels(stop))
          ids.append(QString::fromStdString(id));
        return ids;
      },
      [done](QStringList ids) { done(std::move(ids), {}); },
      [done](const QString& error) { done(std::nullopt, error); });
}

void AppModel::saveAPIKey(const QString& key, QObject* receiver,
                          std::function<void(std::optional<QString>)> done) {
  checkThread();
  const std::string trimmed = key.trimmed().toStdString();
  QPointer<AppModel> self(this);
  tasks_.run<Settings>(
      slotKeySave, receiver,
      [trimmed](std::stop_token) {
        Settings settings = Settings::load();
        settings.openaiAPIKey = trimmed;
        settings.save();
        return settings;
      },
      [self, done](Settings saved) {
        if (self) self->setSettings(saved);
        done(std::nullopt);
      },
      [done](const QString& error) { done(error); });
}

}  // namespace orvane::app
