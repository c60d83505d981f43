/*
 * Draws the title bar of the room and turns its buttons into signals for the owner. The form class
 * lays out the widgets, and the constructor adds the course clock and the two drop-down menus. An
 * event filter on the hoverable widgets supplies tooltips and reports when the pointer enters or
 * leaves the network icon. Slots and setters change the course name, clock, signal picture and
 * eye-help state from outside.
 */
#include "widgets/PWRoomTitleBar.h"

#include <QEnterEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolTip>

#include "widgets/PWCourseTime.h"
#include "widgets/PWSettingMenu.h"
#include "widgets/PWSwitchLineMenu.h"
#include "widgets/RoomResources.h"

namespace Ui {
// Builds the bar by hand. Widgets join the horizontal layout as they are created, so the order of
// the statements in setupUi is the order on screen from left to right.
class PWRoomTitleBar {
public:
    QHBoxLayout* horizontalLayout;
    QLabel* courseName;
    QHBoxLayout* courseTimeLayout;
    QPushButton* queryWorkOrderStatus;
    QLabel* netStatus;
    QPushButton* eyehelpMode;
    QPushButton* helpButton;
    QPushButton* switchLineButton;
    QPushButton* settingButton;
    QPushButton* minButton;
    QPushButton* closeButton;

    void setupUi(QWidget* w) {
        w->setObjectName(QStringLiteral("PWRoomTitleBar"));
        w->resize(827, 40);
        horizontalLayout = new QHBoxLayout(w);
        horizontalLayout->setSpacing(12);
        horizontalLayout->setContentsMargins(20, 0, 10, 0);
        courseName = new QLabel(QString::fromUtf8("课程名称"), w);
        courseName->setObjectName(QStringLiteral("courseName"));
        horizontalLayout->addWidget(courseName);
        // Left empty here; the constructor puts the course clock into it.
        courseTimeLayout = new QHBoxLayout();
        courseTimeLayout->setObjectName(QStringLiteral("courseTimeLayout"));
        horizontalLayout->addLayout(courseTimeLayout);
        // The expanding spacer takes up the spare width and so pushes what follows to the right
        // edge.
        horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding));
        queryWorkOrderStatus = new QPushButton(QString::fromUtf8("帮助进度"), w);
        queryWorkOrderStatus->setObjectName(QStringLiteral("queryWorkOrderStatus"));
        queryWorkOrderStatus->setFixedSize(60, 22);
        horizontalLayout->addWidget(queryWorkOrderStatus);
        netStatus = new QLabel(w);
        netStatus->setObjectName(QStringLiteral("netStatus"));
        netStatus->setFixedSize(36, 32);
        horizontalLayout->addWidget(netStatus);
        eyehelpMode = Button(w, "eyehelpMode");
        eyehelpMode->setCheckable(true);
        helpButton = Button(w, "helpButton");
        switchLineButton = Button(w, "switchLineButton");
        settingButton = Button(w, "settingButton");
        minButton = Button(w, "minButton");
        // Overrides the NoFocus policy that Button sets, so this button can take focus by click or
        // Tab.
        minButton->setFocusPolicy(Qt::StrongFocus);
        closeButton = Button(w, "closeButton");

        // Builds the normal, hover and pressed rules for one button. With "minButton" and "min",
        // the hover rule for #minButton uses :/Res/min_hover.png.
        auto states = [](const char* name, const char* picture) {
            return QStringLiteral(
                       "#%1{border-image:url(:/Res/%2_normal.png);}"
                       "#%1:hover{border-image:url(:/Res/%2_hover.png);}"
                       "#%1:pressed{border-image:url(:/Res/%2_click.png);}")
                .arg(QLatin1String(name), QLatin1String(picture));
        };
        // The eye-help and close buttons have rules of their own because they do not fit the
        // pattern of states: the first changes picture when checked, the second draws its pressed
        // picture as a background.
        w->setStyleSheet(
            QStringLiteral(
                "#courseName{font-size:13px;font-family:Microsoft Yahei;color:rgba(184,185,186,1);}"
                "#netStatus{border-image:url(:/Res/SignalFive.png);}"
                "#queryWorkOrderStatus{background:rgb(170, 170, 0);border-radius:3px;"
                "font-size:13px;font-family:Microsoft Yahei;color:white;border:none;}"
                "#eyehelpMode{border-image:url(:/Res/eyehelp_open.png);}"
                "#eyehelpMode:checked{border-image:url(:/Res/eyehelp_close.png);}"
                "#closeButton{border-image:url(:/Res/close_normal.png);}"
                "#closeButton:hover{border-image:url(:/Res/close_hover.png);}"
                "#closeButton:pressed{border-image:none;background-image:url(:/Res/"
                "close_click.png);}"
                "#settingButton::menu-indicator,#switchLineButton::menu-indicator{image:none;"
                "width:0px;}") +
            states("helpButton", "help_icon") + states("switchLineButton", "switchline") +
            states("settingButton", "setting") + states("minButton", "min"));
    }

private:
    // Also appends the button to the layout of w, so that layout must be set before the first
    // call.
    static QPushButton* Button(QWidget* w, const char* name) {
        auto* button = new QPushButton(w);
        button->setObjectName(QLatin1String(name));
        button->setFixedSize(36, 32);
        button->setFocusPolicy(Qt::NoFocus);
        w->layout()->addWidget(button);
        return button;
    }
};
}  // namespace Ui

namespace {

// Gives a picture for levels 0 to 5 and nullptr for anything else, which the caller must check
// before use.
const char* SignalPicture(int level) {
    static const char* const pictures[] = {":/Res/SignalZero.png", ":/Res/SignalOne.png",
                                           ":/Res/SignalTwo.png",  ":/Res/SignalThree.png",
                                           ":/Res/SignalFour.png", ":/Res/SignalFive.png"};
    return level >= 0 && level <= 5 ? pictures[level] : nullptr;
}

}  // namespace

PWRoomTitleBar::PWRoomTitleBar(QWidget* parent) : QWidget(parent), ui(new Ui::PWRoomTitleBar) {
    roomwidgets::InitResources();
    ui->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::FramelessWindowHint);
    // The name stays hidden until SetCourseName supplies one, and the clock below until ShowTime
    // is called.
    ui->courseName->hide();
    m_courseTime = new PWCourseTime(this);
    ui->courseTimeLayout->addWidget(m_courseTime);
    m_courseTime->hide();
    // The menus get this bar as parent because QPushButton::setMenu does not take ownership.
    m_settingMenu = new PWSettingMenu(this);
    ui->settingButton->setMenu(m_settingMenu);
    m_switchLineMenu = new PWSwitchLineMenu(this);
    ui->switchLineButton->setMenu(m_switchLineMenu);
    ui->queryWorkOrderStatus->hide();
    ui->eyehelpMode->setChecked(false);
    // Only widgets in this list reach eventFilter, so a new button with a tooltip has to be added
    // both here and there. The casts give the list a single element type.
    for (QWidget* w :
         {static_cast<QWidget*>(ui->netStatus), static_cast<QWidget*>(ui->helpButton),
          static_cast<QWidget*>(ui->settingButton), static_cast<QWidget*>(ui->minButton),
          static_cast<QWidget*>(ui->closeButton), static_cast<QWidget*>(ui->switchLineButton),
          static_cast<QWidget*>(ui->eyehelpMode)})
        w->installEventFilter(this);

    connect(ui->closeButton, &QPushButton::clicked, this, &PWRoomTitleBar::sigClose);
    connect(ui->minButton, &QPushButton::clicked, this, &PWRoomTitleBar::sigMin);
    connect(ui->helpButton, &QPushButton::clicked, this, &PWRoomTitleBar::sigHelp);
    connect(ui->queryWorkOrderStatus, &QPushButton::clicked, this,
            &PWRoomTitleBar::sigGetWorkOrderStatus);
    // Uses clicked, which setChecked does not emit, so SetEyeHelpChecked can update the button
    // without raising sigShowEyeHelp.
    connect(ui->eyehelpMode, &QPushButton::clicked, this, &PWRoomTitleBar::sigShowEyeHelp);
}

PWRoomTitleBar::~PWRoomTitleBar() = default;

void PWRoomTitleBar::SetCourseName(QString name) {
    ui->courseName->setText(name);
    ui->courseName->show();
}

void PWRoomTitleBar::ShowTime(int64_t startMs) {
    m_courseTime->Start(startMs);
    m_courseTime->show();
}

void PWRoomTitleBar::SetEyeHelpChecked(bool checked) {
    ui->eyehelpMode->setChecked(checked);
}

// The position is relative to this bar, not to the screen; a caller placing a separate window has
// to map it first.
QPoint PWRoomTitleBar::GetHelpButtonPos() const {
    return ui->helpButton->pos();
}

QPoint PWRoomTitleBar::GetNetStatusPos() const {
    return ui->netStatus->pos();
}

// Watches hover events without consuming them. The network icon raises a signal on enter and on
// leave; it matches none of the tooltip cases, so its tip stays empty and no tooltip appears.
bool PWRoomTitleBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->netStatus) {
        if (event->type() == QEvent::Enter) emit sigNetStatusVisable(true);
        if (event->type() == QEvent::Leave) emit sigNetStatusVisable(false);
    }
    if (event->type() == QEvent::Enter) {
        QString tip;
        if (watched == ui->helpButton) tip = QString::fromUtf8("帮助");
        if (watched == ui->settingButton) tip = QString::fromUtf8("设置");
        if (watched == ui->minButton) tip = QString::fromUtf8("最小化");
        if (watched == ui->closeButton) tip = QString::fromUtf8("退出教室");
        if (watched == ui->switchLineButton) tip = QString::fromUtf8("切换线路");
        // The text names what a click would do, not the present state: while the mode is checked,
        // the tip offers to turn it off.
        if (watched == ui->eyehelpMode)
            tip = ui->eyehelpMode->isChecked() ? QString::fromUtf8("关闭护眼模式")
                                               : QString::fromUtf8("开启护眼模式");
        if (!tip.isEmpty()) {
            // Enter events of widgets carry the global position; synthetic ones may not.
            const auto* enter = dynamic_cast<QEnterEvent*>(event);
            // Without a QEnterEvent the tip is placed at the top left corner of the widget.
            const QPoint at =
                enter ? enter->globalPos() : static_cast<QWidget*>(watched)->mapToGlobal(QPoint());
            QToolTip::showText(at, tip, static_cast<QWidget*>(watched));
        }
    }
    // Returning false lets the event go on to the button, which needs it for its own hover look.
    return false;
}

void PWRoomTitleBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Black at alpha 80 of 255, about 31 percent, darkens what lies behind the bar without hiding
    // it.
    painter.fillRect(rect(), QColor(0, 0, 0, 80));
}

// A level outside 0 to 5 leaves the last picture in place. The rule is set on the label itself and
// so wins over the five-bar default in the style sheet of the bar; level 2, for example, selects
// SignalTwo.png.
void PWRoomTitleBar::onNetStatusChanged(int level) {
    if (const char* picture = SignalPicture(level))
        ui->netStatus->setStyleSheet(
            QStringLiteral("#netStatus{border-image:url(%1);}").arg(QLatin1String(picture)));
}

void PWRoomTitleBar::onShowQueryWorkOrderButton() {
    ui->queryWorkOrderStatus->show();
}
