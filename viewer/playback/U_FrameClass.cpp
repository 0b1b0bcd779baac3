#include "viewer/playback/U_FrameClass.h"

#include <cstring>

namespace ospry {

TFrameClass::TFrameClass(const TFrameInfo& header, TFramePayload payload) { Assign(header, payload); }

void TFrameClass::Assign(const TFrameInfo& header, TFramePayload payload) {
  header_ = header;
  if (header_.DataSize <= 0 || payload == nullptr) {
    header_.DataSize = 0;
    return;
  }
  const auto size = static_cast<std::size_t>(header_.DataSize);
  if (payload.TakeInto(data_)) {
    // An array shorter than the record says is a fault of the owner's; the
    // record must not promise bytes that are not there.
    if (data_.size() < size) header_.DataSize = static_cast<std::int32_t>(data_.size());
    return;
  }
  if (data_.size() < size) data_.resize(size);
  std::memcpy(data_.data(), payload, size);
}

}  // namespace ospry
