// The network status pop-up under the title bar's signal icon: status, loss, CPU use, delay.
#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class PWNetStatusWidget;
}

class PWNetStatusWidget : public QWidget {
    Q_OBJECT

public:
    explicit PWNetStatusWidget(QWidget* parent = nullptr);
    ~PWNetStatusWidget() override;

    void SetDelay(int ms);
    void SetLossRate(int percent);

signals:
    void netStatusChanged(int level);

private:
    std::unique_ptr<Ui::PWNetStatusWidget> ui;
};
