#pragma once
// Evidence files for the tools' tests, written with the project's writers
// into a test folder: a package, a synchronised multi-clip file, a clip file
// of the vendor's stream kind, a raw vendor file and a raw H.264 stream.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../container/ContainerTestUtil.h"
#include "platform/DateTime.h"
#include "tools/writer/ClipWriter.h"
#include "tools/writer/media/MediaWriter.h"
#include "tools/writer/vendor/VendorClip.h"
#include "tools/writer/vendor/VendorMedia.h"

namespace ospry::test {

// A package: other bytes in front of a container of 10 frames in two clips
// with a section ("VPlay.dll") and a description. frameOffsets, when given,
// receives every frame's offset in the file.
inline std::string WriteTestPackage(const TTempDir& dir, bool shortEntries = false,
                                    std::vector<std::int64_t>* frameOffsets = nullptr) {
  const std::string path = dir.File("package.bin");
  writer::TFileOutput out;
  EXPECT_TRUE(out.Create(path));
  out.Write("launcher image bytes");
  writer::TContainerWriter w(out, shortEntries);
  WriteSampleClip(w, 10, 6);
  if (frameOffsets != nullptr) {
    frameOffsets->clear();
    for (const auto& f : w.Frames()) frameOffsets->push_back(f.Offset);
  }
  w.AddSection(2, "VPlay.dll", "library");
  w.SetDescription("Gate camera");
  EXPECT_TRUE(w.Finish());
  EXPECT_TRUE(out.Close());
  return path;
}

// Two containers of 4 frames each, "Camera 0" and "Camera 1", played in
// sync.
inline std::string WriteTestMultiClip(const TTempDir& dir) {
  const std::string path = dir.File("multi.bin");
  writer::TFileOutput out;
  EXPECT_TRUE(out.Create(path));
  writer::TMultiClipWriter multi(out);
  for (int i = 0; i < 2; ++i) {
    writer::TContainerWriter w(out, false);
    WriteSampleClip(w, 4, 4);
    EXPECT_TRUE(w.Finish());
    multi.AddClip(SampleInfo("Camera " + std::to_string(i)), out.Position());
  }
  multi.SetMode(1);
  multi.SetDescription("Both gates");
  EXPECT_TRUE(multi.Finish());
  EXPECT_TRUE(out.Close());
  return path;
}

// A clip file of stream kind 2: 10 pictures of 64 x 48 from 2026/12/11
// 09:00, a key frame every 5, in two clips of 5.
inline std::string WriteTestVendorClip(const TTempDir& dir) {
  writer::TVendorMediaOptions options;
  options.frameCount = 10;
  options.keyInterval = 5;
  const writer::TVendorStream stream = writer::MakeVendorStream(options);
  EXPECT_EQ(stream.frames.size(), 10u);
  const std::string path = dir.File("vendor.clip");
  writer::TFileOutput out;
  EXPECT_TRUE(out.Create(path));
  writer::TContainerWriter w(out, false);
  EXPECT_TRUE(writer::AddVendorClips(w, stream, EncodeDateTime({2026, 12, 11, 9, 0, 0, 0}), {5, 5}));
  EXPECT_TRUE(w.Finish());
  EXPECT_TRUE(out.Close());
  return path;
}

// A raw vendor file of frames pictures of 64 x 48, 25 a second.
inline std::string WriteTestRawVendor(const TTempDir& dir, int frames) {
  writer::TVendorMediaOptions options;
  options.frameCount = frames;
  const writer::TVendorStream stream = writer::MakeVendorStream(options);
  EXPECT_EQ(stream.VideoFrameCount(), static_cast<std::size_t>(frames));
  const std::string path = dir.File("camera.vnd");
  EXPECT_TRUE(writer::WriteRawVendorFile(path, stream));
  return path;
}

// A raw H.264 stream of frames pictures of width x height.
inline std::string WriteTestRawH264(const TTempDir& dir, int width, int height, int frames) {
  const std::string path = dir.File("camera.h264");
  media::TVideoSettings video;
  video.Width = width;
  video.Height = height;
  video.Frames = frames;
  std::string error;
  EXPECT_TRUE(media::WriteMediaFile(path, "h264", &video, nullptr, &error)) << error;
  return path;
}

}  // namespace ospry::test
