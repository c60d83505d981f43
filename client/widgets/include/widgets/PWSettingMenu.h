// The title bar's settings menu: microphone, speaker and camera sub-menus (refilled from the
// live kit's device lists at every showing), room reset and the video mode.
#pragma once

#include <QList>
#include <QMenu>

class QAction;
class QActionGroup;
class QWidgetAction;

class PWSettingMenu : public QMenu {
    Q_OBJECT

public:
    explicit PWSettingMenu(QWidget* parent = nullptr);
    ~PWSettingMenu() override;

public slots:
    void onResetRoomToggled();
    void onVideoModelHovered();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidgetAction* AddEntry(const QString& icon, const QString& text, QMenu* subMenu);
    // type: 0 camera, 1 recording device, 2 playback device.
    void RefillDevices(QMenu* menu, int type);
    void CheckCurrentVideoMode();

    QMenu* m_micMenu;
    QMenu* m_speakerMenu;
    QMenu* m_cameraMenu;
    QMenu* m_videoModeMenu = nullptr;
    QActionGroup* m_videoModeGroup;
    QList<QWidgetAction*> m_actions;
};
