/*
 * Shows network figures in a small frameless tool window, one caption and value per row. The form
 * class builds the rows, and the setters then fill in the delay and loss values. Each setter picks
 * one of three colours by threshold, restyles its label and writes the number with its unit.
 */
#include "widgets/PWNetStatusWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "RoomStyles.h"

namespace Ui {
// Builds the form by hand. The inner widget carries the white background and is the parent of the
// labels, so it must exist before the first call of Row.
class PWNetStatusWidget {
public:
    QVBoxLayout* verticalLayout;
    QWidget* widget;
    QLabel* label;
    QLabel* labelStatus;
    QLabel* label_3;
    QLabel* labelLoss;
    QLabel* label_5;
    QLabel* labelUsage;
    QLabel* label_7;
    QLabel* labelDelay;

    void setupUi(QWidget* w) {
        w->setObjectName(QStringLiteral("PWNetStatusWidget"));
        w->resize(146, 100);
        verticalLayout = new QVBoxLayout(w);
        verticalLayout->setContentsMargins(0, 0, 0, 0);
        widget = new QWidget(w);
        widget->setObjectName(QStringLiteral("widget"));
        auto* rows = new QVBoxLayout(widget);
        rows->setContentsMargins(10, 8, 10, 8);
        rows->setSpacing(4);
        Row(rows, "label", QString::fromUtf8("网络状态："), &label, "labelStatus", &labelStatus);
        Row(rows, "label_3", QString::fromUtf8("丢包率："), &label_3, "labelLoss", &labelLoss);
        Row(rows, "label_5", QString::fromUtf8("CPU使用率："), &label_5, "labelUsage", &labelUsage);
        Row(rows, "label_7", QString::fromUtf8("网络延迟："), &label_7, "labelDelay", &labelDelay);
        verticalLayout->addWidget(widget);
        w->setStyleSheet(
            QStringLiteral("#widget{background:rgb(255, 255, 255);}"
                           "QLabel{font-size:13px;font-family:Microsoft Yahei;}"));
    }

private:
    // Creates a caption and a value label and hands both back through the pointer arguments, which
    // is how the label members get set. The caption has a fixed width policy, so spare width in
    // the row goes to the value. The object names matter because style sheets select the labels by
    // them.
    void Row(QVBoxLayout* rows, const char* captionName, const QString& caption,
             QLabel** captionLabel, const char* valueName, QLabel** valueLabel) {
        auto* row = new QHBoxLayout();
        row->setSpacing(0);
        *captionLabel = new QLabel(caption, widget);
        (*captionLabel)->setObjectName(QLatin1String(captionName));
        (*captionLabel)->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        *valueLabel = new QLabel(widget);
        (*valueLabel)->setObjectName(QLatin1String(valueName));
        row->addWidget(*captionLabel);
        row->addWidget(*valueLabel);
        rows->addLayout(row);
    }
};
}  // namespace Ui

PWNetStatusWidget::PWNetStatusWidget(QWidget* parent)
    : QWidget(parent), ui(new Ui::PWNetStatusWidget) {
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
}

PWNetStatusWidget::~PWNetStatusWidget() = default;

// The limits are inclusive: 400 ms still counts as Good, 401 to 700 as Fair, and 701 or more as
// Poor.
void PWNetStatusWidget::SetDelay(int ms) {
    const QLatin1String colour = ms <= 400   ? roomstyle::Good()
                                 : ms <= 700 ? roomstyle::Fair()
                                             : roomstyle::Poor();
    // The name passed here is the object name that setupUi gave this label, so the two must change
    // together.
    ui->labelDelay->setStyleSheet(roomstyle::StatusColour("labelDelay", colour));
    ui->labelDelay->setText(QString::number(ms) + QStringLiteral("ms"));
}

// The limits are inclusive here too: 10 percent is Good, 11 to 20 is Fair, and 21 or more is Poor.
void PWNetStatusWidget::SetLossRate(int percent) {
    const QLatin1String colour = percent <= 10   ? roomstyle::Good()
                                 : percent <= 20 ? roomstyle::Fair()
                                                 : roomstyle::Poor();
    ui->labelLoss->setStyleSheet(roomstyle::StatusColour("labelLoss", colour));
    ui->labelLoss->setText(QString::number(percent) + QStringLiteral("%"));
}
