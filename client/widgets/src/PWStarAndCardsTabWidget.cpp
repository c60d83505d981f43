/*
 * Builds a translucent, frameless panel with two tabs, a star list and a card table, and keeps
 * both pages in step with it. Every command goes to both pages, and the star list drops those it
 * cannot use. A resize drives the layout: the tab bar height is taken from the panel height, both
 * pages are fixed to the space that is left, their contents are laid out again, and the tab style
 * is rebuilt to match.
 */
#include "widgets/PWStarAndCardsTabWidget.h"

#include <QPainter>
#include <QResizeEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include "liveroom/ZRRoomInfo.h"
#include "widgets/PWCardsTableWidget.h"
#include "widgets/PWStarCountListWidget.h"
#include "widgets/RoomResources.h"

namespace Ui {
// Holds borrowed pointers only. Qt's parent chain owns the widgets, so destroying this object does
// not delete them.
class PWStarAndCardsTabWidget {
public:
    QVBoxLayout* verticalLayout;
    QTabWidget* tabWidget;
    QWidget* starTabWidget;
    ::PWStarCountListWidget* starTab;
    QWidget* cardsTabWidget;
    ::PWCardsTableWidget* cardsTab;

    void setupUi(QWidget* w) {
        w->setObjectName(QStringLiteral("PWStarAndCardsTabWidget"));
        w->resize(495, 281);
        verticalLayout = new QVBoxLayout(w);
        verticalLayout->setContentsMargins(0, 0, 0, 0);
        tabWidget = new QTabWidget(w);
        tabWidget->setObjectName(QStringLiteral("tabWidget"));
        tabWidget->setElideMode(Qt::ElideMiddle);
        tabWidget->setMovable(false);
        tabWidget->setTabsClosable(false);
        starTabWidget = Page("starTabWidget");
        starTab = new ::PWStarCountListWidget(starTabWidget);
        starTab->setObjectName(QStringLiteral("starTab"));
        starTabWidget->layout()->addWidget(starTab);
        tabWidget->addTab(starTabWidget, QString::fromUtf8("我的同学"));
        cardsTabWidget = Page("cardsTabWidget");
        cardsTab = new ::PWCardsTableWidget(cardsTabWidget);
        cardsTab->setObjectName(QStringLiteral("cardsTab"));
        cardsTabWidget->layout()->addWidget(cardsTab);
        tabWidget->addTab(cardsTabWidget, QString::fromUtf8("我的卡牌"));
        tabWidget->setCurrentIndex(0);
        verticalLayout->addWidget(tabWidget);
    }

private:
    // The page starts without a parent, and addTab later hands it to the tab widget. Its layout
    // must exist on return because setupUi adds the content through layout().
    static QWidget* Page(const char* name) {
        auto* page = new QWidget();
        page->setObjectName(QLatin1String(name));
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        return page;
    }
};
}  // namespace Ui

PWStarAndCardsTabWidget::PWStarAndCardsTabWidget(QWidget* parent)
    : QWidget(parent), ui(new Ui::PWStarAndCardsTabWidget) {
    // Registers the pictures that the tab style reads from :/Res.
    roomwidgets::InitResources();
    ui->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::FramelessWindowHint);
}

PWStarAndCardsTabWidget::~PWStarAndCardsTabWidget() = default;

PWStarCountListWidget* PWStarAndCardsTabWidget::GetStarList() const {
    return ui->starTab;
}

PWCardsTableWidget* PWStarAndCardsTabWidget::GetCardsTable() const {
    return ui->cardsTab;
}

// A user already listed keeps their present cards, and only an unknown uid starts with fresh ones.
// The refresh runs in both cases, so a changed name also reaches the row.
void PWStarAndCardsTabWidget::AddUserCards(const ZRRoomUser& user) {
    if (!ui->starTab->HasUser(user.uid))
        ui->starTab->AddItem(user.uid, ZRUserCardInfo::MakeFresh(static_cast<int>(user.uid)));
    ui->starTab->RefreshItems();
}

void PWStarAndCardsTabWidget::OnCommand(const ZRBaseCommand& cmd) {
    ui->starTab->OnCommand(cmd);
    ui->cardsTab->OnCommand(cmd);
}

void PWStarAndCardsTabWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Alpha 80 of 255 dims what lies behind by about a third.
    painter.fillRect(rect(), QColor(0, 0, 0, 80));
}

void PWStarAndCardsTabWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    // Multiplying before dividing matters in integer arithmetic, as 11 / 100 alone is 0. A height
    // of 281 gives 3091 / 100 = 30, which leaves 251 for the pages.
    const int tabHeight = h * 11 / 100;
    const QSize view(w, h - tabHeight);
    // Sizes come before the layout calls because LayoutItems reads the list's current width and
    // height.
    ui->cardsTab->setFixedSize(view);
    ui->starTab->setFixedSize(view);
    ui->cardsTab->LayoutCards();
    ui->starTab->LayoutItems();
    // For a 495 by 281 panel, each tab is 247 wide and 30 high with a 16 pixel font.
    ui->tabWidget->setStyleSheet(
        QStringLiteral("QTabWidget::pane{border:none;}"
                       "QTabBar::tab{color:white;font-weight:bold;font-family:Microsoft Yahei;"
                       "font-size:%3px;width:%1px;height:%2px;border:none;}"
                       "QTabBar::tab:selected{width:%1px;height:%2px;}"
                       "QTabBar::tab:first{border-image:url(:/Res/left_normal.png);}"
                       "QTabBar::tab:first:selected{border-image:url(:/Res/left_select.png);}"
                       "QTabBar::tab:last{border-image:url(:/Res/right_normal.png);}"
                       "QTabBar::tab:last:selected{border-image:url(:/Res/right_select.png);}")
            .arg(w / 2)
            .arg(tabHeight)
            .arg(tabHeight / 2 + 1));
}
