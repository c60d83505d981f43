// Shapes a translucent tool window to its visible parts. Without a compositing manager X draws
// the transparent pixels of such a window black, which would hide the video under it; the shape
// lets the video show between the parts.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <vector>

class ZRNWindowShape : public QObject {
public:
    // Follows the window and the parts (its descendants) as they show, hide, move and resize.
    ZRNWindowShape(QWidget* window, std::vector<QWidget*> parts);

    void Update();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    std::vector<QPointer<QWidget>> m_parts;
};
