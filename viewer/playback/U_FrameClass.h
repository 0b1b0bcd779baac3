#pragma once
// One stored decoded frame: its record and a payload array that is reused
// from frame to frame and only ever grows.
//
// Threading: not thread-safe; the frame buffer that holds it serialises use.
#include <cstdint>
#include <vector>

#include "viewer/decoding/U_FrameInfo.h"

namespace ospry {

class TFrameClass {
public:
  // Stores the record and header.DataSize bytes of payload (none when
  // DataSize <= 0 or payload is null; DataSize is then stored as 0): takes
  // the payload's array when it can, else copies the bytes.
  TFrameClass(const TFrameInfo& header, TFramePayload payload);

  // Reuses the object for another frame: a copied payload goes into the
  // array, which grows when it is too short and never shrinks; a taken one
  // brings its own array, and the old one goes to the payload's owner.
  void Assign(const TFrameInfo& header, TFramePayload payload);

  const TFrameInfo& Header() const { return header_; }
  // Sends the frame to another view.
  void SetWindow(TWindowHandle window) { header_.Window = window; }
  // The first Header().DataSize bytes are the payload; the array may be longer.
  const std::vector<std::uint8_t>& Data() const { return data_; }

private:
  TFrameInfo header_;
  std::vector<std::uint8_t> data_;
};

}  // namespace ospry
