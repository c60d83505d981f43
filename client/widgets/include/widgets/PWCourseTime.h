// The class clock of the title bar: "hh:mm:ss" since the class began, counting on from the
// start time, or waiting at "00:00:00" until a start in the future.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>

class QTimer;
namespace Ui {
class PWCourseTime;
}

class PWCourseTime : public QWidget {
    Q_OBJECT

public:
    explicit PWCourseTime(QWidget* parent = nullptr);
    ~PWCourseTime() override;

    // startMs: milliseconds since 1970.
    void Start(int64_t startMs);

    // The clock text for a number of elapsed seconds: hours run past 24.
    static QString FormatElapsed(int64_t elapsed);

public slots:
    void onUpdateTime();
    void onCutDowTime();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<Ui::PWCourseTime> ui;
    QTimer* m_timer;
    QTimer* m_countdownTimer;
    int64_t m_elapsed = 0;
    int64_t m_startTime = 0;
};
