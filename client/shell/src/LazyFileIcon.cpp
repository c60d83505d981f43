/*
 * Puts off reading an icon file until its pixels or sizes are needed. The drawing and size calls
 * go through Icon(), which loads the real QIcon once and then forwards to it, while the null check
 * is answered without loading.
 */
#include "shell/LazyFileIcon.h"

#include <QPainter>

namespace shell {

LazyFileIconEngine::LazyFileIconEngine(const QString& fileName) : fileName_(fileName) {}

QIcon& LazyFileIconEngine::Icon() const {
    // The pointer is mutable because const queries such as availableSizes may be the first to load
    // the icon.
    if (!icon_) icon_ = std::make_shared<QIcon>(fileName_);
    return *icon_;
}

void LazyFileIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
                               QIcon::State state) {
    Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
}

QPixmap LazyFileIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    return Icon().pixmap(size, mode, state);
}

QSize LazyFileIconEngine::actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    return Icon().actualSize(size, mode, state);
}

QList<QSize> LazyFileIconEngine::availableSizes(QIcon::Mode mode, QIcon::State state) const {
    return Icon().availableSizes(mode, state);
}

QString LazyFileIconEngine::key() const {
    return QStringLiteral("LazyFileIconEngine");
}

QIconEngine* LazyFileIconEngine::clone() const {
    auto* copy = new LazyFileIconEngine(fileName_);
    // A clone made after loading shares the loaded icon; one made earlier copies a null pointer
    // and loads its own on first use.
    copy->icon_ = icon_;
    return copy;
}

void LazyFileIconEngine::virtual_hook(int id, void* data) {
    if (id == QIconEngine::IsNullHook) {
        // Asked whenever the icon is set; QIcon(file) is null only without a file name.
        *static_cast<bool*>(data) = icon_ ? icon_->isNull() : fileName_.isEmpty();
        return;
    }
    QIconEngine::virtual_hook(id, data);
}

QIcon LazyFileIcon(const QString& fileName) {
    // The QIcon takes ownership of the engine.
    return QIcon(new LazyFileIconEngine(fileName));
}

}  // namespace shell
