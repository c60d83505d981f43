/*
 * Lays out an image, two lines of text and a reload button in one centred column. The constructor
 * builds the widgets, RetranslateUi fills in the texts, and a click is passed on as the page's own
 * signal, so the owner decides what reloading means.
 */
#include "view/CrashWidget.h"

#include <QCoreApplication>

#include "PageForm.h"
#include "view/ViewResources.h"

CrashWidget::CrashWidget(QWidget* parent) : QWidget(parent) {
    // Comes before the image label, whose picture is a resource path that resolves only once the
    // resources are registered.
    view::InitResources();
    setObjectName(QStringLiteral("CrashWidget"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    m_image =
        view::MakeImageLabel(this, "label_crashImage", 127, 117, ":/imgs/Res/img/crash_rocket.png");
    m_title =
        view::MakeTextLabel(this, "label_crashTitle", 30,
                            QStringLiteral("font-size: 20px; font-weight: 500; color: black;"));
    m_text =
        view::MakeTextLabel(this, "label_crashText", 25,
                            QStringLiteral("font-size: 12px; font-weight: 400; color: black;"));
    m_reload = view::MakePageButton(this, "btn_reload");

    // This gap and its twin at the end expand equally, keeping the content vertically centred at
    // any height.
    view::AddExpandingGap(column);
    view::AddCentred(column, m_image);
    view::AddFixedGap(column, 87);
    view::AddCentred(column, m_title);
    view::AddFixedGap(column, 10);
    view::AddCentred(column, m_text);
    view::AddFixedGap(column, 60);
    view::AddCentred(column, m_reload);
    view::AddExpandingGap(column);

    // Sets text on the labels and the button, so it can run only after they exist.
    RetranslateUi();
    connect(m_reload, &QPushButton::clicked, this, &CrashWidget::signal_reloadBtnClicked);
}

void CrashWidget::RetranslateUi() {
    setWindowTitle(QCoreApplication::translate("CrashWidget", "Form"));
    m_title->setText(
        QCoreApplication::translate("CrashWidget", "Oops! Pobble broke all the things. "));
    m_text->setText(QCoreApplication::translate(
        "CrashWidget",
        "We are continuously working on its stability to reduce bugs and crashes .Thanks for your "
        "support."));
    m_reload->setText(QCoreApplication::translate("CrashWidget", "RELOAD"));
}
