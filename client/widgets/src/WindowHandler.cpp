/*
 * Gives a frameless widget the behaviour of a native window: moving by the caption, resizing at
 * the edges, title buttons and a shadow. The constructor makes room for the shadow, and Attach
 * then sets the window flags, creates the buttons and installs the event filter that drives the
 * rest. region_ remembers what lies under the mouse between events. PaintShadow paints on the
 * widget itself, so it has to be called from within that widget's paint event.
 */
#include "widgets/WindowHandler.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyleOption>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "widgets/CGroupPushButton.h"
#include "widgets/FramelessKit.h"

using framekit::HitRegion;

namespace {

constexpr int kShadowWidth = 5;

// These children need their own clicks, so a press on them must not move or resize the window.
// inherits() also accepts subclasses, and a null child counts as empty space.
bool TakesTheMouseItself(const QWidget* child) {
    return child && (child->inherits("QAbstractButton") || child->inherits("QComboBox") ||
                     child->inherits("QLineEdit") ||
                     child->objectName() == QLatin1String("qt_scrollarea_viewport"));
}

}  // namespace

WindowHandler::WindowHandler(QWidget* widget, QLayout* mainLayout, QLayout* titleLayout,
                             QBoxLayout* balanceLayout, QBoxLayout* buttonLayout, bool shadow)
    : QObject(widget),
      widget_(widget),
      mainLayout_(mainLayout),
      titleLayout_(titleLayout),
      balanceLayout_(balanceLayout),
      buttonLayout_(buttonLayout),
      shadow_(shadow) {
    framekit::InitResources();
    widget_->setWindowIcon(QIcon(QStringLiteral(":/icon/orbelle")));
    if (shadow_) {
        // The widget grows by the same amount as the margins, so the content keeps its size. A 400
        // by 300 widget becomes 410 by 310 with 5 more pixels of margin on each side.
        widget_->resize(widget_->width() + 2 * kShadowWidth, widget_->height() + 2 * kShadowWidth);
        if (mainLayout_) {
            QMargins margins = mainLayout_->contentsMargins();
            margins += QMargins(kShadowWidth, kShadowWidth, kShadowWidth, kShadowWidth);
            mainLayout_->setContentsMargins(margins);
        }
    }
}

WindowHandler::~WindowHandler() = default;

// Call this before the widget is shown, because setWindowFlags hides a visible widget. Minimise,
// maximise and close hints already set on it are kept, and CreateButtons reads them to decide
// which buttons exist.
void WindowHandler::Attach(int attachFlags, bool mainCloseImages) {
    attachFlags_ = attachFlags;
    Qt::WindowFlags flags = widget_->windowFlags();
    flags &= ~(Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    flags |= Qt::FramelessWindowHint;
    widget_->setWindowFlags(flags);
    if (shadow_) widget_->setAttribute(Qt::WA_TranslucentBackground);
    // Moves without a button pressed set the resize cursors.
    widget_->setMouseTracking(true);
    widget_->installEventFilter(this);

    CreateButtons(mainCloseImages);
    if (max_) connect(max_, &QPushButton::clicked, this, &WindowHandler::maxClicked);
    if (min_) connect(min_, &QPushButton::clicked, this, &WindowHandler::minClicked);
    if (restore_) connect(restore_, &QPushButton::clicked, this, &WindowHandler::restoreClicked);
    if (close_) connect(close_, &QPushButton::clicked, this, &WindowHandler::closeClicked);
    if (restore_) restore_->SetButtonHidden(true);

    // Runs once control is back in the event loop, so the caller can still size the widget before
    // it is centred.
    QTimer::singleShot(0, this, &WindowHandler::CentreWindow);
    // Covers the buttons present at this moment, the caller's own included. Ones added later keep
    // their focus policy.
    for (QPushButton* button : widget_->findChildren<QPushButton*>())
        button->setFocusPolicy(Qt::NoFocus);
}

void WindowHandler::CreateButtons(bool mainCloseImages) {
    struct Spec {
        // A reference to the member pointer, so assigning through the table sets min_, max_,
        // restore_ or close_ itself.
        QPointer<CGroupPushButton>& button;
        Qt::WindowType hint;
        QString image;
        int size;
    };
    const Qt::WindowFlags flags = widget_->windowFlags();
    const Spec specs[] = {
        {min_, Qt::WindowMinimizeButtonHint, QStringLiteral("btn_minimum"), 24},
        {max_, Qt::WindowMaximizeButtonHint, QStringLiteral("btn_maximum"), 24},
        {restore_, Qt::WindowMaximizeButtonHint, QStringLiteral("btn_restore"), 24},
        {close_, Qt::WindowCloseButtonHint,
         mainCloseImages ? QStringLiteral("btn_mainclose") : QStringLiteral("btn_close"),
         mainCloseImages ? 24 : 9},
    };
    for (const Spec& spec : specs) {
        // Without its hint a button is removed and its pointer cleared, which is why the other
        // methods test for null.
        if (!(flags & spec.hint)) {
            if (spec.button) spec.button->deleteLater();
            spec.button = nullptr;
            continue;
        }
        if (!spec.button) spec.button = new CGroupPushButton(widget_);
        CGroupPushButton* button = spec.button;
        button->setFixedSize(spec.size, spec.size);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        button->setFocusPolicy(Qt::NoFocus);
        button->SetNormalImage(ImagePath(spec.image + QStringLiteral("_n")));
        button->SetFocusImage(ImagePath(spec.image + QStringLiteral("_n")));
        button->SetHoverImage(ImagePath(spec.image + QStringLiteral("_h")));
        button->SetPressedImage(ImagePath(spec.image + QStringLiteral("_s")));
        button->setCursor(Qt::ArrowCursor);
        if (buttonLayout_) buttonLayout_->addWidget(button);
    }
    // The width is measured after the loop, when the button layout holds its buttons.
    if ((attachFlags_ & framekit::kBalanceSpacing) && balanceLayout_ && buttonLayout_)
        balanceLayout_->addSpacing(buttonLayout_->sizeHint().width());
    if (restore_) restore_->setEnabled(false);
}

// Centres on the parent if there is one, otherwise on the primary screen's work area. With
// neither, the widget stays where it is.
void WindowHandler::CentreWindow() {
    QRect reference;
    if (const QWidget* parent = widget_->parentWidget()) {
        reference = parent->frameGeometry();
    } else if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        reference = primary->availableGeometry();
    } else {
        return;
    }
    widget_->move(framekit::CentredIn(reference, widget_->size()));
}

void WindowHandler::OnWindowStateChanged() {
    const bool maximised = widget_->isMaximized();
    if (max_) max_->SetButtonHidden(maximised);
    if (restore_) restore_->SetButtonHidden(!maximised);
    if (!maximised) return;
    widget_->setContentsMargins(0, 0, 0, 0);
    // Window managers keep a maximised window in the work area; without one, we do.
    const QWindow* handle = widget_->windowHandle();
    // Uses the screen the window is on, and the primary one only while there is no native window
    // or it has no screen.
    const QScreen* screen =
        handle && handle->screen() ? handle->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect inside = framekit::MaximisedIn(screen->availableGeometry(), widget_->geometry());
    // Setting the geometry only when it differs avoids a needless resize.
    if (inside != widget_->geometry()) widget_->setGeometry(inside);
}

// The child under the mouse is checked first, so a button inside the title area wins over the
// caption. Without a title layout the bottom is given as -1.
HitRegion WindowHandler::RegionAt(const QPoint& globalPos) const {
    if (TakesTheMouseItself(widget_->childAt(widget_->mapFromGlobal(globalPos))))
        return HitRegion::NoRegion;
    const int titleBottom = titleLayout_ ? titleLayout_->geometry().bottom() : -1;
    return framekit::HitTest(globalPos, widget_->frameGeometry(), attachFlags_, titleBottom,
                             shadow_);
}

// Returns false in every case, so the widget still handles each event after the filter has looked
// at it.
bool WindowHandler::eventFilter(QObject* watched, QEvent* event) {
    if (watched != widget_) return false;
    switch (event->type()) {
        case QEvent::WindowStateChange:
            OnWindowStateChanged();
            break;
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // With a button held the mouse is dragging, so region and cursor stay as they were.
            if (mouse->buttons() != Qt::NoButton) break;
            const HitRegion region = RegionAt(mouse->globalPos());
            // The cursor is set only when the region changes. NoRegion leaves the cursor alone but
            // is still remembered, so coming back to an edge sets the resize cursor again.
            if (region != region_ && region != HitRegion::NoRegion) {
                widget_->setCursor(framekit::CursorFor(region));
            }
            region_ = region;
            break;
        }
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) break;
            // Worked out afresh, as the last move may have been elsewhere or over a child.
            region_ = RegionAt(mouse->globalPos());
            QWindow* window = widget_->windowHandle();
            // The handle is null until the native window exists.
            if (!window) break;
            // The window system carries out the move or resize from here on. A maximised window
            // can be moved by its caption but not resized at its edges.
            if (region_ == HitRegion::Caption) {
                window->startSystemMove();
            } else if (framekit::EdgesFor(region_) && !widget_->isMaximized()) {
                window->startSystemResize(framekit::EdgesFor(region_));
            }
            break;
        }
        case QEvent::MouseButtonDblClick: {
            // The caption's double click maximises and restores, as a native caption does.
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton ||
                RegionAt(mouse->globalPos()) != HitRegion::Caption ||
                !(widget_->windowFlags() & Qt::WindowMaximizeButtonHint))
                break;
            if (widget_->isMaximized()) {
                widget_->showNormal();
            } else {
                widget_->showMaximized();
            }
            break;
        }
        default:
            break;
    }
    return false;
}

void WindowHandler::PaintShadow() {
    if (widget_->isMinimized()) return;
    QPainter painter(widget_);
    QStyleOption option;
    option.initFrom(widget_);
    // Lets a style sheet's background and border show on a plain widget.
    widget_->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, widget_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // The white panel leaves the shadow's width free on each side: in a 410 by 310 widget it is
    // 400 by 300, starting at 5, 5.
    painter.drawRoundedRect(QRect(kShadowWidth, kShadowWidth, widget_->width() - 2 * kShadowWidth,
                                  widget_->height() - 2 * kShadowWidth),
                            4, 4);
    if (!shadow_) return;
    // The shadow is drawn once per size and reused, so ordinary repaints only copy the pixmap.
    if (shadowPixmap_.isNull() || shadowPixmap_.size() != widget_->size()) {
        shadowPixmap_ = QPixmap(widget_->size());
        shadowPixmap_.fill(Qt::transparent);
        DrawNinePatch(QPixmap(ImagePath(QStringLiteral("pw_shadow"))), QSize(10, 10), QSize(10, 10),
                      shadowPixmap_);
    }
    painter.drawPixmap(0, 0, shadowPixmap_);
}
