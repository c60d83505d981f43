// The page shown in place of a browser whose page could not be loaded; its button refreshes.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

class NetLoadErrorWidget : public QWidget {
    Q_OBJECT

public:
    explicit NetLoadErrorWidget(QWidget* parent = nullptr);

signals:
    void signal_refreshBtnClicked();

private:
    void RetranslateUi();

    QLabel* m_image = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_text = nullptr;
    QPushButton* m_refresh = nullptr;
};
