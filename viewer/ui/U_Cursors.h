#pragma once
// The viewer's own pointer shapes, drawn by the program (32 x 32, black outline
// on white, with their hot spots):
//   "CR_HAND"    an open hand (over the timeline's band and cursor), hot spot
//                at the palm's centre;
//   "CR_GRAB"    a closed hand (while the band is dragged);
//   "CR_PICKUP"  a closed hand over a left-right arrow (while the timeline
//                cursor is dragged);
//   "CR_ZOOMOUT", "CR_ZOOMIN"  a magnifier with a minus or a plus sign, hot
//                spot at the lens's centre.
// Names are matched without regard to case; an unknown name gives the arrow.
//
// Threading: main thread only (needs the GUI application).
#include <QCursor>
#include <QString>

namespace ospry {

QCursor SkinCursor(const QString& name);

}  // namespace ospry
