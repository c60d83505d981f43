/*
 * Plays a card animation once in a frameless window that does not take focus. PlayCard turns the
 * card id into a resource path and starts the movie. The started signal of the movie shows the
 * window, and its last frame stops the movie and hides the window again.
 */
#include "widgets/PWPlayApngWidget.h"

#include <QLabel>
#include <QMovie>
#include <QVBoxLayout>
#include <map>

#include "widgets/RoomResources.h"

namespace Ui {
class PWPlayApngWidget {
public:
    QVBoxLayout* verticalLayout;
    QLabel* label;

    void setupUi(QWidget* w) {
        w->setObjectName(QStringLiteral("PWPlayApngWidget"));
        w->resize(400, 300);
        verticalLayout = new QVBoxLayout(w);
        verticalLayout->setContentsMargins(0, 0, 0, 0);
        label = new QLabel(w);
        label->setObjectName(QStringLiteral("label"));
        verticalLayout->addWidget(label);
    }
};
}  // namespace Ui

// Ids 1 to 7 and 9 have an animation. Any other id, such as 8, gives an empty string.
QString PWPlayApngWidget::AnimationOf(int cardId) {
    static const std::map<int, const char*> animations = {
        {1, ":/Res/card_help.apng"},          {2, ":/Res/card_positive.apng"},
        {3, ":/Res/card_cooperate.apng"},     {4, ":/Res/card_creative.apng"},
        {5, ":/Res/card_honor.apng"},         {6, ":/Res/card_leave.apng"},
        {7, ":/Res/card_disturb_class.apng"}, {9, ":/Res/card_time.apng"},
    };
    const auto found = animations.find(cardId);
    return found == animations.end() ? QString() : QString::fromLatin1(found->second);
}

PWPlayApngWidget::PWPlayApngWidget(QWidget* parent)
    : QWidget(parent), ui(new Ui::PWPlayApngWidget) {
    roomwidgets::InitResources();
    ui->setupUi(this);
    // Keeps Qt from turning the ancestors into native windows along with this one.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_NativeWindow);
    // No WA_PaintOnScreen: on X11 Qt then leaves the widget to paint itself natively, and the
    // animation would never reach the screen.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Disabled);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    m_movie = new QMovie(this);
    m_movie->setFormat("apng");
    ui->label->setMovie(m_movie);
    // Showing waits for started, so the window does not appear before the movie runs.
    connect(m_movie, &QMovie::started, this, &QWidget::show);
    connect(m_movie, &QMovie::frameChanged, this, [this](int frame) {
        // One pass, then out of the way of the video.
        if (frame + 1 == m_movie->frameCount()) {
            // Frame numbers start at 0, so a movie of 30 frames ends at frame 29. Without the
            // stop, a looping file would go on playing while hidden.
            m_movie->stop();
            hide();
        }
    });
    hide();
}

PWPlayApngWidget::~PWPlayApngWidget() = default;

void PWPlayApngWidget::PlayCard(int cardId) {
    m_movie->stop();
    m_movie->setFileName(AnimationOf(cardId));
    // The size is read at each play, so a resize of the widget takes effect with the next card.
    m_movie->setScaledSize(size());
    m_movie->start();
}
