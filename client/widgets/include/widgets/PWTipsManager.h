// Shows the classroom's tips one at a time, in the order asked, and reports each tip's end:
// the button pressed, or the left choice when its time ran out.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

class MessageTips;

class PWTipsManager : public QObject {
    Q_OBJECT

public:
    // Tips are made with parent as their own parent when it is a widget.
    explicit PWTipsManager(QObject* parent);
    ~PWTipsManager() override;

    // Empty button texts leave the buttons hidden.
    void ShowTips(int kind, QString text, QString leftText, QString rightText, QString tipQueryId,
                  int durationMs);
    // Slides the first waiting tip in from the left.
    void ShowNext();

    // The first is on screen, the others wait.
    const QList<MessageTips*>& Queue() const { return m_queue; }

signals:
    void tipsButtonClicked(QString tipQueryId, bool leftBtn);

private slots:
    void onTipsFinished();
    void onLeftButtonClicked(QString tipQueryId);
    void onRightButtonClicked(QString tipQueryId);

private:
    // Takes the sending tip off the queue, destroys it once its signal has returned, shows the
    // next one and reports the choice.
    void Finish(const QString& tipQueryId, bool leftBtn);

    QList<MessageTips*> m_queue;
};
