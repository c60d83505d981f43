// The modal overlay shown while a classroom entry is on its way.
#pragma once

#include <QDialog>

class QLabel;
class QMovie;

class PWEnterRoomLoading : public QDialog {
    Q_OBJECT

public:
    explicit PWEnterRoomLoading(QWidget* parent = nullptr);
    ~PWEnterRoomLoading() override;

    QMovie* movie() const { return m_movie; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_loading = nullptr;
    QMovie* m_movie = nullptr;
};
