#pragma once
// The built-in user manual ("OspryHelp.rtf"): written into the process's
// private folder (created exclusively; never a fixed name in a shared folder
// that another user could plant or another instance remove) and opened with
// the desktop's default application for Rich Text Format.
//
// Error policy: failures are results with a text for the user; nothing
// throws and nothing ends the program.
// Threading: main thread only (the opener talks to the desktop).
#include <QByteArray>
#include <QString>

#include <functional>
#include <string>

class QWidget;

namespace ospry {

inline constexpr const char* kHelpFileName = "OspryHelp.rtf";

class THelpDocument {
public:
  // Opens a document with the desktop's application; false when nothing opened it.
  using TOpener = std::function<bool(const QString& path)>;

  // folder: where to write (empty: the process's private folder, made on
  // first use); opener: empty means the desktop's default application, not
  // tried when the desktop knows none for Rich Text Format.
  explicit THelpDocument(std::string folder = {}, TOpener opener = {});
  // Removes the document it wrote.
  ~THelpDocument();
  THelpDocument(const THelpDocument&) = delete;
  THelpDocument& operator=(const THelpDocument&) = delete;

  // The manual's bytes (the resource "Help").
  static QByteArray Content();

  // Writes the document when it is not there yet; its path, or empty with
  // error set.
  std::string Extract(QString& error);
  // Extract, then open. False with error set (the text to show) when the
  // document could not be written or nothing opened it.
  bool Open(QString& error);
  // Open, with a message box on failure (owner may be null).
  void Show(QWidget* owner);

  const std::string& Path() const { return path_; }

private:
  std::string folder_;
  TOpener opener_;
  std::string path_;  // set once written
};

}  // namespace ospry
