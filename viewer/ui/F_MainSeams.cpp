// TFMain: the dialog side's part of the main window (the play control bar,
// full screen, hidden controls, snapshots, help, About, video information and
// authentication). These bodies keep the window usable without it; the
// dialog side replaces this file with files of its own.
#include "viewer/ui/F_Main.h"

namespace ospry {

void TFMain::CreatePlayControl() {}
void TFMain::PlayControlShowState(const std::string&, double) {}
void TFMain::PlayControlShowSpeed(double) {}
void TFMain::PlayControlShowSync(bool) {}
void TFMain::PlayControlShowSound(bool) {}
void TFMain::mi_VideoInfoClick() {}
void TFMain::mi_VerifyClick() {}
void TFMain::mi_FullScreenClick() {}
void TFMain::mi_HideControlsClick() {}
void TFMain::mi_SSClick() {}
void TFMain::mi_SubHelpClick() {}
void TFMain::mi_AboutClick() {}
bool TFMain::ShowControlsOnPanelClick() { return false; }
void TFMain::DestroyDialogs() {}

}  // namespace ospry
