/*
 * Lays out the title bar's buttons in two groups pushed apart by an expanding spacer, and turns
 * clicks into signals. Most clicks are forwarded straight to a signal of the bar, while maximise
 * and restore go through slots that first swap the two buttons. The bar does nothing to the window
 * or the browser itself; whoever connects to its signals does.
 */
#include "home/PWHomeTitleBar.h"

#include <QBoxLayout>
#include <QPushButton>

#include "home/HomeResources.h"

namespace {

// The stem fills all three places of %1: "prev" gives prev_n.png at rest, prev_h.png under the
// mouse and prev_s.png while pressed. A new stem therefore needs all three images in the
// resources.
QString ButtonStyle(const QString& stem) {
    return QStringLiteral(
               "QPushButton{border-image:url(:/Res/%1_n.png);}"
               "QPushButton:hover{border-image:url(:/Res/%1_h.png);}"
               "QPushButton:pressed{border-image:url(:/Res/%1_s.png);}")
        .arg(stem);
}

// The button is a child of the given parent, which deletes it; the layout it is later added to
// merely positions it.
QPushButton* IconButton(QWidget* parent, const char* name, const QString& stem,
                        const QString& tip) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(24, 24);
    button->setToolTip(tip);
    button->setStyleSheet(ButtonStyle(stem));
    return button;
}

}  // namespace

PWHomeTitleBar::PWHomeTitleBar(QWidget* parent) : QWidget(parent) {
    // The button images come from the static library's resources, which have to be registered
    // before a style sheet refers to them.
    home::InitResources();
    setObjectName(QStringLiteral("PWHomeTitleBar"));
    // Just a starting size: the home page fixes the height at 38 after construction.
    resize(931, 44);

    auto* bar = new QHBoxLayout(this);
    bar->setObjectName(QStringLiteral("horizontalLayout_3"));
    auto* left = new QHBoxLayout;
    left->setObjectName(QStringLiteral("horizontalLayout"));
    left->setSpacing(10);
    m_preButton = IconButton(this, "preButton", QStringLiteral("prev"), QStringLiteral("后退"));
    m_nextButton = IconButton(this, "nextButton", QStringLiteral("next"), QStringLiteral("前进"));
    m_refreshButton =
        IconButton(this, "refreshButton", QStringLiteral("refresh"), QStringLiteral("刷新"));
    m_homeButton = IconButton(this, "homeButton", QStringLiteral("home"), QStringLiteral("主页"));
    for (QPushButton* b : {m_preButton, m_nextButton, m_refreshButton, m_homeButton})
        left->addWidget(b);
    bar->addLayout(left);
    // Takes up the spare width, which keeps the first group at the left edge and the second at the
    // right.
    bar->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    auto* right = new QHBoxLayout;
    right->setObjectName(QStringLiteral("horizontalLayout_2"));
    right->setSpacing(10);
    m_clearCacheButton = new QPushButton(QStringLiteral("清理缓存"), this);
    m_clearCacheButton->setObjectName(QStringLiteral("clearCacheButton"));
    m_clearCacheButton->setFixedHeight(24);
    m_clearCacheButton->setFlat(true);
    QFont font = m_clearCacheButton->font();
    font.setFamily(QStringLiteral("方正粗黑宋简体"));
    m_clearCacheButton->setFont(font);
    m_clearCacheButton->setStyleSheet(
        QStringLiteral("QPushButton{color:black; background-color:transparent;}"));
    m_minButton =
        IconButton(this, "minButton", QStringLiteral("minimum"), QStringLiteral("最小化"));
    m_maxButton =
        IconButton(this, "maxButton", QStringLiteral("maximum"), QStringLiteral("最大化"));
    m_restoreButton =
        IconButton(this, "restoreButton", QStringLiteral("restore"), QStringLiteral("还原"));
    // setStyleSheet replaces the sheet set by IconButton, so the three normal images are repeated
    // here along with the disabled one. Without the extra rule a disabled button would look the
    // same as an enabled one.
    m_restoreButton->setStyleSheet(
        ButtonStyle(QStringLiteral("restore")) +
        QStringLiteral("QPushButton:disabled{border-image:url(:/Res/restore_s.png);}"));
    m_closeButton =
        IconButton(this, "closeButton", QStringLiteral("main_close"), QStringLiteral("关闭"));
    for (QPushButton* b :
         {m_clearCacheButton, m_minButton, m_maxButton, m_restoreButton, m_closeButton})
        right->addWidget(b);
    bar->addLayout(right);

    m_refreshButton->hide();
    m_homeButton->hide();
    // Restore stays visible, so the bar starts out as for a maximised window and shows one of the
    // pair.
    m_maxButton->hide();

    connect(m_preButton, &QPushButton::clicked, this, &PWHomeTitleBar::sigPrev);
    connect(m_nextButton, &QPushButton::clicked, this, &PWHomeTitleBar::sigNext);
    connect(m_refreshButton, &QPushButton::clicked, this, &PWHomeTitleBar::sigRefresh);
    connect(m_homeButton, &QPushButton::clicked, this, &PWHomeTitleBar::sigHome);
    connect(m_minButton, &QPushButton::clicked, this, &PWHomeTitleBar::sigMin);
    connect(m_closeButton, &QPushButton::clicked, this, &PWHomeTitleBar::sigClose);
    connect(m_clearCacheButton, &QPushButton::clicked, this, &PWHomeTitleBar::sigClearCache);
    connect(m_maxButton, &QPushButton::clicked, this, &PWHomeTitleBar::onMaxClicked);
    connect(m_restoreButton, &QPushButton::clicked, this, &PWHomeTitleBar::onRestoreClicked);
}

PWHomeTitleBar::~PWHomeTitleBar() = default;

// Disabling also blocks the click, so sigRestore is not sent while the button is off; its disabled
// image comes from the extra style rule.
void PWHomeTitleBar::SetRestoreEnabled(bool enabled) {
    m_restoreButton->setEnabled(enabled);
}

// The swap comes before the signal, so a directly connected listener already finds the bar in its
// new state.
void PWHomeTitleBar::onMaxClicked() {
    m_maxButton->hide();
    m_restoreButton->show();
    emit sigMax();
}

// Mirror of onMaxClicked: after it, the maximise button is the one on view.
void PWHomeTitleBar::onRestoreClicked() {
    m_restoreButton->hide();
    m_maxButton->show();
    emit sigRestore();
}
