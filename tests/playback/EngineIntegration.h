#pragma once
// Sources for the engine's end-to-end test: a master and secondary pair with
// a gap of more than 10 s. Made as clip files with the writer and opened with
// the clip file source.
#include <memory>
#include <vector>

#include "viewer/sources/U_Interfaces.h"

namespace ospry::testing {

class TSyncPair {
public:
  virtual ~TSyncPair() = default;
  virtual IQuernVideoSource* Master() = 0;
  virtual IQuernVideoSource* Secondary() = 0;  // on another day, slightly out of step
  virtual TDateTime SeekTarget() = 0;          // a time in the master's first clip
  virtual TDateTime SeekTimeOfDay() = 0;
  virtual TDateTime AfterGapTimeOfDay() = 0;   // inside the clip after the gap
};

std::unique_ptr<TSyncPair> MakeSyncPair();

}  // namespace ospry::testing
