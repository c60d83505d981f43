// The home page's slim title bar: back and forward on the left, clear cache and the window
// buttons on the right.
#pragma once

#include <QWidget>

class QPushButton;

class PWHomeTitleBar : public QWidget {
    Q_OBJECT

public:
    explicit PWHomeTitleBar(QWidget* parent = nullptr);
    ~PWHomeTitleBar() override;

    void SetRestoreEnabled(bool enabled);

signals:
    void sigPrev();
    void sigNext();
    void sigRefresh();
    void sigHome();
    void sigMin();
    void sigMax();
    void sigRestore();
    void sigClose();
    void sigClearCache();

public slots:
    void onMaxClicked();
    void onRestoreClicked();

private:
    QPushButton* m_preButton = nullptr;
    QPushButton* m_nextButton = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_homeButton = nullptr;
    QPushButton* m_clearCacheButton = nullptr;
    QPushButton* m_minButton = nullptr;
    QPushButton* m_maxButton = nullptr;
    QPushButton* m_restoreButton = nullptr;
    QPushButton* m_closeButton = nullptr;
};
