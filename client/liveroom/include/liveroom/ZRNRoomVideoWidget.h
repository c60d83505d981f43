// The frameless tool window whose inner surface the media engine renders into. Qt never paints
// the surface, so engine drawing and Qt painting do not fight over the native window.
#pragma once

#include <QWidget>

class ZRNRoomVideoWidget : public QWidget {
    Q_OBJECT

public:
    explicit ZRNRoomVideoWidget(QWidget* frame);

    QWidget* GetVideoSurface() const { return m_videoWidget; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_videoWidget;
};
