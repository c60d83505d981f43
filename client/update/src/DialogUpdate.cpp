/*
 * Builds the new-version prompt in code and fills it for a forced or a recommended offer. The
 * constructor makes the shared frame, adds the version line, the notes and the buttons, and
 * attaches the window handler last, once the form is complete. SetForced and SetRecommended differ
 * in their headline and in whether the user may postpone; both go through SetOffer and belong
 * before exec(). The buttons end exec() through accept or reject, which gives the caller its 1 or
 * 0.
 */
#include "update/DialogUpdate.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "UpdateDialogFrame.h"
#include "widgets/CGroupPushButton.h"
#include "widgets/WindowHandler.h"

DialogUpdate::DialogUpdate(QWidget* parent) : CDialogBase(parent) {
    setObjectName(QStringLiteral("DialogUpdate"));
    // The selectors match object names, so the names set on the two buttons below must stay the
    // same or the styles no longer apply.
    setStyleSheet(QStringLiteral(
        "QPushButton#btnLater{background:transparent;border:1px solid #000000;border-radius:3px;"
        "font:13px \"Microsoft Yahei\";}"
        "QPushButton#btnUpdate{background:transparent;border:1px solid #f96831;color:#f96831;"
        "border-radius:3px;font:13px \"Microsoft Yahei\";}"));
    // Opens at 602 by 292 and can shrink to 600 by 290.
    const UpdateDialogFrame frame = BuildUpdateDialogFrame(this, 602, 292, 600, 290);

    auto* verticalLayout = new QVBoxLayout;
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(35, 20, 35, 14);
    verticalLayout->setSpacing(12);
    lblVersion_ = new QLabel(this);
    lblVersion_->setObjectName(QStringLiteral("lblVersion"));
    lblVersion_->setFixedHeight(20);
    lblVersion_->setStyleSheet(QStringLiteral("font:bold 14pt;color:#4C4848;"));
    // Stands here until SetOffer writes the real version.
    lblVersion_->setText(QStringLiteral("New version available | V1.0.0"));
    verticalLayout->addWidget(lblVersion_);
    textVerDetail_ = new QPlainTextEdit(this);
    textVerDetail_->setObjectName(QStringLiteral("textVerDetail"));
    textVerDetail_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The text is set by code and is read-only, so an undo history would serve nothing.
    textVerDetail_->setUndoRedoEnabled(false);
    textVerDetail_->setReadOnly(true);
    textVerDetail_->setStyleSheet(
        QStringLiteral("QPlainTextEdit {border:1px solid rgb(234, 234, 234); color:rgb(76, 72, "
                       "72);background-color:rgb(252,252,252);}"));
    verticalLayout->addWidget(textVerDetail_);
    // The layout was made without a parent; this call ties it to the dialog. The widgets in it
    // were already given the dialog as parent.
    frame.rootLayout->addLayout(verticalLayout);

    auto* horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(0, 0, 0, 18);
    horizontalLayout->setSpacing(24);
    // Equal stretches on both sides centre the buttons; when "later" is hidden, the update button
    // alone moves to the middle.
    horizontalLayout->addStretch();
    btnLater_ = new QPushButton(QStringLiteral("稍后"), this);
    btnLater_->setObjectName(QStringLiteral("btnLater"));
    btnLater_->setFixedSize(104, 30);
    horizontalLayout->addWidget(btnLater_);
    btnUpdate_ = new QPushButton(QStringLiteral("现在更新"), this);
    btnUpdate_->setObjectName(QStringLiteral("btnUpdate"));
    btnUpdate_->setFixedSize(104, 30);
    horizontalLayout->addWidget(btnUpdate_);
    horizontalLayout->addStretch();
    frame.rootLayout->addLayout(horizontalLayout);

    // accept() makes exec() return 1, the value slot_newVersionAvailable tests for before it
    // starts the download.
    connect(btnUpdate_, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnLater_, &QPushButton::clicked, this, &QDialog::reject);

    handler_ = AttachUpdateDialogFrame(this, frame);
    connect(handler_, &WindowHandler::closeClicked, this, &QWidget::close);
}

DialogUpdate::~DialogUpdate() = default;

CGroupPushButton* DialogUpdate::closeButton() const {
    return handler_->GetCloseButton();
}

// Sets both buttons' visibility each time instead of just hiding them, so a dialog can change from
// a forced to a recommended offer.
void DialogUpdate::SetOffer(bool forced, const QString& versionText, const QString& notes) {
    if (CGroupPushButton* close = handler_->GetCloseButton()) close->SetButtonHidden(forced);
    btnLater_->setHidden(forced);
    lblVersion_->setText(versionText);
    // Plain text: markup in the notes is shown as written, not interpreted.
    textVerDetail_->setPlainText(notes);
}

void DialogUpdate::SetForced(const QString& version, const QString& notes) {
    // With version "2.1" the headline reads "发现v2.1版本，需要立即升级".
    SetOffer(true, QStringLiteral("发现v%1版本，需要立即升级").arg(version), notes);
}

void DialogUpdate::SetRecommended(const QString& version, const QString& notes) {
    SetOffer(false, QStringLiteral("新版本可用 | V%1").arg(version), notes);
}

// Needs handler_, which the constructor sets; paint events come later, once the dialog is shown.
void DialogUpdate::paintEvent(QPaintEvent*) {
    handler_->PaintShadow();
}
