/*
 * Gives the update dialogs their common frame in two steps, with the caller's content added in
 * between. BuildUpdateDialogFrame stacks the caption and the line in the root layout and returns
 * pointers to the parts; AttachUpdateDialogFrame later passes the layouts to a WindowHandler. The
 * struct owns nothing: the parts belong to the dialog through Qt's parent links, so the struct
 * itself can be dropped after the attach.
 */
#include "UpdateDialogFrame.h"

#include <QBoxLayout>
#include <QDialog>
#include <QFrame>
#include <QLabel>

#include "widgets/CGroupPushButton.h"
#include "widgets/WindowHandler.h"

UpdateDialogFrame BuildUpdateDialogFrame(QDialog* dialog, int width, int height, int minWidth,
                                         int minHeight) {
    UpdateDialogFrame f;
    dialog->setWindowTitle(QStringLiteral("Dialog"));
    dialog->resize(width, height);
    dialog->setMinimumSize(minWidth, minHeight);

    // Constructed with the dialog, this becomes its layout. A widget has one layout, so callers
    // add their content to it instead of setting another.
    f.rootLayout = new QVBoxLayout(dialog);
    f.rootLayout->setObjectName(QStringLiteral("rootLayout"));
    f.rootLayout->setContentsMargins(1, 1, 1, 1);
    f.rootLayout->setSpacing(0);

    f.caption = new QWidget(dialog);
    f.caption->setObjectName(QStringLiteral("caption"));
    f.caption->setFixedHeight(35);
    f.hFrameCaption = new QHBoxLayout(f.caption);
    f.hFrameCaption->setObjectName(QStringLiteral("hFrameCaption"));
    f.hFrameCaption->setSpacing(19);
    f.hFrameCaption->setContentsMargins(15, 0, 14, 0);
    // Created without a parent and adopted by addLayout below. It stays empty here, as does
    // winSysBtns; both go to the window handler.
    f.macSysBtns = new QHBoxLayout;
    f.macSysBtns->setObjectName(QStringLiteral("macSysBtns"));
    f.macSysBtns->setSpacing(20);
    f.hFrameCaption->addLayout(f.macSysBtns);
    f.lblCaption = new QLabel(f.caption);
    f.lblCaption->setObjectName(QStringLiteral("lblCaption"));
    f.lblCaption->setStyleSheet(QStringLiteral("font: 16px;\nfont-weight:Medium;color:#212121"));
    f.hFrameCaption->addWidget(f.lblCaption);
    f.winSysBtns = new QHBoxLayout;
    f.winSysBtns->setObjectName(QStringLiteral("winSysBtns"));
    f.winSysBtns->setSpacing(29);
    f.hFrameCaption->addLayout(f.winSysBtns);
    f.rootLayout->addWidget(f.caption);

    f.line = new QFrame(dialog);
    f.line->setObjectName(QStringLiteral("line"));
    f.line->setFixedHeight(1);
    // Without a frame shape the background colour fills the single pixel of height and forms the
    // line.
    f.line->setFrameShape(QFrame::NoFrame);
    f.line->setStyleSheet(QStringLiteral("background-color: rgb(238, 238, 238);"));
    f.rootLayout->addWidget(f.line);
    return f;
}

WindowHandler* AttachUpdateDialogFrame(QDialog* dialog, const UpdateDialogFrame& frame) {
    // Adds to the flags already set instead of replacing them. Changing window flags hides a
    // visible window, so this must run before the dialog is shown.
    dialog->setWindowFlags(dialog->windowFlags() | Qt::WindowCloseButtonHint | Qt::Tool);
    auto* handler = new WindowHandler(dialog, frame.rootLayout, frame.hFrameCaption,
                                      frame.macSysBtns, frame.winSysBtns, true);
    handler->Attach(0, false);
    return handler;
}
