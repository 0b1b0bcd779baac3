#include <gtest/gtest.h>

#include "tests/playback/RecordingOutputs.h"
#include "viewer/playback/U_FrameBuffer.h"

namespace ospry {
namespace {

using testing::RecordingRendererFactory;
using testing::TDrawLog;
using testing::TestPicture;
using testing::TestPictureInfo;

constexpr TDateTime kBase = 46000.5;
TDateTime At(int ms) { return kBase + ms / kMsPerDay; }

class FrameBufferTest : public ::testing::Test {
protected:
  explicit FrameBufferTest(int capacity = 16)
      : log_(std::make_shared<TDrawLog>()),
        buffer_(capacity, RecordingRendererFactory(log_)()) {}

  void PushPicture(int ms, int width = 4, int height = 4) { PushInto(buffer_, ms, width, height); }
  static void PushInto(TFrameBuffer& buffer, int ms, int width = 4, int height = 4) {
    auto picture = TestPicture(At(ms), width, height);
    buffer.Push(TestPictureInfo(At(ms), width, height), picture.data());
  }
  std::vector<TDateTime> Drawn() { return log_->Stamps(); }

  std::shared_ptr<TDrawLog> log_;
  TFrameBuffer buffer_;
};

TEST_F(FrameBufferTest, NewBufferHasNothingToDrawPopOrStepBackTo) {
  EXPECT_EQ(buffer_.Count(), 0);
  EXPECT_EQ(buffer_.Capacity(), 16);
  EXPECT_FALSE(buffer_.RenderNext());
  TFrameInfo header;
  const std::uint8_t* payload = nullptr;
  EXPECT_FALSE(buffer_.PopNewest(header, payload));
  buffer_.StepBack();
  buffer_.PeekDisplayed(header, payload);
  EXPECT_EQ(header.DataSize, 0);
  EXPECT_EQ(log_->Count(), 0u);
}

TEST_F(FrameBufferTest, FullRingDoublesInsteadOfDroppingAndDrawsInOrder) {
  for (int i = 0; i < 15; ++i) PushPicture(i);
  EXPECT_EQ(buffer_.Capacity(), 16);
  EXPECT_EQ(buffer_.Count(), 15);
  PushPicture(15);
  EXPECT_EQ(buffer_.Capacity(), 32);
  EXPECT_EQ(buffer_.Count(), 16);
  for (int i = 16; i < 32; ++i) PushPicture(i);
  EXPECT_EQ(buffer_.Capacity(), 64);
  while (buffer_.RenderNext()) {
  }
  std::vector<TDateTime> expected;
  for (int i = 0; i < 32; ++i) expected.push_back(At(i));
  EXPECT_EQ(Drawn(), expected);
}

TEST_F(FrameBufferTest, SteadyPushAndDrawReusesTheRing) {
  for (int i = 0; i < 200; ++i) {
    PushPicture(i, i % 2 ? 8 : 4, i % 2 ? 8 : 4);  // alternate sizes reuse larger slots
    ASSERT_TRUE(buffer_.RenderNext());
  }
  EXPECT_EQ(buffer_.Capacity(), 16);
  auto draws = log_->Draws();
  ASSERT_EQ(draws.size(), 200u);
  EXPECT_EQ(draws[198].Width, 4);
  EXPECT_EQ(draws[199].Width, 8);
  EXPECT_EQ(draws[198].PictureStamp, At(198));
}

TEST_F(FrameBufferTest, MoveAllFromReversesTheRunAndEmptiesTheSource) {
  TFrameBuffer staging(16, nullptr);
  for (int ms : {1, 2, 3}) PushInto(staging, ms);
  buffer_.MoveAllFrom(staging);
  EXPECT_EQ(staging.Count(), 0);
  EXPECT_EQ(staging.StoredPictures(), 0);  // moved, not copied
  EXPECT_EQ(buffer_.Count(), 3);
  while (buffer_.RenderNext()) {
  }
  EXPECT_EQ(Drawn(), (std::vector<TDateTime>{At(3), At(2), At(1)}));
}

// Slow backward play: a picture's memory goes once the next one is drawn,
// so only the pending pictures and the one on screen are held, and nothing
// is left to step back to.
TEST_F(FrameBufferTest, ReleaseShownHoldsOnlyThePendingPicturesAndTheOneOnScreen) {
  for (int i = 0; i < 10; ++i) PushPicture(i);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(buffer_.RenderNext());
  EXPECT_EQ(buffer_.StoredPictures(), 10);  // three kept for stepping back
  buffer_.ReleaseShown(true);
  EXPECT_EQ(buffer_.StoredPictures(), 7);  // six pending and the one on screen
  ASSERT_TRUE(buffer_.RenderNext());
  EXPECT_EQ(buffer_.StoredPictures(), 6);
  EXPECT_FALSE(buffer_.StepBack());
  while (buffer_.RenderNext()) {
  }
  EXPECT_EQ(buffer_.StoredPictures(), 1);
  TFrameInfo shown;
  std::vector<std::uint8_t> picture;
  ASSERT_TRUE(buffer_.CopyDisplayed(shown, picture));
  EXPECT_EQ(shown.Stamp, At(9));
  buffer_.Clear();
  PushPicture(20);  // still on after Clear
  PushPicture(21);
  ASSERT_TRUE(buffer_.RenderNext());
  ASSERT_TRUE(buffer_.RenderNext());
  EXPECT_EQ(buffer_.StoredPictures(), 1);
}

// A change of direction drops what is queued and kept, but the picture on
// screen is still reported (and taken by a snapshot) until replaced.
TEST_F(FrameBufferTest, ClearKeepingShownDropsTheRestButKeepsThePictureOnScreen) {
  for (int i = 1; i <= 5; ++i) PushPicture(i);
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(buffer_.RenderNext());
  buffer_.ClearKeepingShown();
  EXPECT_EQ(buffer_.Count(), 0);
  EXPECT_EQ(buffer_.StoredPictures(), 1);
  EXPECT_FALSE(buffer_.StepBack());
  TFrameInfo shown;
  std::vector<std::uint8_t> picture;
  ASSERT_TRUE(buffer_.CopyDisplayed(shown, picture));
  EXPECT_EQ(shown.Stamp, At(3));
  PushPicture(9);
  ASSERT_TRUE(buffer_.RenderNext());
  ASSERT_TRUE(buffer_.CopyDisplayed(shown, picture));
  EXPECT_EQ(shown.Stamp, At(9));
  EXPECT_EQ(Drawn().back(), At(9));
}

TEST_F(FrameBufferTest, StepBackDrawsThePreviousPictureThenRenderNextReturns) {
  for (int i = 1; i <= 5; ++i) PushPicture(i);
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(buffer_.RenderNext());
  buffer_.StepBack();
  EXPECT_EQ(Drawn().back(), At(4));
  buffer_.StepBack();
  EXPECT_EQ(Drawn().back(), At(3));
  ASSERT_TRUE(buffer_.RenderNext());
  EXPECT_EQ(Drawn().back(), At(4));
  ASSERT_TRUE(buffer_.RenderNext());
  EXPECT_EQ(Drawn().back(), At(5));
  EXPECT_FALSE(buffer_.RenderNext());
}

// Full screen while paused: the picture on screen is drawn on the new window
// at once, and stepping back and forward afterwards draws there too.
TEST_F(FrameBufferTest, MoveToWindowRedrawsAndKeepsTheHistory) {
  for (int i = 1; i <= 4; ++i) PushPicture(i);
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(buffer_.RenderNext());
  log_->Clear();
  buffer_.MoveToWindow(7);
  buffer_.StepBack();
  ASSERT_TRUE(buffer_.RenderNext());
  ASSERT_TRUE(buffer_.RenderNext());
  const auto draws = log_->Draws();
  ASSERT_EQ(draws.size(), 4u);
  const TDateTime expected[] = {At(3), At(2), At(3), At(4)};
  for (std::size_t i = 0; i < draws.size(); ++i) {
    EXPECT_EQ(draws[i].PictureStamp, expected[i]) << i;
    EXPECT_EQ(draws[i].Window, 7) << i;
  }
  TFrameInfo shown;
  std::vector<std::uint8_t> picture;
  ASSERT_TRUE(buffer_.CopyDisplayed(shown, picture));
  EXPECT_EQ(shown.Window, 7);
}

// A seek's run-up after a discard: nothing of before is shown or stepped
// back to, and the run-up kept whole reuses the nodes (a ring grown by an
// earlier run-up does not grow again).
TEST_F(FrameBufferTest, DiscardForgetsThePicturesButKeepsTheNodes) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("run-up " + std::to_string(round));
    buffer_.Discard();
    TFrameInfo shown;
    std::vector<std::uint8_t> picture;
    EXPECT_FALSE(buffer_.CopyDisplayed(shown, picture));
    EXPECT_EQ(buffer_.Count(), 0);
    buffer_.KeepHistory(40);
    for (int i = 0; i < 40; ++i) PushPicture(100 * round + i);
    EXPECT_EQ(buffer_.SkipPending(1), 39);
    ASSERT_TRUE(buffer_.RenderNext());
    EXPECT_EQ(buffer_.Capacity(), 64);
    log_->Clear();
    while (buffer_.StepBack()) {
    }
    const std::vector<TDateTime> drawn = Drawn();
    ASSERT_EQ(drawn.size(), 39u);
    EXPECT_EQ(drawn.back(), At(100 * round)) << "back to the run-up's first picture, no further";
  }
}

// Packs pictures into an array of its own, as the decoder does, lets the
// frame buffer take it, and writes the next picture into what it got back.
class TPackingOwner final : public IPayloadOwner {
public:
  void PushInto(TFrameBuffer& buffer, TDateTime stamp) {
    array_ = testing::TestPicture(stamp);
    takeable_ = true;
    buffer.Push(testing::TestPictureInfo(stamp), TFramePayload(array_.data(), this));
    takeable_ = false;
    // The next picture is decoded into the array that came back.
    std::fill(array_.begin(), array_.end(), std::uint8_t{0xee});
  }
  int taken = 0;

private:
  bool TakePayload(std::vector<std::uint8_t>& into) override {
    if (!takeable_) return false;
    takeable_ = false;
    into.swap(array_);
    ++taken;
    return true;
  }
  std::vector<std::uint8_t> array_;
  bool takeable_ = false;
};

// Pictures taken whole (not copied) stay as they were while the owner writes
// into the arrays the buffer hands back: drawn in order, and every one kept
// behind steps back intact, also once the ring has wrapped.
TEST_F(FrameBufferTest, PicturesTakenFromTheirOwnerStayWholeThroughTheRing) {
  TPackingOwner owner;
  for (int i = 0; i < 40; ++i) {
    owner.PushInto(buffer_, At(i));
    if (i % 3 == 2) {
      while (buffer_.RenderNext()) {
      }
    }
  }
  while (buffer_.RenderNext()) {
  }
  EXPECT_EQ(owner.taken, 40);
  while (buffer_.StepBack()) {
  }
  std::vector<TDateTime> expected;
  for (int i = 0; i < 40; ++i) expected.push_back(At(i));
  // Back from the last picture through the 14 the ring of 16 keeps behind it.
  for (int i = 38; i >= 25; --i) expected.push_back(At(i));
  EXPECT_EQ(Drawn(), expected);
  TFrameInfo shown;
  std::vector<std::uint8_t> picture;
  ASSERT_TRUE(buffer_.CopyDisplayed(shown, picture));
  EXPECT_EQ(picture, testing::TestPicture(At(25)));
}

class SmallFrameBufferTest : public FrameBufferTest {
protected:
  SmallFrameBufferTest() : FrameBufferTest(2) {}
};

TEST_F(SmallFrameBufferTest, StepBackStopsAtTheWritePosition) {
  PushPicture(1);
  ASSERT_TRUE(buffer_.RenderNext());
  buffer_.StepBack();  // the node two back is the write position
  EXPECT_EQ(log_->Count(), 1u);
}

TEST_F(FrameBufferTest, UndrawablePicturesArePassedOverNotStuckOn) {
  PushPicture(1);
  TFrameInfo shortPayload = TestPictureInfo(At(2), 8, 8);
  shortPayload.DataSize = 10;  // far less than 8 x 8 x 3 / 2
  auto bytes = TestPicture(At(2), 8, 8);
  buffer_.Push(shortPayload, bytes.data());
  TFrameInfo empty = TestPictureInfo(At(3));
  buffer_.Push(empty, nullptr);
  PushPicture(4);
  EXPECT_TRUE(buffer_.RenderNext());
  EXPECT_TRUE(buffer_.RenderNext());
  EXPECT_FALSE(buffer_.RenderNext());
  EXPECT_EQ(Drawn(), (std::vector<TDateTime>{At(1), At(4)}));
  EXPECT_EQ(buffer_.Count(), 0);
}

TEST_F(FrameBufferTest, CopyDisplayedKeepsThePictureWhileTheRingIsOverwritten) {
  PushPicture(1);
  ASSERT_TRUE(buffer_.RenderNext());
  TFrameInfo header;
  std::vector<std::uint8_t> copy;
  ASSERT_TRUE(buffer_.CopyDisplayed(header, copy));
  for (int i = 2; i < 40; ++i) {
    PushPicture(i);
    buffer_.RenderNext();
  }
  EXPECT_EQ(header.Stamp, At(1));
  EXPECT_EQ(testing::TestPictureStamp(copy.data()), At(1));
  EXPECT_EQ(copy.size(), 24u);
}

TEST_F(FrameBufferTest, ClearReturnsToANewRing) {
  for (int i = 0; i < 40; ++i) PushPicture(i);
  buffer_.RenderNext();
  buffer_.Clear();
  EXPECT_EQ(buffer_.Count(), 0);
  EXPECT_EQ(buffer_.Capacity(), 16);
  EXPECT_FALSE(buffer_.RenderNext());
  TFrameInfo header;
  std::vector<std::uint8_t> copy;
  EXPECT_FALSE(buffer_.CopyDisplayed(header, copy));
}

}  // namespace
}  // namespace ospry
