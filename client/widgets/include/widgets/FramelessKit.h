// Free functions of the frameless window kit.
#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

class QWidget;

// The device pixel ratio of the screen of the widget's top-level window; of the primary screen
// without a window handle or screen; 1 without any screen.
double GetScaleFactor(const QWidget* widget);

// The resource path of an image for the primary screen: ":/imgs/<name>", or ":/imgs-2/<name>"
// (double resolution) on a screen whose ratio is above 1.
QString ImagePath(const QString& name);

// Paints source into target as nine pieces: the corners (leftTop.width() x leftTop.height()
// and so on) unscaled at the target's corners, the edges stretched along them, the centre
// stretched both ways; target is cleared to transparent first. False when either pixmap has
// no width or height.
bool DrawNinePatch(const QPixmap& source, const QSize& leftTop, const QSize& rightBottom,
                   QPixmap& target);

// As QApplication::closeAllWindows, but past the top-level widgets whose native window is the
// child of another (an embedded browser's), which refuse to close and would stop it early.
void CloseAllWindows();

namespace framekit {
// Registers the kit's images (idempotent); the kit's classes call it themselves.
void InitResources();
}  // namespace framekit
