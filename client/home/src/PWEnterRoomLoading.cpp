/*
 * Builds a frameless, translucent dialog with an animated image above a line of text, and paints
 * its own dim backing. The animation starts in the constructor, so the owner just runs the dialog
 * and closes it.
 */
#include "home/PWEnterRoomLoading.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QPainter>

#include "home/HomeResources.h"

PWEnterRoomLoading::PWEnterRoomLoading(QWidget* parent) : QDialog(parent) {
    // Must come before the movie is created, or its ":/Res" path would find nothing.
    home::InitResources();
    setObjectName(QStringLiteral("PWEnterRoomLoading"));
    resize(400, 300);
    setWindowTitle(QStringLiteral("Dialog"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setContentsMargins(0, 0, 0, 0);
    // This spacer and its twin at the end share the spare height equally and so keep the image and
    // text centred.
    layout->addSpacerItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_loading = new QLabel(this);
    m_loading->setObjectName(QStringLiteral("loading"));
    m_loading->setFixedSize(111, 96);
    // The label does not take ownership of a movie, so the dialog is made its parent.
    m_movie = new QMovie(QStringLiteral(":/Res/loading.gif"), QByteArray(), this);
    m_loading->setMovie(m_movie);
    layout->addWidget(m_loading, 0, Qt::AlignHCenter);
    auto* text = new QLabel(QStringLiteral("正在进入教室..."), this);
    text->setObjectName(QStringLiteral("label_2"));
    text->setStyleSheet(
        QStringLiteral("font-size:15px; font-family:\"Microsoft Yahei\"; color:#FFFFFF;"));
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addSpacerItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_movie->start();
}

PWEnterRoomLoading::~PWEnterRoomLoading() = default;

void PWEnterRoomLoading::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // With a translucent window nothing else fills the background; alpha 150 of 255 lets the page
    // show through at about 41 percent.
    painter.fillRect(rect(), QColor(0, 0, 0, 150));
}
