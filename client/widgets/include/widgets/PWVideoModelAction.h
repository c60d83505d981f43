// A video-mode entry of the settings menu ("清晰" 0, "流畅" 2, "极简" 1).
#pragma once

#include <QAction>

class PWVideoModelAction : public QAction {
    Q_OBJECT

public:
    PWVideoModelAction(QString text, int mode, QObject* parent = nullptr);
    ~PWVideoModelAction() override;

    int GetVideoMode() const { return m_videoMode; }

public slots:
    void onToggled();

private:
    QString m_text;
    int m_videoMode;
};
