// The classroom the home page's entry opens: for now the classroom page in a browser view under
// a slim bar with a minimise and a leave button.
#pragma once

#include <QString>
#include <QWidget>

class CefView;
class QPushButton;

class PWNativeRoomWidget : public QWidget {
    Q_OBJECT
public:
    explicit PWNativeRoomWidget(const QString& url, QWidget* parent = nullptr);
    ~PWNativeRoomWidget() override;

    QString url() const { return url_; }
    CefView* view() const { return view_; }
    QPushButton* minButton() const { return min_; }
    QPushButton* leaveButton() const { return leave_; }

signals:
    void nativeRoomMin();
    void activeExit();

private:
    QString url_;
    CefView* view_ = nullptr;
    QPushButton* min_ = nullptr;
    QPushButton* leave_ = nullptr;
};
