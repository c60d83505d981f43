// The base of the client's modal frameless dialogs: a tool window that centres itself on its
// parent's screen and does not close on the system's close request (Alt+F4, the window
// manager's close) unless the dialog allows it.
#pragma once

#include <QDialog>
#include <QPointer>

class CDialogBase : public QDialog {
    Q_OBJECT
public:
    explicit CDialogBase(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    virtual bool AllowSystemClose();

public slots:
    // Centres the dialog on the available area of its parent's screen, then runs it modally.
    int exec() override;

protected:
    // The window manager's close request arrives as a spontaneous close event.
    void closeEvent(QCloseEvent* event) override;
    // Alt+F4 where no window manager takes it first (no window manager, offscreen).
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<QWidget> parent_;
};
