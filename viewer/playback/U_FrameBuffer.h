#pragma once
// The frame ring of one view: pictures waiting to be drawn, and behind them
// the pictures already shown, kept for stepping back while paused.
//
// Pending frames run from the read position (included) to the write position
// (excluded). The node before the read position holds the picture on screen;
// the nodes before it hold older pictures until the write position reaches
// them. A push into a full ring doubles it, so the producer never waits and no
// frame is dropped. Nodes keep their frame objects, so steady-state play does
// not allocate; with ReleaseShown on (slow backward play) a picture's memory
// goes as soon as the next one is drawn instead, so the buffer holds only
// what is pending and the picture on screen.
//
// Only drawable pictures are drawn: width and height above 0 and a payload of
// at least width x height x 3 / 2 bytes. RenderNext passes over a pending
// frame that is not drawable instead of stopping at it for ever.
//
// Threading: every operation takes the buffer's lock for its whole duration
// (Clear frees the old ring after releasing it), so any thread may call any
// operation. The renderer is only ever called with the lock held. Callers that
// hold the render throttle's lock take this lock second.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/VideoOutput.h"
#include "viewer/decoding/U_FrameInfo.h"
#include "viewer/playback/U_LinkedList.h"

namespace ospry {

class TFrameBuffer {
public:
  // renderer may be null for a buffer that is never drawn (a staging buffer);
  // RenderNext then advances without drawing.
  TFrameBuffer(int initialCapacity, std::unique_ptr<IYuvRenderer> renderer);
  ~TFrameBuffer();
  TFrameBuffer(const TFrameBuffer&) = delete;
  TFrameBuffer& operator=(const TFrameBuffer&) = delete;

  // Stores the frame at the write position (taking the payload's array when
  // it is takeable, else copying it) and advances it.
  void Push(const TFrameInfo& header, TFramePayload payload);
  // Takes back the most recently pushed pending frame. payload points into the
  // buffer and stays valid until that node is written again; callers must make
  // sure nobody pushes into this buffer meanwhile. False when nothing is
  // pending.
  bool PopNewest(TFrameInfo& header, const std::uint8_t*& payload);
  // While on, the picture drawn before the one on screen is freed as soon as
  // the one on screen is drawn, and pictures neither pending nor on screen
  // are freed at once: nothing is kept for stepping back. For slow backward
  // play, where the pictures behind are later ones that no step goes back to
  // and keeping them would hold a second decoded group. Kept by Clear.
  void ReleaseShown(bool on);
  // Nodes that hold a picture's memory (pending, on screen, kept behind).
  int StoredPictures();
  // The record of the next frame to draw; all zero when there is none.
  TFrameInfo PeekNextHeader();
  // Draws the next pending drawable picture and advances past it. False when
  // no drawable picture is pending.
  bool RenderNext();
  // Passes over the oldest pending frames without drawing them until keep
  // are left; those passed over are kept behind as if shown, for stepping
  // back. Returns how many were passed over.
  int SkipPending(int keep);
  // Draws the picture shown before the one on screen; false (nothing drawn)
  // when there is none left.
  bool StepBack();
  // While pictures > 0 a push grows the ring by a node instead of writing
  // over the oldest picture behind the one on screen, until that many are
  // kept (a seek's run-up, kept whole for frame back); 0 lets pushes write
  // over them again. Clear resets it to 0.
  void KeepHistory(int pictures);
  // The picture on screen; header.DataSize is 0 when there is none. payload
  // is valid only until the next push (or draw, with ReleaseShown on); prefer
  // CopyDisplayed.
  void PeekDisplayed(TFrameInfo& header, const std::uint8_t*& payload);
  // Copies the picture on screen under the lock; false when there is none.
  bool CopyDisplayed(TFrameInfo& header, std::vector<std::uint8_t>& picture);
  // Number of pending frames.
  int Count();
  // Number of nodes of the ring.
  int Capacity();
  // Moves every pending frame of other here, newest first (so a run arrives
  // reversed). The frames themselves move, not copies: other keeps no memory
  // of them. Takes one buffer's lock at a time, never both; nobody else may
  // push into other meanwhile.
  void MoveAllFrom(TFrameBuffer& other);
  // Back to the state after construction (ReleaseShown stays as it was).
  void Clear();
  // Forgets every picture (pending, on screen, kept behind) like Clear, but
  // keeps the nodes and their payload arrays, so the pictures that follow
  // (a seek's run-up, up to a group) are stored without allocating.
  void Discard();
  // Drops every pending picture and every one kept behind, but keeps the
  // picture on screen, so that it is still reported (snapshot, ShownStamp)
  // until a new one replaces it.
  void ClearKeepingShown();
  // Presents the renderer's last picture again.
  void Repaint();
  // Told the record of every picture that comes on screen (RenderNext,
  // StepBack; not a redraw of the same picture), with the buffer's lock held:
  // it may take only leaf locks and must not call into this buffer.
  using TShownEvent = std::function<void(const TFrameInfo& shown)>;
  void SetOnShown(TShownEvent handler);
  // Every stored picture (the one on screen, those kept for stepping back and
  // the pending ones) is drawn into window from now on, and the picture on
  // screen is drawn there at once, so a view that moves to another window
  // keeps its picture and its history.
  void MoveToWindow(TWindowHandle window);

private:
  bool RenderNextLocked();
  // Takes the frame out of the most recently pushed pending node (which is
  // no longer pending); false when nothing is pending.
  bool TakeNewest(std::unique_ptr<TFrameClass>& frame);
  // The node the next push writes, after growing the ring as Push must.
  TLink* WriteNodeLocked();
  // Stores frame at the write position as Push does; returns what the node
  // held, to be freed outside the lock.
  std::unique_ptr<TFrameClass> PushFrameLocked(std::unique_ptr<TFrameClass> frame);
  // Frees the frames of nodes that are neither pending nor on screen;
  // returns them to be freed outside the lock.
  std::vector<std::unique_ptr<TFrameClass>> TakeUnusedLocked();
  bool IsShownLocked(const TLink* node) const;

  const int initialCapacity_;
  std::mutex lock_;
  std::unique_ptr<IYuvRenderer> renderer_;  // guarded by lock_
  std::unique_ptr<TLinkedList> ring_;       // guarded by lock_
  TLink* writePos_;                         // guarded by lock_
  TLink* readPos_;                          // guarded by lock_
  int keepHistory_ = 0;                     // guarded by lock_
  bool releaseShown_ = false;               // guarded by lock_
  TShownEvent onShown_;                     // guarded by lock_
};

// Whether a picture record with its payload can be drawn safely.
bool IsDrawablePicture(const TFrameInfo& header);

}  // namespace ospry
