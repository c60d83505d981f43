// A user's name row: stroke colour, name, and for students the star count.
#pragma once

#include <QWidget>
#include <cstdint>

class QLabel;
class ZRBaseCommand;

class ZRNRoomVideoUserInfoPanel : public QWidget {
    Q_OBJECT

public:
    explicit ZRNRoomVideoUserInfoPanel(QWidget* parent);

    // Name and stroke from the room user of that uid when there is one.
    void SetUid(uint32_t uid);
    // Award commands of this uid set the star count.
    void OnCommand(const ZRBaseCommand& command);

    QLabel* LabelBrush() const { return m_labelBrush; }
    QLabel* LabelName() const { return m_labelName; }
    QLabel* LabelStar() const { return m_labelStar; }
    QLabel* LabelStarCount() const { return m_labelStarCount; }

private:
    QLabel* m_labelBrush;
    QLabel* m_labelName;
    QLabel* m_labelStar;
    QLabel* m_labelStarCount;
    uint32_t m_uid = 0;
};
