/*
 * Lays out a classroom page: a fixed title bar above a browser view that fills the rest. The two
 * buttons merely re-emit their clicks as nativeRoomMin and activeExit, so minimising and leaving
 * are up to whoever connects to them. The parts are children of this widget and are freed with it.
 */
#include "shell/PWNativeRoomWidget.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "view/CefView.h"

namespace {

// Shared by the bar, its buttons and the view's first height, which must agree.
constexpr int kBarHeight = 36;

}  // namespace

PWNativeRoomWidget::PWNativeRoomWidget(const QString& url, QWidget* parent)
    : QWidget(parent), url_(url) {
    qInfo() << "native room open" << url;
    setObjectName(QStringLiteral("PWNativeRoomWidget"));

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("roomTitleBar"));
    bar->setFixedHeight(kBarHeight);
    bar->setAttribute(Qt::WA_StyledBackground);
    // The id selector limits the dark background to the bar itself. The leave button's hover rule
    // beats the general one because an id is more specific.
    bar->setStyleSheet(QStringLiteral(
        "QWidget#roomTitleBar { background: rgba(19,22,26,1); }"
        "QLabel { color: white; font-size: 13px; }"
        "QPushButton { color: white; font-size: 13px; border: none; padding: 0 12px; "
        "background: transparent; }"
        "QPushButton:hover { background: rgba(59,130,255,1); }"
        "QPushButton#btnRoomLeave:hover { background: rgba(255,65,60,1); }"));
    auto* title = new QLabel(QStringLiteral("课堂"), bar);
    title->setObjectName(QStringLiteral("lblRoomTitle"));
    min_ = new QPushButton(QStringLiteral("最小化"), bar);
    min_->setObjectName(QStringLiteral("btnRoomMin"));
    leave_ = new QPushButton(QStringLiteral("离开课堂"), bar);
    leave_->setObjectName(QStringLiteral("btnRoomLeave"));
    for (QPushButton* button : {min_, leave_}) {
        button->setFixedHeight(kBarHeight);
        // Clicking a button then leaves the keyboard focus where it was, for instance in the page.
        button->setFocusPolicy(Qt::NoFocus);
    }
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 0, 0, 0);
    barLayout->setSpacing(0);
    barLayout->addWidget(title);
    barLayout->addStretch(1);
    barLayout->addWidget(min_);
    barLayout->addWidget(leave_);

    // A new child widget is 100 by 30 until it is laid out, so the height would be 30 - 36 = -6;
    // qMax makes it 0. The layout sets the real size later.
    view_ = new CefView(url, QRect(0, 0, width(), qMax(0, height() - kBarHeight)), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    // The stretch of 1 gives the view all the height the bar does not use.
    layout->addWidget(view_, 1);

    connect(min_, &QPushButton::clicked, this, &PWNativeRoomWidget::nativeRoomMin);
    connect(leave_, &QPushButton::clicked, this, &PWNativeRoomWidget::activeExit);
}

PWNativeRoomWidget::~PWNativeRoomWidget() {
    qInfo() << "native room closed";
}
