// The download dialog: bar, size and percent, and a cancel button. exec() returns 1 when it was
// accepted after a successful download, 0 when cancelled or closed.
#pragma once

#include <QtGlobal>

#include "widgets/CDialogBase.h"

class QLabel;
class QProgressBar;
class QPushButton;
class CGroupPushButton;
class WindowHandler;

class DialogUpdating : public CDialogBase {
    Q_OBJECT
public:
    explicit DialogUpdating(QWidget* parent = nullptr);
    ~DialogUpdating() override;

    // A forced download hides close and cancel from the first progress record on.
    void SetForced(bool forced) { forced_ = forced; }
    bool IsForced() const { return forced_; }

    void Reset();
    void SetProgress(qint64 total, qint64 now);
    // A failure offers close and cancel, also in a forced download.
    void SetResult(bool success, const QString& text);

    QProgressBar* progressBar() const { return progressBar_; }
    QLabel* lblDownSize() const { return lblDownSize_; }
    QLabel* lblDownPercent() const { return lblDownPercent_; }
    QPushButton* btnUpdatingCancel() const { return btnUpdatingCancel_; }
    CGroupPushButton* closeButton() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void SetButtonsVisible(bool visible);

    bool forced_ = false;
    QProgressBar* progressBar_ = nullptr;
    QLabel* lblDownSize_ = nullptr;
    QLabel* lblDownPercent_ = nullptr;
    QPushButton* btnUpdatingCancel_ = nullptr;
    WindowHandler* handler_ = nullptr;
};
