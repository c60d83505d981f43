// The native classroom's geometry: title bar on top, the blackboard, and a column of video seats
// on the right. Rectangles are inclusive corner rectangles; the empty one is QRect().
#pragma once

#include <QRect>
#include <vector>

class ZRNativeRoomLayout {
public:
    virtual ~ZRNativeRoomLayout() = default;

    // Recomputes everything from the page rectangle (inclusive corners).
    virtual void DoLayout(int left, int top, int right, int bottom) = 0;
    virtual QRect GetTitleRect() = 0;
    virtual QRect GetCenterRect() = 0;
    // The teacher's video.
    virtual QRect GetCornerRect() = 0;
    // Empty for an index outside the seats.
    virtual QRect GetSeatRect(int index) = 0;
    // The award panel.
    virtual QRect GetExtraRect() = 0;
    virtual QRect GetBoardRect() = 0;

protected:
    QRect m_titleRect;
    QRect m_boardRect;
    std::vector<QRect> m_cells;
};

// A three-cell column (teacher, one student, award panel); seats from the second student on lie
// below the page's bottom edge, where the page's board events may move them into view.
class ZRNDisguiseLayout : public ZRNativeRoomLayout {
public:
    ZRNDisguiseLayout(int seatCount, int titleHeight);

    void DoLayout(int left, int top, int right, int bottom) override;
    QRect GetTitleRect() override { return m_titleRect; }
    // The board.
    QRect GetCenterRect() override { return m_boardRect; }
    QRect GetCornerRect() override;
    QRect GetSeatRect(int index) override;
    QRect GetExtraRect() override;
    QRect GetBoardRect() override { return m_boardRect; }

    // Cell rectangles in order: teacher, first student, award panel, further students.
    const std::vector<QRect>& GetCells() const { return m_cells; }

private:
    int m_seatCount;
    int m_titleHeight;
};
