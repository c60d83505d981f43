/*
 * Draws a dark frameless dialog, 320 pixels wide, whose height follows its text. The caller sets
 * the texts, hides the left button if one is enough, and runs exec(). Both buttons close the box
 * with the same result, so a caller that needs to know which was pressed has to listen to the
 * signals.
 */
#include "home/PWMessageBox.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>
#include <QTextEdit>

namespace {

const char kFont[] = "font-size:15px; font-family:\"Microsoft Yahei\";";

}  // namespace

PWMessageBox::PWMessageBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("PWMessageBox"));
    setWindowFlags(windowFlags() | Qt::Tool | Qt::FramelessWindowHint);
    setFixedWidth(320);
    resize(320, 141);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(10);
    layout->setContentsMargins(14, 15, 14, 15);
    m_textEdit = new QTextEdit(this);
    m_textEdit->setObjectName(QStringLiteral("textEdit"));
    // The dialog's 320 less the two side margins of 14. SetText relies on this width being fixed
    // before the box is shown.
    m_textEdit->setFixedWidth(292);
    m_textEdit->setFocusPolicy(Qt::NoFocus);
    m_textEdit->setReadOnly(true);
    // No scrolling is offered, so text beyond the height computed in SetText would be cut off.
    m_textEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textEdit->setTextInteractionFlags(Qt::NoTextInteraction);
    m_textEdit->setStyleSheet(
        QStringLiteral("QTextEdit{border:none; background:transparent; %1 color:#FFFFFF;}")
            .arg(QLatin1String(kFont)));
    layout->addWidget(m_textEdit);

    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("widget"));
    row->setFixedHeight(32);
    auto* buttons = new QHBoxLayout(row);
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->setSpacing(12);
    buttons->setContentsMargins(0, 0, 0, 0);
    m_leftButton = new QPushButton(row);
    m_leftButton->setObjectName(QStringLiteral("leftButton"));
    m_leftButton->setFixedHeight(32);
    m_leftButton->setStyleSheet(
        QStringLiteral("QPushButton{border:none; background-color:rgba(206,212,220,1); %1 "
                       "color:#000000;}")
            .arg(QLatin1String(kFont)));
    m_rightButton = new QPushButton(row);
    m_rightButton->setObjectName(QStringLiteral("rightButton"));
    m_rightButton->setFixedHeight(32);
    m_rightButton->setStyleSheet(
        QStringLiteral("QPushButton{border:none; background-color:rgba(59,130,255,1); %1 "
                       "color:#FFFFFF;}")
            .arg(QLatin1String(kFont)));
    buttons->addWidget(m_leftButton);
    buttons->addWidget(m_rightButton);
    layout->addWidget(row);

    // The signal goes out before done(), so listeners run while exec() is still active.
    connect(m_leftButton, &QPushButton::clicked, this, [this] {
        emit leftButtonClicked();
        done(0);
    });
    connect(m_rightButton, &QPushButton::clicked, this, [this] {
        emit rightButtonClicked();
        done(0);
    });
}

PWMessageBox::~PWMessageBox() = default;

void PWMessageBox::SetLeftButtonText(QString text) {
    m_leftButton->setText(text);
}

void PWMessageBox::SetRightButtonText(QString text) {
    m_rightButton->setText(text);
}

// A hidden button drops out of the row's layout, and the right one then takes the whole width.
void PWMessageBox::ShowButton(bool show) {
    m_leftButton->setVisible(show);
}

// Division rounded up: 600 in 292 is 2 with 16 left over, so 3 lines, while 584 gives exactly 2. A
// width of zero or less gives 1 and avoids dividing by zero; empty text gives 0 lines.
int PWMessageBox::LineCount(int textWidth, int editWidth) {
    if (editWidth <= 0) return 1;
    return textWidth / editWidth + (textWidth % editWidth != 0 ? 1 : 0);
}

void PWMessageBox::SetText(QString text) {
    // The style sheet's font is what the edit draws with; polish first so the metrics see it.
    m_textEdit->ensurePolished();
    const QFontMetrics metrics(m_textEdit->font());
    const int lines = LineCount(metrics.horizontalAdvance(text), m_textEdit->width());
    // The 10 extra pixels leave room around the text: 3 lines with a spacing of 20 make 70.
    m_textEdit->setFixedHeight(metrics.lineSpacing() * lines + 10);
    m_textEdit->setText(text);
}

// Paints the dark backing that the white text and transparent edit need to be readable.
void PWMessageBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(19, 22, 26, 230));
}
