#pragma once
// A timed run of the viewer, for `make run` on a machine without a display:
// with OSPRY_RUN_SECONDS set (a positive number), the main window closes itself
// after that many seconds, first saving a screenshot of the screen to the file
// named by OSPRY_RUN_SCREENSHOT (when set) and printing on standard output
// what played: the channels, the pictures each view showed and the time the
// selected channel reached.
//
// Threading: main thread only.
namespace ospry {

class TFMain;

// Arms the timed run on window when the environment asks for one; false
// otherwise.
bool ArmTimedRun(TFMain& window);

}  // namespace ospry
