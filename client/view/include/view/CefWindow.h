// The native window a browser of the browser library lives in.
#pragma once

#include <QWindow>

class CefWindow : public QWindow {
    Q_OBJECT

public:
    explicit CefWindow(QWindow* parent = nullptr);
    // Its native window goes first, before the browser's child window is left without a parent.
    ~CefWindow() override;

signals:
    // After every expose and every resize.
    void signalResize();

protected:
    void exposeEvent(QExposeEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};
