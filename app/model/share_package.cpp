/*
 * Packs a summary PDF, a contents list and the source documents into one zip. `prepare` makes the
 * work folder and sorts the chosen documents into entries and missing ones, `writeContents` puts
 * the list into that folder, and `write` builds, checks and moves the archive into place. The PDF
 * has to be at `plan.pdf()` before `write` runs. `write` removes the work folder however it ends,
 * so a plan serves one call; a caller that stops earlier has to `discard` it.
 */
#include "model/share_package.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <map>

#include <QDir>

#include "core/error.h"
#include "core/text/atomic_file.h"
#include "core/text/uuid.h"
#include "kit/plural.h"

namespace orvane::app::SharePackage {

namespace fs = std::filesystem;

// Ids without a row are skipped. Dates compare as text, newest first; an undated row counts as
// "0000" and so comes last, and rows of one date keep the order of `ids`.
QVector<DocRow> citedDocuments(const QStringList& ids, const DocumentsByID& byID) {
  QVector<DocRow> rows;
  for (const QString& id : ids) {
    if (const DocRow* row = byID.find(id)) rows.push_back(*row);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const DocRow& a, const DocRow& b) {
    return a.docDate.value_or(QStringLiteral("0000")) > b.docDate.value_or(QStringLiteral("0000"));
  });
  return rows;
}

// Gives a name that is not empty and holds no separator: "a/b?.pdf" becomes "a_b_.pdf", and ".."
// loses its dots and becomes "document".
QString safeFileName(const QString& name) {
  QString out;
  for (const QChar c : name) {
    const bool refused =
        c.unicode() < 0x20 || c.unicode() == 0x7F || QStringLiteral("/\\:*?\"<>|").contains(c);
    out += refused ? QLatin1Char('_') : c;
  }
  out = out.trimmed();
  while (out.startsWith(QLatin1Char('.'))) out.remove(0, 1);
  // Again, for blanks that stood behind the dots: ". scan.pdf" is " scan.pdf" by now.
  out = out.trimmed();
  return out.isEmpty() ? QStringLiteral("document") : out;
}

// Names are compared in lower case, since some file systems would unpack "Scan.pdf" and "scan.pdf"
// onto each other. With "Scan.pdf" in `used`, "scan.pdf" becomes "scan (2).pdf", and the next one
// "scan (3).pdf".
QString uniqueName(const QString& filename, QSet<QString>& used) {
  const QString safe = safeFileName(filename);
  QString name = safe;
  const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
  const QString base = dot > 0 ? safe.left(dot) : safe;
  const QString extension = dot > 0 ? safe.mid(dot) : QString();
  for (int j = 2; used.contains(name.toLower()); ++j) {
    // The number goes into the literal alone, so a "%1" within the file name stays as it is.
    name = base + QStringLiteral(" (%1)").arg(j) + extension;
  }
  used.insert(name.toLower());
  return name;
}

QString topFolderName(const QString& generatedOn) {
  return QStringLiteral("Health summary ") + generatedOn;
}

QString contentsText(const QString& generatedOn, const std::vector<Entry>& entries,
                     const QStringList& missing) {
  QStringList lines = {
      QStringLiteral("Health summary prepared ") + generatedOn + QStringLiteral(" with Orvane."),
      QString(),
      QStringLiteral("Health summary.pdf — one-page overview compiled automatically from the documents below "
                     "(machine OCR and extraction; please verify against the originals)."),
      QString(),
      QStringLiteral("Source documents:"),
  };
  for (const Entry& entry : entries) {
    lines << QStringLiteral("- ") + entry.name + QStringLiteral(" — ") + entry.title + QStringLiteral(" (") +
                 entry.docDate.value_or(QStringLiteral("undated")) + QLatin1Char(')');
  }
  if (!missing.isEmpty()) {
    lines << QString() << QStringLiteral("Not included (the file is missing from the records folder):");
    for (const QString& title : missing) lines << QStringLiteral("- ") + title;
  }
  return lines.join(QLatin1Char('\n'));
}

// Reports no failure, because it runs in a destructor and ahead of another error's throw.
void discard(const fs::path& work) {
  std::error_code ignored;
  fs::remove_all(work, ignored);
}

Plan prepare(const QString& generatedOn, const std::vector<Chosen>& chosen, const fs::path& destination) {
  Plan plan;
  plan.destination = destination;
  plan.work = fs::path(QDir::tempPath().toStdString()) / ("orvane-share-" + UUID::random().text());
  plan.top = plan.work / topFolderName(generatedOn).toStdString();
  // A folder that already exists gives false without an error, so both are tested: only a folder
  // made here is used.
  std::error_code error;
  // The copies are private medical documents: only the owner may enter the work folder.
  if (!fs::create_directory(plan.work, error) || error) {
    throw Error("Could not create a work folder for the package.");
  }
  fs::permissions(plan.work, fs::perms::owner_all, fs::perm_options::replace, error);
  fs::create_directories(plan.top / "Source documents", error);
  if (error) {
    discard(plan.work);
    throw Error("Could not create a work folder for the package.");
  }
  QSet<QString> used;
  for (const Chosen& document : chosen) {
    std::error_code ignored;
    // Tested before `uniqueName`, so a missing file takes no name from those that are packed.
    if (!document.file || !fs::is_regular_file(*document.file, ignored)) {
      plan.missing << (document.row.title.isEmpty() ? document.row.filename : document.row.title);
      continue;
    }
    plan.entries.push_back(
        {uniqueName(document.row.filename, used), document.row.title, document.row.docDate, *document.file});
  }
  return plan;
}

void writeContents(const Plan& plan, const QString& generatedOn) {
  text::writeFileAtomically(plan.top / "Contents.txt",
                            contentsText(generatedOn, plan.entries, plan.missing).toStdString());
}

namespace {

// Drops an archive left open by an exception without writing it.
struct Archive {
  zip_t* zip = nullptr;
  ~Archive() {
    if (zip) zip_discard(zip);
  }
};

// Takes the text by value: libzip's message belongs to the archive, which is discarded as the
// exception unwinds. "could not read x" becomes "Could not read x."
[[noreturn]] void fail(std::string what) {
  if (!what.empty()) what[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(what[0])));
  throw Error(what + ".");
}

// libzip reads the file only in `zip_close`, so it must stay in place until then. Once added, the
// source belongs to the archive; after a failed add it is still ours to free.
void addFile(zip_t* zip, const fs::path& file, const std::string& name) {
  zip_source_t* source = zip_source_file(zip, file.c_str(), 0, -1);
  if (!source) fail(zip_strerror(zip));
  if (zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
    zip_source_free(source);
    fail(zip_strerror(zip));
  }
}

// Reads the archive back: every expected entry present with its size, nothing else.
void check(const fs::path& archive, const std::map<std::string, std::uint64_t>& expected) {
  int code = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!zip) fail("the archive could not be read back");
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  bool ok = count == static_cast<zip_int64_t>(expected.size());
  for (zip_int64_t i = 0; ok && i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    ok = zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat) == 0 && stat.name;
    if (!ok) break;
    const auto it = expected.find(stat.name);
    // `stat.size` is the uncompressed size, comparable with the file's size on disk; folders count
    // as 0.
    ok = it != expected.end() && stat.size == it->second;
  }
  zip_discard(zip);
  if (!ok) fail("the archive read back differs from what was written");
}

}  // namespace

int write(const Plan& plan, std::stop_token stop) {
  struct WorkFolder {
    fs::path path;
    ~WorkFolder() { discard(path); }
  } work{plan.work};
  // Beside the destination, so that the rename stays within one file system and replaces the
  // target in one step.
  const fs::path temporary =
      plan.destination.parent_path() / (".orvane-package-" + UUID::random().text() + ".zip");
  struct TemporaryArchive {
    fs::path path;
    ~TemporaryArchive() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } cleanup{temporary};

  // Declared last of the three, so destroyed first: the archive is let go before its file and the
  // work folder are removed.
  Archive archive;
  int code = 0;
  archive.zip = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (!archive.zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    fail(text);
  }
  const std::string top = plan.top.filename().string() + "/";
  const std::string sources = top + "Source documents/";
  std::map<std::string, std::uint64_t> expected = {{top, 0}, {sources, 0}};
  if (zip_dir_add(archive.zip, top.c_str(), ZIP_FL_ENC_UTF_8) < 0 ||
      zip_dir_add(archive.zip, sources.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
    fail(zip_strerror(archive.zip));
  }
  const auto add = [&](const fs::path& file, const std::string& name) {
    // A stop is noticed between files only; the compressing in `zip_close` runs to its end.
    if (stop.stop_requested()) throw Cancelled();
    std::error_code error;
    // Taken now, while the content is read later: a file that changes size in between fails
    // `check`.
    const auto size = fs::file_size(file, error);
    if (error) fail("could not read " + file.filename().string());
    addFile(archive.zip, file, name);
    expected[name] = size;
  };
  add(plan.pdf(), top + "Health summary.pdf");
  add(plan.top / "Contents.txt", top + "Contents.txt");
  for (const Entry& entry : plan.entries) add(entry.source, sources + entry.name.toStdString());
  if (zip_close(archive.zip) != 0) fail(zip_strerror(archive.zip));
  // A successful close has freed the handle; after a failed one it is still held, and `Archive`
  // discards it.
  archive.zip = nullptr;
  check(temporary, expected);
  // Flushed to disk before the rename, so that a crash can't leave the destination's name on
  // unwritten data.
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    if (fd >= 0) ::close(fd);
    fail("the archive could not be saved");
  }
  ::close(fd);
  std::error_code error;
  fs::rename(temporary, plan.destination, error);
  if (error) fail("could not move it into place (" + error.message() + ")");
  // Counts the source documents alone, without the summary and the contents list.
  return static_cast<int>(plan.entries.size());
}

QString savedMessage(const QString& fileName, int copied, const QStringList& missing) {
  // Both values go in at once, so a "%2" in the file name is not taken for a placeholder.
  QString message = QStringLiteral("Saved %1 (summary + %2)")
                        .arg(fileName, Fmt::counted(copied, QStringLiteral("document")));
  if (!missing.isEmpty()) {
    message +=
        QStringLiteral("; not included because the file is missing: ") + missing.join(QStringLiteral(", "));
  }
  return message;
}

}  // namespace orvane::app::SharePackage
