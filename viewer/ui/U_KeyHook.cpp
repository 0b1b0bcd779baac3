#include "viewer/ui/U_KeyHook.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace ospry {

TKeyHook::TKeyHook(THandler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {
  qApp->installEventFilter(this);
}

TKeyHook::~TKeyHook() {
  if (qApp) qApp->removeEventFilter(this);
}

bool TKeyHook::KeyOf(int key, Qt::KeyboardModifiers modifiers, TViewerKey& out) {
  // The keypad flag does not matter; other modifiers make another key.
  const Qt::KeyboardModifiers mods = modifiers & ~Qt::KeypadModifier;
  const bool plain = mods == Qt::NoModifier;
  const bool ctrl = mods == Qt::ControlModifier;
  if (plain && key == Qt::Key_Escape) out = TViewerKey::kFullScreen;
  else if (ctrl && key == Qt::Key_F1) out = TViewerKey::kHideControls;
  else if (plain && key == Qt::Key_Space) out = TViewerKey::kPause;
  else if (plain && key == Qt::Key_Left) out = TViewerKey::kFrameBack;
  else if (plain && key == Qt::Key_Right) out = TViewerKey::kFrameForward;
  else if (ctrl && key == Qt::Key_O) out = TViewerKey::kOpen;
  else if (ctrl && key == Qt::Key_S) out = TViewerKey::kSnapshot;
  else return false;
  return true;
}

bool TKeyHook::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return QObject::eventFilter(watched, event);
  // Every key event passes the application once per widget on its way up;
  // act on the one sent to a window's focus, not again for each parent.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget) return QObject::eventFilter(watched, event);
  // A modal dialog or an open menu owns the keys (Esc closes it).
  if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  TViewerKey viewerKey;
  if (!KeyOf(key->key(), key->modifiers(), viewerKey)) return false;
  if (type == QEvent::ShortcutOverride) {
    // Claim the key so no shortcut of a menu takes it as well; the key
    // press that follows does the work.
    event->accept();
    return true;
  }
  if (key->isAutoRepeat() && viewerKey != TViewerKey::kFrameBack && viewerKey != TViewerKey::kFrameForward)
    return true;
  return handler_ && handler_(viewerKey);
}

}  // namespace ospry
