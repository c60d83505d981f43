// Makes a top-level widget a frameless window that still behaves like a native one: dragging
// by its caption and resizing by its edges (through the window system), image system buttons,
// a maximised size inside the work area, a soft shadow and centring.
#pragma once

#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>

#include "widgets/FrameGeometry.h"

class QBoxLayout;
class QLayout;
class QWidget;
class CGroupPushButton;

class WindowHandler : public QObject {
    Q_OBJECT
public:
    // With the shadow, the widget grows by 5 pixels on every side and so do the main layout's
    // margins.
    WindowHandler(QWidget* widget, QLayout* mainLayout, QLayout* titleLayout,
                  QBoxLayout* balanceLayout, QBoxLayout* buttonLayout, bool shadow);
    ~WindowHandler() override;

    // attachFlags: framekit::kBalanceSpacing, framekit::kResizable. mainCloseImages picks the
    // main window's 24 x 24 close button instead of the dialogs' 9 x 9 one.
    void Attach(int attachFlags, bool mainCloseImages);

    // For the owner's paintEvent.
    void PaintShadow();

    CGroupPushButton* GetCloseButton() const { return close_; }
    CGroupPushButton* GetMaxButton() const { return max_; }
    CGroupPushButton* GetMinButton() const { return min_; }
    CGroupPushButton* GetRestoreButton() const { return restore_; }

    // The region under a global point, as the kit would act on it; NoRegion over a child that
    // takes the mouse itself (a button, a combo box, a line edit, a scroll area's viewport).
    framekit::HitRegion RegionAt(const QPoint& globalPos) const;

signals:
    void closeClicked();
    void minClicked();
    void restoreClicked();
    void maxClicked();
    void fullSrceenClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateButtons(bool mainCloseImages);
    void CentreWindow();
    void OnWindowStateChanged();

    QWidget* widget_;
    QLayout* mainLayout_;
    QLayout* titleLayout_;
    QBoxLayout* balanceLayout_;
    QBoxLayout* buttonLayout_;
    QPointer<CGroupPushButton> max_;
    QPointer<CGroupPushButton> min_;
    QPointer<CGroupPushButton> close_;
    QPointer<CGroupPushButton> restore_;
    int attachFlags_ = 0;
    bool shadow_;
    QPixmap shadowPixmap_;
    framekit::HitRegion region_ = framekit::HitRegion::NoRegion;
};
