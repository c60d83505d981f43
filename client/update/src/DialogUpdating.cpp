/*
 * Shows a running download as a bar, a size, a percentage and a cancel button. SetProgress lets
 * ProgressViewFor work out what a record means and then applies it to the widgets; SetResult puts
 * the outcome where the size stood. The forced flag is read with each record, so SetForced belongs
 * before the first one. Cancel and the close button both reject the dialog, while accepting it
 * after a success is left to the caller.
 */
#include "update/DialogUpdating.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <climits>

#include "UpdateDialogFrame.h"
#include "update/UpdateRules.h"
#include "widgets/CGroupPushButton.h"
#include "widgets/FramelessKit.h"
#include "widgets/WindowHandler.h"

namespace {

// The parent owns the label. Name and style are read as Latin-1, so they must stay plain ASCII;
// the visible text is a QString because it may be Chinese.
QLabel* Label(QWidget* parent, const char* name, const QString& text, const char* style) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setStyleSheet(QLatin1String(style));
    return label;
}

}  // namespace

DialogUpdating::DialogUpdating(QWidget* parent) : CDialogBase(parent) {
    // The style sheet of the bar names its images by resource path, so they have to be registered
    // before it is set.
    framekit::InitResources();  // the bar's images
    setObjectName(QStringLiteral("DialogUpdating"));
    setStyleSheet(QStringLiteral(
        "QPushButton#btnUpdatingCancel{background:transparent;border:1px solid #000000;"
        "border-radius:3px;font:13px \"Microsoft Yahei\";}"));
    const UpdateDialogFrame frame = BuildUpdateDialogFrame(this, 402, 220, 402, 220);

    auto* content = new QVBoxLayout;
    content->setObjectName(QStringLiteral("verticalLayout"));
    content->setContentsMargins(30, 18, 30, 16);
    content->setSpacing(8);
    // This label and the next keep their text for the dialog's whole life, so no member points to
    // them.
    QLabel* label =
        Label(this, "label", QStringLiteral("正在下载"), "font:bold 13pt;color:#4C4848;");
    label->setFixedHeight(18);
    content->addWidget(label);
    QLabel* label2 = Label(this, "label_2", QStringLiteral("可能需要几分钟，请稍候。"),
                           "font:11pt;color:#4C4848;color:#4C4848;");
    label2->setFixedHeight(18);
    content->addWidget(label2);
    content->addSpacing(6);

    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    // Fills the content width of the frame as built: 402 - 2 for the root margins - 60 for the
    // side margins here = 340.
    progressBar_->setFixedSize(340, 15);
    progressBar_->setTextVisible(false);
    // Matches the percentage in ProgressView, which goes into the bar unscaled.
    progressBar_->setRange(0, 100);
    progressBar_->setStyleSheet(
        QStringLiteral("QProgressBar:horizontal {border-image: url(%1);}QProgressBar::chunk:"
                       "horizontal {border-width:5;border-image: url(%2)  5 5 5 5 stretch "
                       "stretch;}")
            .arg(QStringLiteral(":/imgs/pw_progress"), QStringLiteral(":/imgs/pw_progress_fore")));
    content->addWidget(progressBar_, 0, Qt::AlignHCenter);

    auto* figures = new QHBoxLayout;
    figures->setObjectName(QStringLiteral("horizontalLayout"));
    lblDownSize_ = Label(this, "lblDownSize", InitialSizeText(), "font:9pt; color:#4C4848;");
    figures->addWidget(lblDownSize_);
    figures->addStretch();
    lblDownPercent_ = Label(this, "lblDownPercent", InitialPercentText(), "");
    figures->addWidget(lblDownPercent_);
    content->addLayout(figures);
    content->addStretch();

    btnUpdatingCancel_ = new QPushButton(QStringLiteral("取消"), this);
    btnUpdatingCancel_->setObjectName(QStringLiteral("btnUpdatingCancel"));
    btnUpdatingCancel_->setFixedSize(90, 30);
    content->addWidget(btnUpdatingCancel_, 0, Qt::AlignHCenter);
    frame.rootLayout->addLayout(content);

    // reject() makes exec() return 0, so the caller treats cancelling and closing alike.
    connect(btnUpdatingCancel_, &QPushButton::clicked, this, &QDialog::reject);
    handler_ = AttachUpdateDialogFrame(this, frame);
    connect(handler_, &WindowHandler::closeClicked, this, &QDialog::reject);
}

DialogUpdating::~DialogUpdating() = default;

CGroupPushButton* DialogUpdating::closeButton() const {
    return handler_->GetCloseButton();
}

void DialogUpdating::SetButtonsVisible(bool visible) {
    // The caption button's setter takes "hidden", hence the inverted value.
    if (CGroupPushButton* close = handler_->GetCloseButton()) close->SetButtonHidden(!visible);
    btnUpdatingCancel_->setVisible(visible);
}

// Leaves forced_ and the buttons as they are, so it may follow SetForced.
void DialogUpdating::Reset() {
    progressBar_->setValue(0);
    lblDownPercent_->setText(InitialPercentText());
    lblDownSize_->setText(InitialSizeText());
}

void DialogUpdating::SetProgress(qint64 total, qint64 now) {
    const ProgressView view = ProgressViewFor(total, now, forced_);
    // Comes before the early return because a record without a usable total still decides about
    // the buttons. With a total of 0 the bar and both texts keep their last values.
    SetButtonsVisible(view.buttonsVisible);
    if (!view.barChanges) return;
    // The bar takes an int. A plain cast could wrap: 4294967346 would become 50, whereas the clamp
    // gives INT_MAX. QProgressBar ignores values outside its range, so at 150 the bar stays put
    // while the texts still change.
    progressBar_->setValue(static_cast<int>(qBound<qint64>(INT_MIN, view.percent, INT_MAX)));
    lblDownPercent_->setText(view.percentText);
    lblDownSize_->setText(view.sizeText);
}

void DialogUpdating::SetResult(bool success, const QString& text) {
    // The bar and the percentage keep the state of the last progress record.
    lblDownSize_->setText(ResultText(success, text));
    // A success leaves the buttons alone, as the caller accepts the dialog right after.
    if (!success) SetButtonsVisible(true);
}

void DialogUpdating::paintEvent(QPaintEvent*) {
    handler_->PaintShadow();
}
