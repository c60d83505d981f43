// An icon read from its file only when it is first drawn or asked for a pixmap or its sizes.
// The main window's icon is decoded at start otherwise, though the platform may never ask for
// it (offscreen) or asks only once the window is created (X11).
#pragma once

#include <QIcon>
#include <QIconEngine>
#include <QString>
#include <memory>

namespace shell {

class LazyFileIconEngine : public QIconEngine {
public:
    explicit LazyFileIconEngine(const QString& fileName);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) const override;
    QString key() const override;
    QIconEngine* clone() const override;
    void virtual_hook(int id, void* data) override;

private:
    QIcon& Icon() const;

    QString fileName_;
    // Shared by the clones, which QIcon makes when it detaches.
    mutable std::shared_ptr<QIcon> icon_;
};

// QIcon(fileName), read on first use.
QIcon LazyFileIcon(const QString& fileName);

}  // namespace shell
