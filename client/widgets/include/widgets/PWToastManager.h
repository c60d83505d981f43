// Stacks the classroom's toasts at the top centre of the page: up to three at once, the newest
// on top; later ones wait unseen until an older one has gone.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

class MessageToast;

class PWToastManager : public QObject {
    Q_OBJECT

public:
    // Toasts are made with parent as their own parent when it is a widget.
    explicit PWToastManager(QObject* parent);
    ~PWToastManager() override;

    void ShowToast(int kind, QString text);
    // Moves the oldest three into their slots.
    void Layout();
    // Slides toast index from fromY to toY, centred on the parent.
    void MoveToast(int index, int fromY, int toY);

    // Oldest first.
    const QList<MessageToast*>& Toasts() const { return m_toasts; }

private slots:
    void onToastFinished();

private:
    QList<MessageToast*> m_toasts;
};
