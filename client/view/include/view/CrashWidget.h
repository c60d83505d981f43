// The page shown in place of a browser whose renderer crashed; its button reloads the page.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

class CrashWidget : public QWidget {
    Q_OBJECT

public:
    explicit CrashWidget(QWidget* parent = nullptr);

signals:
    void signal_reloadBtnClicked();

private:
    void RetranslateUi();

    QLabel* m_image = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_text = nullptr;
    QPushButton* m_reload = nullptr;
};
