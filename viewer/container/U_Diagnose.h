#pragma once
// Why a file opens as no clip: what its end holds instead. A clip file is
// found from its end, so a file cut by a few bytes, or with bytes appended,
// looks like no clip at all to the readers; the diagnosis looks for the end
// marks of a clip container ("QUERN678", "LUMENTAR") and of a multi-clip
// trailer near the end and says what was found where and what is missing.
// A path that cannot be opened says so with the system's reason.
//
// Error policy: the result is text and a kind; nothing throws. Reads at most
// kDiagnoseSearchBytes from the file's end, whatever its size.
// Threading: any thread; reads only.
#include <cstdint>
#include <string>

namespace ospry {

// How far back from the end the end marks are looked for.
inline constexpr std::int64_t kDiagnoseSearchBytes = 1 << 20;

enum class TDiagnosisKind {
  Unopenable,   // missing, a folder, no rights: Text carries the system's reason
  Empty,        // a file of no bytes
  Damaged,      // a clip's end mark was found, but not where a readable clip ends
  NotAClip,     // no end mark of a clip near the end
  Readable,     // a clip container or multi-clip file that the readers accept
};

struct TFileDiagnosis {
  TDiagnosisKind Kind = TDiagnosisKind::NotAClip;
  // One or two sentences: what was found, what is missing.
  std::string Text;
  bool Openable() const { return Kind != TDiagnosisKind::Unopenable; }
};

TFileDiagnosis DiagnoseFile(const std::string& path);

}  // namespace ospry
