#include "widgets/FramelessKit.h"

#include <QApplication>
#include <QGuiApplication>
#include <QList>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <mutex>

#include "widgets/FrameGeometry.h"

// The images are compiled into this static library; nothing references their object file, so
// they are registered by hand.
static void InitFramekitResources() {
    Q_INIT_RESOURCE(framekit);
}

namespace framekit {
void InitResources() {
    static std::once_flag once;
    std::call_once(once, InitFramekitResources);
}
}  // namespace framekit

double GetScaleFactor(const QWidget* widget) {
    if (widget) {
        const QWidget* top = widget->window();
        if (const QWindow* handle = top ? top->windowHandle() : nullptr) {
            if (const QScreen* screen = handle->screen()) return screen->devicePixelRatio();
        }
    }
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        return primary->devicePixelRatio();
    return 1;
}

QString ImagePath(const QString& name) {
    framekit::InitResources();
    const QScreen* primary = QGuiApplication::primaryScreen();
    return framekit::ImagePathFor(primary ? primary->devicePixelRatio() : 1, name);
}

bool DrawNinePatch(const QPixmap& source, const QSize& leftTop, const QSize& rightBottom,
                   QPixmap& target) {
    if (source.width() == 0 || source.height() == 0 || target.width() == 0 || target.height() == 0)
        return false;
    target.fill(Qt::transparent);
    const int l = leftTop.width(), t = leftTop.height();
    const int r = rightBottom.width(), b = rightBottom.height();
    const int sw = source.width(), sh = source.height();
    const int tw = target.width(), th = target.height();
    // Source and target columns and rows: the corner, the stretched middle, the corner.
    const int sx[3] = {0, l, sw - r}, sWidth[3] = {l, sw - l - r, r};
    const int sy[3] = {0, t, sh - b}, sHeight[3] = {t, sh - t - b, b};
    const int tx[3] = {0, l, tw - r}, tWidth[3] = {l, tw - l - r, r};
    const int ty[3] = {0, t, th - b}, tHeight[3] = {t, th - t - b, b};
    QPainter painter(&target);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            if (sWidth[column] <= 0 || sHeight[row] <= 0 || tWidth[column] <= 0 ||
                tHeight[row] <= 0)
                continue;
            painter.drawPixmap(QRect(tx[column], ty[row], tWidth[column], tHeight[row]), source,
                               QRect(sx[column], sy[row], sWidth[column], sHeight[row]));
        }
    }
    return true;
}

// As QApplication::closeAllWindows, but past the browsers' own widgets: they are top-level
// widgets whose native window is a child of ours, which QWindow::close refuses, and that refusal
// would end closeAllWindows at whichever came first.
void CloseAllWindows() {
    QList<QPointer<QWidget>> tried;
    for (;;) {
        QWidget* next = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible() || widget->windowType() == Qt::Desktop ||
                widget->testAttribute(Qt::WA_DontShowOnScreen) || tried.contains(widget))
                continue;
            const QWindow* handle = widget->windowHandle();
            if (handle && handle->parent()) continue;
            next = widget;
            break;
        }
        if (!next) return;
        tried.append(next);
        // A window that refuses stops it, as it stops closeAllWindows.
        if (!next->close()) return;
    }
}
