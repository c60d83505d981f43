// The eye-protection overlay: a faint yellow tint over the classroom that lets the mouse through.
#pragma once

#include <QWidget>

class PWEyeHelpWidget : public QWidget {
    Q_OBJECT

public:
    explicit PWEyeHelpWidget(QWidget* parent = nullptr);
    ~PWEyeHelpWidget() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
