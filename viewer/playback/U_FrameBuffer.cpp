#include "viewer/playback/U_FrameBuffer.h"

#include <cstring>

namespace ospry {

bool IsDrawablePicture(const TFrameInfo& header) {
  if (header.IsAudio || header.Width <= 0 || header.Height <= 0 || header.DataSize <= 0) return false;
  return static_cast<std::uint64_t>(header.DataSize) >= PackedYv12Bytes(header.Width, header.Height);
}

TFrameBuffer::TFrameBuffer(int initialCapacity, std::unique_ptr<IYuvRenderer> renderer)
    : initialCapacity_(initialCapacity < 1 ? 1 : initialCapacity),
      renderer_(std::move(renderer)),
      ring_(std::make_unique<TLinkedList>(initialCapacity_)),
      writePos_(ring_->Head()),
      readPos_(ring_->Head()) {}

TFrameBuffer::~TFrameBuffer() = default;

void TFrameBuffer::Push(const TFrameInfo& header, const std::uint8_t* payload) {
  std::lock_guard<std::mutex> guard(lock_);
  if (writePos_->Next == readPos_) {
    ring_->InsertAfter(writePos_, ring_->Count());
  } else if (keepHistory_ > 0 && writePos_->Next->Data && writePos_->Next->Data->Header().DataSize > 0 &&
             ring_->Count() < keepHistory_ + TLinkedList::Distance(readPos_, writePos_) + 2) {
    // The next write would land on the oldest picture kept behind.
    ring_->InsertAfter(writePos_, 1);
  }
  if (writePos_->Data)
    writePos_->Data->Assign(header, payload);
  else
    writePos_->Data = std::make_unique<TFrameClass>(header, payload);
  writePos_ = writePos_->Next;
}

bool TFrameBuffer::PopNewest(TFrameInfo& header, const std::uint8_t*& payload) {
  std::lock_guard<std::mutex> guard(lock_);
  if (readPos_ == writePos_) return false;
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
  while (readPos_ != writePos_) {
    TLink* node = readPos_;
    readPos_ = node->Next;
    if (!node->Data || !IsDrawablePicture(node->Data->Header())) continue;
    const TFrameInfo& info = node->Data->Header();
    if (renderer_)
      renderer_->DrawPicture(node->Data->Data().data(), info.Width, info.Height, info.FrameType,
                             info.Colour, info.Window);
    return true;
  }
  return false;
}

bool TFrameBuffer::RenderNext() {
  std::lock_guard<std::mutex> guard(lock_);
  return RenderNextLocked();
}

int TFrameBuffer::SkipPending(int keep) {
  std::lock_guard<std::mutex> guard(lock_);
  int skipped = 0;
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

void TFrameBuffer::MoveAllFrom(TFrameBuffer& other) {
  if (&other == this) return;
  TFrameInfo header;
  const std::uint8_t* payload = nullptr;
  while (other.PopNewest(header, payload)) Push(header, payload);
}

void TFrameBuffer::Clear() {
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
  readPos_ = writePos_;
  keepHistory_ = 0;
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
  if (renderer_) renderer_->DrawFrame(shown->Data->Data().data(), info.Width, info.Height, info.FrameType, window);
}

void TFrameBuffer::Repaint() {
  std::lock_guard<std::mutex> guard(lock_);
  if (renderer_) renderer_->Repaint();
}

}  // namespace ospry
