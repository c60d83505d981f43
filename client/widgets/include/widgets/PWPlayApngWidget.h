// Plays a card's award animation once over the own video tile, then hides.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>

class QMovie;
namespace Ui {
class PWPlayApngWidget;
}

class PWPlayApngWidget : public QWidget {
    Q_OBJECT

public:
    explicit PWPlayApngWidget(QWidget* parent = nullptr);
    ~PWPlayApngWidget() override;

    // A card without animation plays nothing.
    void PlayCard(int cardId);

    // The card's animation resource, empty for cards without one.
    static QString AnimationOf(int cardId);
    QMovie* GetMovie() const { return m_movie; }

private:
    std::unique_ptr<Ui::PWPlayApngWidget> ui;
    QMovie* m_movie;
};
