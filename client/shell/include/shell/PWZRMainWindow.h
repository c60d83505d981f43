// The client's frameless main window: the home page or the classroom as its central widget,
// and the update prompt's manager.
#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QString>

class CUpdateWndManager;
class PWHomeWidget;
class PWNativeRoomWidget;

class PWZRMainWindow : public QMainWindow {
    Q_OBJECT
public:
    // startUrl: the program's first argument ("" without one).
    explicit PWZRMainWindow(const QString& startUrl, QWidget* parent = nullptr);
    ~PWZRMainWindow() override;

    // The URL every new home page opens.
    QString startUrl() const { return startUrl_; }
    PWHomeWidget* homeWidget() const;
    PWNativeRoomWidget* nativeRoomWidget() const;
    // Null until the event loop has first run.
    CUpdateWndManager* updateManager() const { return update_; }

public slots:
    void onEnterRoom(QString strUrl);
    void showHomeWidget();
    void onMainWindowMin();
    void onMainWindowMax();
    void onMainWindowNormal();
    void onActiveExitRoom();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    struct Form {
        QWidget* centralwidget = nullptr;
    };
    void SetupForm();

    Form ui_;
    QPointer<PWHomeWidget> home_;
    QPointer<PWNativeRoomWidget> room_;
    CUpdateWndManager* update_ = nullptr;
    QString startUrl_;
    QPoint dragOffset_;
};
