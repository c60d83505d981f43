// A check box that toggles on every mouse release that reaches it, wherever the pointer is.
#pragma once

#include <QCheckBox>

class PWCheckBox : public QCheckBox {
    Q_OBJECT

public:
    explicit PWCheckBox(QWidget* parent = nullptr);
    ~PWCheckBox() override;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
