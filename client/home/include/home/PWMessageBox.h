// The client's frameless modal message box: a text sized to its lines and up to two buttons.
#pragma once

#include <QDialog>
#include <QString>

class QPushButton;
class QTextEdit;

class PWMessageBox : public QDialog {
    Q_OBJECT

public:
    explicit PWMessageBox(QWidget* parent = nullptr);
    ~PWMessageBox() override;

    void SetLeftButtonText(QString text);
    void SetRightButtonText(QString text);
    // Shows or hides the left button.
    void ShowButton(bool show);
    // Sets the text and fixes the text edit's height to the lines it wraps into.
    void SetText(QString text);

    // The number of lines a text w pixels wide takes in an edit e pixels wide.
    static int LineCount(int textWidth, int editWidth);

signals:
    void leftButtonClicked();
    void rightButtonClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTextEdit* m_textEdit = nullptr;
    QPushButton* m_leftButton = nullptr;
    QPushButton* m_rightButton = nullptr;
};
