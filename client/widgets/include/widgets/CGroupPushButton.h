// An image button: one picture each for normal, hover, pressed and focus.
#pragma once

#include <QPushButton>
#include <QString>

class CGroupPushButton : public QPushButton {
    Q_OBJECT
public:
    explicit CGroupPushButton(QWidget* parent = nullptr);

    void SetNormalImage(const QString& path);
    void SetHoverImage(const QString& path);
    void SetPressedImage(const QString& path);
    void SetFocusImage(const QString& path);

    // Clears the hover state (a hidden button never sees the leave), repaints, hides or shows.
    virtual void SetButtonHidden(bool hidden);

    // The image the button paints now.
    QString CurrentImage() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString normal_;
    QString hover_;
    QString pressed_;
    QString focus_;
    bool hovered_ = false;
    bool down_ = false;
    bool focused_ = false;
};
