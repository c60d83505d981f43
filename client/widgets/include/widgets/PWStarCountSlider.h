// The star bar of a student row: a slider the user cannot move.
#pragma once

#include <QSlider>

class PWStarCountSlider : public QSlider {
    Q_OBJECT

public:
    explicit PWStarCountSlider(QWidget* parent = nullptr);
    ~PWStarCountSlider() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};
