// What the diagnosis says of files that open as no clip: cut, grown, with
// tables that do not fit, or no clip at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ContainerTestUtil.h"
#include "viewer/container/U_Diagnose.h"

namespace ospry {
namespace {

using writer::TContainerWriter;
using writer::TFileOutput;
using writer::TMultiClipWriter;

// Writes a "launcher image" prefix and then a container of a sample clip, so the container starts
// part way into the file. The bytes are read back before the temporary folder goes out of scope.
std::string Container() {
  test::TTempDir dir;
  TFileOutput out;
  EXPECT_TRUE(out.Create(dir.File("c")));
  out.Write("launcher image");
  TContainerWriter w(out, false);
  test::WriteSampleClip(w, 6, 3);
  EXPECT_TRUE(w.Finish());
  EXPECT_TRUE(out.Close());
  std::string bytes;
  EXPECT_TRUE(ReadWholeFile(dir.File("c"), bytes));
  return bytes;
}

// Writes two containers into one output, then the trailer. Each clip is registered with the
// position of the output just after that container's Finish.
std::string MultiClip() {
  test::TTempDir dir;
  TFileOutput out;
  EXPECT_TRUE(out.Create(dir.File("m")));
  TMultiClipWriter multi(out);
  for (int i = 0; i < 2; ++i) {
    TContainerWriter w(out, false);
    test::WriteSampleClip(w, 4, 4);
    EXPECT_TRUE(w.Finish());
    multi.AddClip(test::SampleInfo(), out.Position());
  }
  EXPECT_TRUE(multi.Finish());
  EXPECT_TRUE(out.Close());
  std::string bytes;
  EXPECT_TRUE(ReadWholeFile(dir.File("m"), bytes));
  return bytes;
}

// Every string in says must occur somewhere in the diagnosis text. Their order is not checked.
struct TCase {
  const char* name;
  std::string bytes;
  TDiagnosisKind kind;
  std::vector<std::string> says;
};

TEST(Diagnose, SaysWhatWasFoundAndWhatIsMissing) {
  const std::string container = Container();
  const std::string multi = MultiClip();
  // A copy of the readable multi-clip file with a single byte overwritten at a fixed distance from
  // its end.
  std::string hugeCount = multi;
  hugeCount[hugeCount.size() - 275] = '\x7f';  // clip count far beyond the file
  const std::vector<TCase> cases = {
      {"container", container, TDiagnosisKind::Readable, {"a clip container"}},
      {"container cut by one byte", container.substr(0, container.size() - 1), TDiagnosisKind::Damaged,
       {"end mark of a clip container", "file ends 1 byte short", "last 1 byte (part of the file checksum) are missing"}},
      {"container with one byte appended", container + "x", TDiagnosisKind::Damaged,
       {"a clip container ends at byte " + std::to_string(container.size()), "1 byte before the end",
        "1 byte were appended"}},
      {"multi-clip file", multi, TDiagnosisKind::Readable, {"a multi-clip file of 2 clips"}},
      {"multi-clip file cut by one byte", multi.substr(0, multi.size() - 1), TDiagnosisKind::Damaged,
       {"end mark of a multi-clip trailer", "file ends 1 byte short"}},
      {"multi-clip file with bytes appended", multi + "appended", TDiagnosisKind::Damaged,
       {"a multi-clip trailer ends at byte " + std::to_string(multi.size()), "8 bytes were appended"}},
      {"multi-clip trailer whose lengths do not fit", hugeCount, TDiagnosisKind::Damaged,
       {"multi-clip trailer whose lengths do not fit the file", "clip count"}},
      {"text file", "just some text\n", TDiagnosisKind::NotAClip, {"no end mark", "not a clip file"}},
      {"empty file", "", TDiagnosisKind::Empty, {"empty"}},
  };
  test::TTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One path is overwritten for every case, so each diagnosis reads only that case's bytes.
    const std::string path = dir.File("file");
    ASSERT_TRUE(WriteWholeFile(path, c.bytes.data(), static_cast<std::int64_t>(c.bytes.size())));
    const TFileDiagnosis d = DiagnoseFile(path);
    EXPECT_EQ(d.Kind, c.kind) << d.Text;
    // On failure this prints the fragment that was not found together with the whole text, so one
    // run shows every missing part.
    for (const std::string& part : c.says) EXPECT_NE(d.Text.find(part), std::string::npos) << part << "\n" << d.Text;
  }
}

TEST(Diagnose, PathsThatCannotBeOpenedGiveTheSystemsReason) {
  test::TTempDir dir;
  TFileDiagnosis d = DiagnoseFile(dir.File("missing.clip"));
  EXPECT_EQ(d.Kind, TDiagnosisKind::Unopenable);
  // For a path that does not exist the text is the system's error message, compared exactly.
  EXPECT_EQ(d.Text, "No such file or directory");
  // The temporary folder itself is given as the path. It opens as no file and gets its own
  // wording.
  d = DiagnoseFile(dir.Path());
  EXPECT_EQ(d.Kind, TDiagnosisKind::Unopenable);
  EXPECT_EQ(d.Text, "a folder, not a file");
}

}  // namespace
}  // namespace ospry
