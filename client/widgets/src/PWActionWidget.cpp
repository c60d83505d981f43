/*
 * A menu row with an icon, a text and an arrow that turns blue while hovered. The highlight is a
 * dynamic "hover" property matched by the style sheet, and that same property is the record of the
 * current state. The enter and leave handlers check it first, so repeated notifications cost
 * nothing.
 */
#include "widgets/PWActionWidget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVariant>
#include <QtDebug>

#include "widgets/RoomResources.h"

namespace Ui {
// The row's content sits in an inner widget, which carries the background; the outer layout has no
// margins, so the colour fills the whole row.
class PWActionWidget {
public:
    QHBoxLayout* horizontalLayout;
    QWidget* widget;
    QHBoxLayout* rowLayout;
    QLabel* iconLabel;
    QLabel* textLabel;
    QLabel* indicatorLabel;

    void setupUi(QWidget* w) {
        w->setObjectName(QStringLiteral("PWActionWidget"));
        w->resize(309, 32);
        w->setFixedHeight(32);
        horizontalLayout = new QHBoxLayout(w);
        horizontalLayout->setSpacing(0);
        horizontalLayout->setContentsMargins(0, 0, 0, 0);
        widget = new QWidget(w);
        widget->setObjectName(QStringLiteral("widget"));
        rowLayout = new QHBoxLayout(widget);
        rowLayout->setSpacing(10);
        rowLayout->setContentsMargins(12, 0, 12, 0);
        iconLabel = new QLabel(widget);
        iconLabel->setObjectName(QStringLiteral("iconLabel"));
        iconLabel->setFixedSize(16, 16);
        rowLayout->addWidget(iconLabel);
        textLabel = new QLabel(widget);
        textLabel->setObjectName(QStringLiteral("textLabel"));
        rowLayout->addWidget(textLabel);
        indicatorLabel = new QLabel(widget);
        indicatorLabel->setObjectName(QStringLiteral("indicatorLabel"));
        indicatorLabel->setFixedSize(7, 12);
        rowLayout->addWidget(indicatorLabel);
        horizontalLayout->addWidget(widget);
    }
};
}  // namespace Ui

namespace {
const char kHover[] = "hover";
}

PWActionWidget::PWActionWidget(QWidget* parent) : QWidget(parent), ui(new Ui::PWActionWidget) {
    roomwidgets::InitResources();
    ui->setupUi(this);
    // Tracking isn't inherited by children, so each one needs it to report moves without a pressed
    // button.
    for (QWidget* w :
         {static_cast<QWidget*>(this), ui->widget, static_cast<QWidget*>(ui->iconLabel),
          static_cast<QWidget*>(ui->textLabel), static_cast<QWidget*>(ui->indicatorLabel)})
        w->setMouseTracking(true);
    // The names and the hover property used here must match those set in setupUi and SetHover. The
    // second #widget rule is more specific, so it wins while the property is true.
    setStyleSheet(
        QStringLiteral("#widget{background:#FF13161A;}"
                       "#widget[hover=true]{background:#FF3B82FF;}"
                       "#textLabel{font-size:13px;font-family:Microsoft Yahei;color:white;}"
                       "#indicatorLabel{border-image:url(:/Res/arrow_right.png);}"));
}

PWActionWidget::~PWActionWidget() = default;

void PWActionWidget::SetIcon(QString path) {
    // This replaces the label's own sheet completely, so a second call swaps the icon.
    ui->iconLabel->setStyleSheet(QStringLiteral("#iconLabel{border-image: url(%1);}").arg(path));
}

void PWActionWidget::SetText(QString text) {
    ui->textLabel->setText(text);
}

void PWActionWidget::SetIndicatorVisible(bool visible) {
    ui->indicatorLabel->setVisible(visible);
}

// Sets the property on the row and its parts alike. The row's own copy is what the enter and leave
// handlers read; the inner widget's copy is what the style sheet matches.
void PWActionWidget::SetHover(bool hover) {
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(ui->iconLabel),
                       static_cast<QWidget*>(ui->textLabel),
                       static_cast<QWidget*>(ui->indicatorLabel), ui->widget}) {
        w->setProperty(kHover, hover);
        // Changing a property doesn't make Qt evaluate the selectors again; unpolish followed by
        // polish does, and without them the old colour would stay.
        w->style()->unpolish(w);
        w->style()->polish(w);
        w->repaint();
    }
}

// This isn't one of QWidget's event handlers, so Qt doesn't call it by itself; the row lights up
// when other code calls it.
void PWActionWidget::mouseEnterEvent(QEvent* event) {
    // Before the first SetHover the property is unset and reads as false, so the first enter goes
    // through.
    if (property(kHover).toBool()) return;
    qInfo() << "PWActionWidget::mouseEnterEvent";
    SetHover(true);
    QWidget::enterEvent(event);
}

void PWActionWidget::mouseLeaveEvent(QEvent* event) {
    // A leave without an earlier enter is dropped.
    if (!property(kHover).toBool()) return;
    qInfo() << "PWActionWidget::mouseLeaveEvent";
    SetHover(false);
    QWidget::leaveEvent(event);
}
