// The native classroom's title bar: course name, class clock, help progress, network signal,
// eye protection, and the help, line, settings, minimise and exit buttons.
#pragma once

#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <memory>

class PWCourseTime;
class PWSettingMenu;
class PWSwitchLineMenu;
namespace Ui {
class PWRoomTitleBar;
}

class PWRoomTitleBar : public QWidget {
    Q_OBJECT

public:
    explicit PWRoomTitleBar(QWidget* parent = nullptr);
    ~PWRoomTitleBar() override;

    void SetCourseName(QString name);
    // startMs: the class start, milliseconds since 1970.
    void ShowTime(int64_t startMs);
    // Without signal.
    void SetEyeHelpChecked(bool checked);
    // Inside the bar; the page anchors the help form and the status pop-up to them.
    QPoint GetHelpButtonPos() const;
    QPoint GetNetStatusPos() const;

signals:
    void sigClose();
    void sigMin();
    void sigHelp();
    void sigGetWorkOrderStatus();
    void sigNetStatusVisable(bool bVisable);
    void sigShowEyeHelp(bool bShow);

public slots:
    // 0 to 5 bars; other levels leave the icon.
    void onNetStatusChanged(int level);
    void onShowQueryWorkOrderButton();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<Ui::PWRoomTitleBar> ui;
    PWCourseTime* m_courseTime;
    PWSettingMenu* m_settingMenu;
    PWSwitchLineMenu* m_switchLineMenu;
};
