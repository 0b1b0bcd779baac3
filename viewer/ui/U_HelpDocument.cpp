#include "viewer/ui/U_HelpDocument.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include "platform/Files.h"
#include "platform/PrivateFolder.h"

// Resources of a static library must be registered by name, outside any namespace.
static void InitDialogResources() { Q_INIT_RESOURCE(dialogs); }

namespace ospry {

namespace {

bool WriteExclusive(const std::string& path, const QByteArray& bytes, QString& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = QString("Could not create %1: %2").arg(QString::fromStdString(path), std::strerror(errno));
    return false;
  }
  qint64 done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = QString("Could not write %1: %2").arg(QString::fromStdString(path), std::strerror(errno));
      ok = false;
      break;
    }
    done += n;
  }
  if (::close(fd) != 0 && ok) {
    error = QString("Could not write %1: %2").arg(QString::fromStdString(path), std::strerror(errno));
    ok = false;
  }
  if (!ok) ::unlink(path.c_str());
  return ok;
}

// True when the desktop says no application is set up for Rich Text Format
// (xdg-mime knows no default for it). The desktop's opener cannot tell us:
// it starts and reports success whether or not anything shows the document.
// False when there is no way to ask; the opener is tried then.
bool NoApplicationForRtf() {
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (tool.isEmpty()) return false;
  for (const char* type : {"application/rtf", "text/rtf"}) {
    QProcess query;
    query.start(tool, {QStringLiteral("query"), QStringLiteral("default"), QString::fromLatin1(type)});
    if (!query.waitForFinished(3000)) {
      query.kill();
      query.waitForFinished(1000);
      return false;
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) return false;
    if (!query.readAllStandardOutput().trimmed().isEmpty()) return false;
  }
  return true;
}

}  // namespace

THelpDocument::THelpDocument(std::string folder, TOpener opener)
    : folder_(std::move(folder)), opener_(std::move(opener)) {
  if (!opener_) {
    opener_ = [](const QString& path) {
      return !NoApplicationForRtf() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
  }
}

THelpDocument::~THelpDocument() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

QByteArray THelpDocument::Content() {
  InitDialogResources();
  QFile resource(":/ospry/Help");
  if (!resource.open(QIODevice::ReadOnly)) return {};
  return resource.readAll();
}

std::string THelpDocument::Extract(QString& error) {
  // Written once per run: a second "Help" opens the same document again.
  if (!path_.empty() && FileExists(path_)) return path_;
  path_.clear();
  if (folder_.empty()) {
    const TPrivateFolder* own = ProcessFolder();
    if (!own || !own->Valid()) {
      error = "Could not create a private folder for the help document.";
      return {};
    }
    folder_ = own->Path();
  }
  const QByteArray content = Content();
  if (content.isEmpty()) {
    error = "The help document is missing from this program.";
    return {};
  }
  const std::string path = IncludeTrailingDelimiter(folder_) + kHelpFileName;
  if (!WriteExclusive(path, content, error)) return {};
  path_ = path;
  return path_;
}

bool THelpDocument::Open(QString& error) {
  const std::string path = Extract(error);
  if (path.empty()) return false;
  if (opener_(QString::fromStdString(path))) return true;
  error = QString("No application is set up to open Rich Text Format documents.\n"
                  "The help document is at:\n%1")
              .arg(QString::fromStdString(path));
  return false;
}

void THelpDocument::Show(QWidget* owner) {
  QString error;
  if (!Open(error)) QMessageBox::information(owner, "Help", error);
}

}  // namespace ospry
