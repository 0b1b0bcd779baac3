#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include "launcher/D_Resource.h"
#include "launcher/U_Payloads.h"
#include "launcher/U_Resource.h"
#include "tests/launcher/TestSupport.h"

namespace ospry::launcher {
namespace {

using launchertest::ReadFileText;
using launchertest::TPrivateTempTest;
namespace fs = std::filesystem;

// Returns a payload's bytes as a string to compare with a file read from disk, or an empty string
// when no payload has that name.
std::string PayloadBytes(const char* name) {
  const TPayload* payload = FindEmbeddedPayload(name);
  if (payload == nullptr) return {};
  return {reinterpret_cast<const char*>(payload->data), payload->sizeBytes};
}

TEST(EmbeddedPayloads, CarryTheTableRowsFoundWithoutRegardToCase) {
  ASSERT_EQ(PayloadTable().size(), 2u);
  EXPECT_STREQ(PayloadTable()[0].fileName, "libVPlay.so");
  EXPECT_STREQ(PayloadTable()[1].fileName, "Ospry");
  for (const char* name : {"VPlay", "vplay", "OSPRY", "Ospry"}) {
    const TPayload* payload = FindEmbeddedPayload(name);
    ASSERT_NE(payload, nullptr) << name;
    EXPECT_GT(payload->sizeBytes, 0u);
  }
  // A prefix of a name does not match, so the lookup compares whole names.
  EXPECT_EQ(FindEmbeddedPayload("Osp"), nullptr);
  EXPECT_EQ(PayloadBytes("VPlay"), ReadFileText(OSPRY_TEST_VPLAY_PAYLOAD));
  EXPECT_EQ(PayloadBytes("Ospry"), ReadFileText(OSPRY_STANDIN_VIEWER));
}

class ResourceTest : public TPrivateTempTest {
protected:
  // Keeps only the permission and special bits, so 0700 compares directly, and lstat reports a
  // link itself rather than its target.
  static unsigned ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
};

TEST_F(ResourceTest, ExtractWritesEveryPayloadIntoAFolderOfItsOwnAndRegistersIt) {
  fs::path folder;
  {
    TResource resources;
    ASSERT_TRUE(resources.Valid());
    folder = resources.TempPath();
    // TempPath ends with a slash, so the first parent_path only drops that slash, and the second
    // gives the folder it was made in.
    EXPECT_EQ(folder.parent_path().parent_path(), temp_) << "made under the runtime folder";
    // Here parent_path is the payload folder itself, without its trailing slash.
    EXPECT_EQ(ModeOf(folder.parent_path()), 0700u);
    for (const TPayloadRow& row : PayloadTable()) EXPECT_TRUE(resources.Extract(row.resourceName, row.fileName));
    EXPECT_EQ(resources.Count(), 2u);
    EXPECT_EQ(ReadFileText(folder / "libVPlay.so"), PayloadBytes("VPlay"));
    EXPECT_EQ(ReadFileText(folder / "Ospry"), PayloadBytes("Ospry"));
    EXPECT_EQ(ModeOf(folder / "Ospry"), 0700u);
    ASSERT_NE(resources.Find("ospry"), nullptr);
    EXPECT_EQ(resources.Find("ospry")->FileName(), (folder / "Ospry").string());

    // DeleteAll removes the files and their registrations but keeps the folder, which goes only
    // when the registry is destroyed.
    resources.DeleteAll();
    EXPECT_EQ(resources.Count(), 0u);
    EXPECT_TRUE(fs::is_empty(folder));
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(ResourceTest, MissingResourceLeavesTheOthersWorking) {
  {
    TResource resources;
    EXPECT_TRUE(resources.Extract("VPlay", "libVPlay.so"));
    // A name with no embedded payload fails on its own, and the extractions before and after it
    // still succeed.
    EXPECT_FALSE(resources.Extract("NoSuchPayload", "missing.bin"));
    EXPECT_TRUE(resources.Extract("Ospry", "Ospry"));
    EXPECT_FALSE(fs::exists(fs::path(resources.TempPath()) / "missing.bin"));
    EXPECT_EQ(resources.Find("NoSuchPayload"), nullptr);
    // Run on an unregistered name returns no process instead of starting anything.
    EXPECT_EQ(resources.Run("NoSuchPayload", {}), nullptr);

    auto viewer = resources.Run("Ospry", {});
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->WaitForExit(), 0);
    EXPECT_TRUE(Record().isPresent);
  }
  // Leaving the scope deletes the folder even after a viewer has run from it.
  EXPECT_TRUE(fs::is_empty(temp_));
}

// A name that is taken or is no plain file name is never written: nothing
// is replaced, followed or written outside the folder.
TEST_F(ResourceTest, PayloadThatCannotBeWrittenIsNeitherRegisteredNorStarted) {
  TResource resources;
  ASSERT_TRUE(resources.Extract("Ospry", "Ospry"));
  const fs::path folder = resources.TempPath();
  // Each name is either taken by the earlier extraction or not a plain file name: a path with a
  // folder part, an empty name, or the parent folder.
  for (const char* name : {"Ospry", "../Ospry", "sub/Ospry", "", ".."}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(resources.Extract("VPlay", name));
  }
  EXPECT_EQ(resources.Find("VPlay"), nullptr);
  EXPECT_EQ(resources.Count(), 1u);
  // The taken name still holds the first payload's bytes.
  EXPECT_EQ(ReadFileText(folder / "Ospry"), PayloadBytes("Ospry"));
  EXPECT_FALSE(fs::exists(temp_ / "Ospry"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
      << "no partial file is left behind";
}

// Two packages opened at once each run their own viewer from their own
// folder; the end of one leaves the other's viewer and files alone.
TEST_F(ResourceTest, TwoPackagesAtOnceNeverShareTheirFiles) {
  SetViewerMode("wait");
  auto first = std::make_unique<TResource>();
  ASSERT_TRUE(first->Extract("Ospry", "Ospry"));
  auto viewer = first->Run("Ospry", {"first-package"});
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(WaitForRecord());
  {
    TResource second;
    ASSERT_TRUE(second.Extract("Ospry", "Ospry"));
    ASSERT_TRUE(second.Extract("VPlay", "libVPlay.so"));
    EXPECT_NE(second.TempPath(), first->TempPath());
  }
  EXPECT_TRUE(viewer->IsRunning()) << "the other package's viewer must not be ended";
  EXPECT_EQ(ReadFileText(fs::path(first->TempPath()) / "Ospry"), PayloadBytes("Ospry"));
  // Destroying the first registry ends its viewer and removes its folder, which leaves temp_
  // empty.
  first.reset();
  EXPECT_FALSE(viewer->IsRunning());
  EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(ResourceTest, RunGivesEachArgumentAsItStandsInThePayloadFolder) {
  const std::string package = (work_ / "exported clips" / "q\" \"--evil.pkg").string();
  TResource resources;
  ASSERT_TRUE(resources.Extract("Ospry", "Ospry"));
  auto viewer = resources.Run("Ospry", {package});
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->WaitForExit(), 0);
  auto record = Record();
  EXPECT_EQ(record.args, std::vector<std::string>{package});
  // Appending an empty part gives the working folder a trailing slash, the form that TempPath
  // returns.
  EXPECT_EQ(fs::path(record.cwd) / "", fs::path(resources.TempPath()));
}

TEST_F(ResourceTest, EntryWithoutProcessNeitherRunsNorTerminates) {
  TResource resources;
  ASSERT_TRUE(resources.Extract("Ospry", "Ospry"));
  TExeResource* entry = resources.Find("Ospry");
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(entry->IsRunning());
  // An entry that was extracted but never run has no process, so there is nothing for Terminate to
  // end.
  EXPECT_FALSE(entry->Terminate());
}

TEST_F(ResourceTest, RunningAgainEndsTheEarlierProcessFirst) {
  SetViewerMode("wait");
  TResource resources;
  ASSERT_TRUE(resources.Extract("Ospry", "Ospry"));
  auto first = resources.Run("Ospry", {"first"});
  ASSERT_NE(first, nullptr);
  auto second = resources.Run("Ospry", {"second"});
  ASSERT_NE(second, nullptr);
  // The earlier viewer was killed, not asked to close, so its exit code is 128 plus SIGKILL.
  EXPECT_EQ(first->WaitForExit(), 128 + SIGKILL);
  EXPECT_TRUE(second->IsRunning());
}

TEST_F(ResourceTest, DestroyingTheRegistryEndsTheRunningViewerBeforeDeleting) {
  SetViewerMode("wait");
  std::shared_ptr<TProcess> viewer;
  {
    TResource resources;
    for (const TPayloadRow& row : PayloadTable()) ASSERT_TRUE(resources.Extract(row.resourceName, row.fileName));
    viewer = resources.Run("Ospry", {});
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(WaitForRecord());
    EXPECT_TRUE(resources.Find("Ospry")->IsRunning());
    // The viewer's own private folder (its sections, its help document) lies
    // in ours, so ending it at once leaves nothing of it behind either.
    const std::string folder = Record().folder;
    // rfind from position 0 checks that the viewer's folder path starts with the registry's
    // folder.
    EXPECT_EQ(folder.rfind(resources.TempPath(), 0), 0u) << folder;
    EXPECT_TRUE(fs::exists(fs::path(folder) / "section"));
  }
  EXPECT_FALSE(viewer->IsRunning());
  EXPECT_EQ(viewer->WaitForExit(), 128 + SIGKILL) << "ended at once, not asked to close";
  EXPECT_TRUE(fs::is_empty(temp_)) << TempListing();
}

}  // namespace
}  // namespace ospry::launcher
