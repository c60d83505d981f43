// The new-version prompt: the version, the release notes, "later" and "update now". exec()
// returns 1 for the update button and 0 otherwise (later, the close button, Escape).
#pragma once

#include "widgets/CDialogBase.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class CGroupPushButton;
class WindowHandler;

class DialogUpdate : public CDialogBase {
    Q_OBJECT
public:
    explicit DialogUpdate(QWidget* parent = nullptr);
    ~DialogUpdate() override;

    // No way to put it off: the close and later buttons are hidden.
    void SetForced(const QString& version, const QString& notes);
    void SetRecommended(const QString& version, const QString& notes);

    QLabel* lblVersion() const { return lblVersion_; }
    QPlainTextEdit* textVerDetail() const { return textVerDetail_; }
    QPushButton* btnLater() const { return btnLater_; }
    QPushButton* btnUpdate() const { return btnUpdate_; }
    CGroupPushButton* closeButton() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void SetOffer(bool forced, const QString& versionText, const QString& notes);

    QLabel* lblVersion_ = nullptr;
    QPlainTextEdit* textVerDetail_ = nullptr;
    QPushButton* btnLater_ = nullptr;
    QPushButton* btnUpdate_ = nullptr;
    WindowHandler* handler_ = nullptr;
};
