/*
 * Builds the no-network page as a centred column of picture, two text lines and a refresh button.
 * The constructor makes the widgets before RetranslateUi gives them their texts, and the click
 * leaves as a signal without any loading done here.
 */
#include "view/NetLoadErrorWidget.h"

#include <QCoreApplication>

#include "PageForm.h"
#include "view/ViewResources.h"

NetLoadErrorWidget::NetLoadErrorWidget(QWidget* parent) : QWidget(parent) {
    // The picture below is a resource path, so registration has to come first.
    view::InitResources();
    setObjectName(QStringLiteral("NetLoadErrorWidget"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    // Shared by both text labels, which therefore look the same.
    const QString textStyle = QStringLiteral("color: #C0C0C0; font-size: 14px; font-weight: 500;");
    m_image =
        view::MakeImageLabel(this, "label_netErrorImage", 180, 180, ":/imgs/Res/img/net-error.png");
    m_title = view::MakeTextLabel(this, "label_netErrorTitle", 25, textStyle);
    m_text = view::MakeTextLabel(this, "label_netErrorText", 25, textStyle);
    m_refresh = view::MakePageButton(this, "btn_refresh");

    // Paired with the expanding gap at the end, so spare height is split above and below the
    // content.
    view::AddExpandingGap(column);
    view::AddCentred(column, m_image);
    view::AddCentred(column, m_title);
    view::AddCentred(column, m_text);
    view::AddFixedGap(column, 20);
    view::AddCentred(column, m_refresh);
    view::AddExpandingGap(column);

    RetranslateUi();
    // Signal to signal: the owner connects to the page and need not know its button.
    connect(m_refresh, &QPushButton::clicked, this, &NetLoadErrorWidget::signal_refreshBtnClicked);
}

void NetLoadErrorWidget::RetranslateUi() {
    setWindowTitle(QCoreApplication::translate("NetLoadErrorWidget", "Form"));
    m_title->setText(QCoreApplication::translate("NetLoadErrorWidget", "无网路连接"));
    m_text->setText(
        QCoreApplication::translate("NetLoadErrorWidget", "请检查您的网络，然后点击刷新。"));
    m_refresh->setText(QCoreApplication::translate("NetLoadErrorWidget", "刷新"));
}
