/*
 * A growable ring of frame nodes that queues decoded pictures and draws them one at a time.
 * Pending frames run from readPos_ up to, not including, writePos_; equal positions mean nothing
 * is pending, and the node just behind readPos_ is the picture on screen unless it is the write
 * node. Writers call Push, PopNewest or TakeNewest, while the drawing side calls RenderNext and
 * StepBack. KeepHistory and ReleaseShown decide whether nodes behind the screen keep their
 * pictures. Frames that are replaced or released are freed after lock_ is dropped.
 */
#include "viewer/playback/U_FrameBuffer.h"

#include <cstring>

namespace ospry {

// Rejects audio, non-positive sizes, and payloads too short for the dimensions in packed YV12; the
// cast is safe because DataSize > 0 has already been checked.
bool IsDrawablePicture(const TFrameInfo& header) {
  if (header.IsAudio || header.Width <= 0 || header.Height <= 0 || header.DataSize <= 0) return false;
  return static_cast<std::uint64_t>(header.DataSize) >= PackedYv12Bytes(header.Width, header.Height);
}

// The capacity is clamped to at least 1, and both positions start at the head: nothing pending,
// nothing shown.
TFrameBuffer::TFrameBuffer(int initialCapacity, std::unique_ptr<IYuvRenderer> renderer)
    : initialCapacity_(initialCapacity < 1 ? 1 : initialCapacity),
      renderer_(std::move(renderer)),
      ring_(std::make_unique<TLinkedList>(initialCapacity_)),
      writePos_(ring_->Head()),
      readPos_(ring_->Head()) {}

TFrameBuffer::~TFrameBuffer() = default;

TLink* TFrameBuffer::WriteNodeLocked() {
  // Writing here would move writePos_ onto readPos_, which reads as empty and would lose every
  // pending frame, so the ring doubles: 4 nodes with 3 pending become 8.
  if (writePos_->Next == readPos_) {
    // With keepHistory_ 2, 1 pending and 4 nodes, 4 < 2+1+2 holds, so one node is inserted instead
    // of overwriting history. Discarded nodes (DataSize 0) never trigger this.
    ring_->InsertAfter(writePos_, ring_->Count());
  } else if (keepHistory_ > 0 && writePos_->Next->Data && writePos_->Next->Data->Header().DataSize > 0 &&
             ring_->Count() < keepHistory_ + TLinkedList::Distance(readPos_, writePos_) + 2) {
    // The next write would land on the oldest picture kept behind.
    ring_->InsertAfter(writePos_, 1);
  }
  return writePos_;
}

void TFrameBuffer::Push(const TFrameInfo& header, TFramePayload payload) {
  std::lock_guard<std::mutex> guard(lock_);
  TLink* node = WriteNodeLocked();
  // An existing TFrameClass is reused through Assign so its array is kept rather than reallocated.
  if (node->Data)
    node->Data->Assign(header, payload);
  else
    node->Data = std::make_unique<TFrameClass>(header, payload);
  writePos_ = node->Next;
}

// Returns what the node held so the caller can free it after releasing lock_.
std::unique_ptr<TFrameClass> TFrameBuffer::PushFrameLocked(std::unique_ptr<TFrameClass> frame) {
  TLink* node = WriteNodeLocked();
  std::swap(node->Data, frame);
  writePos_ = node->Next;
  return frame;
}

bool TFrameBuffer::PopNewest(TFrameInfo& header, const std::uint8_t*& payload) {
  std::lock_guard<std::mutex> guard(lock_);
  if (readPos_ == writePos_) return false;
  // Moving writePos_ back un-queues the newest frame, but its data stays in place. The returned
  // payload points into the node that the next write reuses.
  TLink* node = writePos_->Prev;
  header = node->Data->Header();
  payload = node->Data->Data().data();
  writePos_ = node;
  return true;
}

TFrameInfo TFrameBuffer::PeekNextHeader() {
  std::lock_guard<std::mutex> guard(lock_);
  if (readPos_ != writePos_ && readPos_->Data) return readPos_->Data->Header();
  return TFrameInfo{};
}

bool TFrameBuffer::RenderNextLocked() {
  // Undrawable frames are consumed and skipped. After a draw, readPos_ sits just past the drawn
  // node, which makes that node the shown picture.
  while (readPos_ != writePos_) {
    TLink* node = readPos_;
    readPos_ = node->Next;
    if (!node->Data || !IsDrawablePicture(node->Data->Header())) continue;
    const TFrameInfo& info = node->Data->Header();
    if (renderer_)
      renderer_->DrawPicture(node->Data->Data().data(), info.Width, info.Height, info.FrameType,
                             info.Colour, info.Window);
    // onShown_ runs while lock_ is held, so it must not call back into this non-recursive buffer.
    if (onShown_) onShown_(info);
    return true;
  }
  return false;
}

bool TFrameBuffer::RenderNext() {
  // Declared before the guard so the released frames are destroyed after the lock is dropped.
  std::vector<std::unique_ptr<TFrameClass>> released;
  std::lock_guard<std::mutex> guard(lock_);
  const bool drawn = RenderNextLocked();
  if (drawn && releaseShown_) released = TakeUnusedLocked();
  return drawn;
}

bool TFrameBuffer::IsShownLocked(const TLink* node) const {
  return node == readPos_->Prev && node != writePos_;
}

std::vector<std::unique_ptr<TFrameClass>> TFrameBuffer::TakeUnusedLocked() {
  // The nodes from the write position up to the picture on screen (or up to
  // the read position when nothing is on screen) are neither pending nor
  // shown.
  std::vector<std::unique_ptr<TFrameClass>> unused;
  // Example: ring A B C D with C and D pending, writePos_ at A and B shown. Only A is taken. With
  // nothing pending and nothing shown, stop equals writePos_ and every node is emptied.
  TLink* const stop = IsShownLocked(readPos_->Prev) ? readPos_->Prev : readPos_;
  TLink* node = writePos_;
  do {
    if (node->Data) unused.push_back(std::move(node->Data));
    node = node->Next;
  } while (node != stop && node != writePos_);
  return unused;
}

void TFrameBuffer::ReleaseShown(bool on) {
  std::vector<std::unique_ptr<TFrameClass>> released;
  std::lock_guard<std::mutex> guard(lock_);
  releaseShown_ = on;
  if (on) released = TakeUnusedLocked();
}

int TFrameBuffer::StoredPictures() {
  std::lock_guard<std::mutex> guard(lock_);
  int stored = 0;
  TLink* node = ring_->Head();
  do {
    // Counts nodes that hold payload memory, not pending frames.
    if (node->Data && node->Data->Data().capacity() > 0) ++stored;
    node = node->Next;
  } while (node != ring_->Head());
  return stored;
}

int TFrameBuffer::SkipPending(int keep) {
  std::lock_guard<std::mutex> guard(lock_);
  int skipped = 0;
  // Drops the oldest pending frames without drawing them, until at most keep remain.
  while (TLinkedList::Distance(readPos_, writePos_) > keep) {
    readPos_ = readPos_->Next;
    ++skipped;
  }
  return skipped;
}

bool TFrameBuffer::StepBack() {
  std::lock_guard<std::mutex> guard(lock_);
  TLink* older = readPos_->Prev->Prev;
  if (older == writePos_ || !older->Data || !IsDrawablePicture(older->Data->Header())) return false;
  // Also refuse when the older node is pending (a ring of two nodes), which
  // would make the pending frames look drawn.
  if (readPos_->Prev == writePos_) return false;
  // readPos_->Next is the picture that was on screen, so after drawing the older one it is pending
  // again, and the next RenderNext redraws it.
  readPos_ = older;
  return RenderNextLocked();
}

void TFrameBuffer::KeepHistory(int pictures) {
  std::lock_guard<std::mutex> guard(lock_);
  keepHistory_ = pictures < 0 ? 0 : pictures;
}

void TFrameBuffer::PeekDisplayed(TFrameInfo& header, const std::uint8_t*& payload) {
  std::lock_guard<std::mutex> guard(lock_);
  TLink* shown = readPos_->Prev;
  // Discard leaves headers with DataSize 0; these count as nothing displayed.
  if (shown == writePos_ || !shown->Data || shown->Data->Header().DataSize <= 0) {
    header = TFrameInfo{};
    payload = nullptr;
    return;
  }
  header = shown->Data->Header();
  payload = shown->Data->Data().data();
}

bool TFrameBuffer::CopyDisplayed(TFrameInfo& header, std::vector<std::uint8_t>& picture) {
  std::lock_guard<std::mutex> guard(lock_);
  TLink* shown = readPos_->Prev;
  if (shown == writePos_ || !shown->Data || !IsDrawablePicture(shown->Data->Header())) {
    header = TFrameInfo{};
    picture.clear();
    return false;
  }
  header = shown->Data->Header();
  // IsDrawablePicture has already ensured DataSize covers the picture's packed size.
  const auto size = static_cast<std::size_t>(header.DataSize);
  picture.assign(shown->Data->Data().begin(), shown->Data->Data().begin() + size);
  return true;
}

int TFrameBuffer::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  return TLinkedList::Distance(readPos_, writePos_);
}

int TFrameBuffer::Capacity() {
  std::lock_guard<std::mutex> guard(lock_);
  return ring_->Count();
}

bool TFrameBuffer::TakeNewest(std::unique_ptr<TFrameClass>& frame) {
  std::lock_guard<std::mutex> guard(lock_);
  if (readPos_ == writePos_) return false;
  // The node's Data is moved out and left empty.
  writePos_ = writePos_->Prev;
  frame = std::move(writePos_->Data);
  return true;
}

void TFrameBuffer::MoveAllFrom(TFrameBuffer& other) {
  // Returns at once for itself. Frames come newest first, so this buffer receives them in reverse
  // order. The two locks are never held together.
  if (&other == this) return;
  std::unique_ptr<TFrameClass> frame;
  while (other.TakeNewest(frame)) {
    if (!frame) continue;
    std::unique_ptr<TFrameClass> replaced;
    {
      std::lock_guard<std::mutex> guard(lock_);
      replaced = PushFrameLocked(std::move(frame));
    }
    // What the node held before is freed here, outside the lock.
  }
}

void TFrameBuffer::Clear() {
  // The new ring is built before locking, and the old one, swapped into fresh, is freed after
  // unlocking.
  auto fresh = std::make_unique<TLinkedList>(initialCapacity_);
  {
    std::lock_guard<std::mutex> guard(lock_);
    ring_.swap(fresh);
    writePos_ = ring_->Head();
    readPos_ = ring_->Head();
    keepHistory_ = 0;
  }
  // fresh now holds the old ring; it is freed here, outside the lock.
}

void TFrameBuffer::Discard() {
  std::lock_guard<std::mutex> guard(lock_);
  TLink* node = ring_->Head();
  do {
    // No payload: never drawn, shown or stepped back to; the array stays.
    if (node->Data) node->Data->Assign(TFrameInfo{}, nullptr);
    node = node->Next;
  } while (node != ring_->Head());
  // Pending frames are dropped while the node arrays are kept for reuse.
  readPos_ = writePos_;
  keepHistory_ = 0;
}

void TFrameBuffer::ClearKeepingShown() {
  // At least two nodes, so the shown picture can sit at the head while writing starts at the next
  // node. With one node, writePos_ would be the head and IsShownLocked would reject it.
  auto fresh = std::make_unique<TLinkedList>(initialCapacity_ < 2 ? 2 : initialCapacity_);
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::unique_ptr<TFrameClass> shown;
    if (IsShownLocked(readPos_->Prev)) shown = std::move(readPos_->Prev->Data);
    ring_.swap(fresh);
    writePos_ = ring_->Head();
    readPos_ = ring_->Head();
    keepHistory_ = 0;
    if (shown) {
      // The head holds the picture on screen; pending pictures start after it.
      ring_->Head()->Data = std::move(shown);
      writePos_ = ring_->Head()->Next;
      readPos_ = writePos_;
    }
  }
}

void TFrameBuffer::MoveToWindow(TWindowHandle window) {
  std::lock_guard<std::mutex> guard(lock_);
  TLink* node = ring_->Head();
  do {
    if (node->Data) node->Data->SetWindow(window);
    node = node->Next;
  } while (node != ring_->Head());
  TLink* shown = readPos_->Prev;
  if (shown == writePos_ || !shown->Data || !IsDrawablePicture(shown->Data->Header())) return;
  const TFrameInfo& info = shown->Data->Header();
  // Redraws the picture on screen in the new window without raising onShown_.
  if (renderer_) renderer_->DrawFrame(shown->Data->Data().data(), info.Width, info.Height, info.FrameType, window);
}

void TFrameBuffer::SetOnShown(TShownEvent handler) {
  std::lock_guard<std::mutex> guard(lock_);
  onShown_ = std::move(handler);
}

void TFrameBuffer::Repaint() {
  std::lock_guard<std::mutex> guard(lock_);
  if (renderer_) renderer_->Repaint();
}

}  // namespace ospry
