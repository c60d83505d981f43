// A tile's rounded seat background inside the classroom page; shows the offline picture.
#pragma once

#include <QWidget>
#include <cstdint>

class QLabel;
class ZRBaseCommand;

class ZRNRoomContainerWidget : public QWidget {
    Q_OBJECT

public:
    ZRNRoomContainerWidget(QWidget* parent, uint32_t uid);

    // The offline picture shows exactly when not online.
    void SetOnline(bool online);
    // Signal-online commands of this uid.
    void OnCommand(const ZRBaseCommand& command);

    QLabel* ImageLabel() const { return m_imageLabel; }

protected:
    // Lets the style sheet's rounded background show.
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_imageLabel;
    uint32_t m_uid;
};
