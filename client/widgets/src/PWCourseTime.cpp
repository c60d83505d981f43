/*
 * Shows how long a course has been running, as a small clock with rounded ends. Start compares the
 * start time with the system clock and either arms a countdown to that moment or begins ticking at
 * once from the time already elapsed. After that each one-second tick adds one to m_elapsed and
 * rewrites the label; the ticks themselves do not read the system clock.
 */
#include "widgets/PWCourseTime.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>
#include <QTime>
#include <QTimer>

#include "widgets/RoomResources.h"

namespace Ui {
class PWCourseTime {
public:
    QHBoxLayout* horizontalLayout;
    QLabel* iconLabel;
    QLabel* timeLabel;

    void setupUi(QWidget* w) {
        w->setObjectName(QStringLiteral("PWCourseTime"));
        w->setFixedSize(88, 22);
        horizontalLayout = new QHBoxLayout(w);
        horizontalLayout->setSpacing(6);
        horizontalLayout->setContentsMargins(0, 0, 0, 0);
        iconLabel = new QLabel(w);
        iconLabel->setObjectName(QStringLiteral("iconLabel"));
        iconLabel->setFixedWidth(22);
        horizontalLayout->addWidget(iconLabel);
        timeLabel = new QLabel(w);
        timeLabel->setObjectName(QStringLiteral("timeLabel"));
        timeLabel->setText(QStringLiteral("00:00:00"));
        horizontalLayout->addWidget(timeLabel);
        w->setStyleSheet(
            QStringLiteral("#PWCourseTime{background:rgba(21,93,177,1);border-radius:11px;}"
                           "#iconLabel{background:rgba(59,130,255,1);border-radius:11px;"
                           "image:url(:/Res/clock_icon.png);}"
                           "#timeLabel{font-size:13px;font-family:Microsoft Yahei;color:white;}"));
    }
};
}  // namespace Ui

namespace {
constexpr int64_t kLastSecond = 359999;  // 99:59:59
}

PWCourseTime::PWCourseTime(QWidget* parent)
    : QWidget(parent),
      ui(new Ui::PWCourseTime),
      m_timer(new QTimer(this)),
      m_countdownTimer(new QTimer(this)) {
    roomwidgets::InitResources();
    ui->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer->setTimerType(Qt::PreciseTimer);
    m_countdownTimer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &PWCourseTime::onUpdateTime);
    connect(m_countdownTimer, &QTimer::timeout, this, &PWCourseTime::onCutDowTime);
}

PWCourseTime::~PWCourseTime() = default;

void PWCourseTime::Start(int64_t startMs) {
    m_startTime = startMs;
    const int64_t secs =
        QDateTime::currentDateTime().secsTo(QDateTime::fromMSecsSinceEpoch(startMs));
    // A start 90 seconds ago gives secs = -90, so m_elapsed becomes 90 and the first tick, one
    // second later, shows 00:01:31.
    if (secs > 0) {
        m_countdownTimer->setInterval(static_cast<int>(secs * 1000));
        m_countdownTimer->start();
    } else {
        m_elapsed = -secs;
        m_timer->start();
    }
}

void PWCourseTime::onCutDowTime() {
    m_timer->start();
}

// QTime wraps at one day, so it supplies just the minutes and seconds and the hours are computed
// apart. For 90061 the remainder is 3661, which gives 01:01, and 90061 / 3600 is 25, so the text
// is 25:01:01.
QString PWCourseTime::FormatElapsed(int64_t elapsed) {
    const QTime time = QTime(0, 0, 0).addSecs(static_cast<int>(elapsed % 86400));
    return time.toString(QStringLiteral("%1:mm:ss"))
        .arg(static_cast<qlonglong>(elapsed / 3600), 2, 10, QLatin1Char('0'));
}

void PWCourseTime::onUpdateTime() {
    m_elapsed += 1;
    // Past the limit the timer stops and the label keeps its last text, so the hours stay at two
    // digits.
    if (m_elapsed > kLastSecond) {
        m_timer->stop();
        return;
    }
    ui->timeLabel->setText(FormatElapsed(m_elapsed));
}

// A direct QWidget subclass does not draw its style sheet background unless it paints PE_Widget
// itself.
void PWCourseTime::paintEvent(QPaintEvent*) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
