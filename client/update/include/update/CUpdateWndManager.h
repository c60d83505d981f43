// Owns the update flow as the user sees it: asks for a check, shows the new-version prompt and
// the download dialog, and reports the user's choices to the browser library (messages 2 to 6).
// The messages of the library (7 to 11) arrive through its UpdateFilter, queued onto the GUI
// thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class DialogUpdating;
class UpdateFilter;
class ZRMessageRef;

class CUpdateWndManager : public QObject {
    Q_OBJECT
public:
    // Where the outgoing messages go; the browser library unless told otherwise.
    using Sender = std::function<void(const std::shared_ptr<ZRMessageRef>&)>;

    explicit CUpdateWndManager(QObject* parent);
    CUpdateWndManager(QObject* parent, Sender sender);
    ~CUpdateWndManager() override;

    void CheckUpdate();    // 2
    void DeclineUpdate();  // 6

    // The download dialog while one is shown, else null.
    DialogUpdating* CurrentDownloadDialog() const { return downloading_; }
    QString LastStrategy() const { return strategy_; }
    QString LastVersion() const { return version_; }
    // The tag of this manager's requests (number2).
    int Identity() const { return identity_; }

public slots:
    void slot_newVersionAvailable(QString notes);
    void slot_verisonLatest();
    void slot_donwloadProgress(QString progress);
    void slot_downloadResult(QString reslut);
    void slot_wantAppExit(QString restart);

signals:
    void signalNewVersionAvailable(QString version, QString notes);

private:
    void Post(int type);

    Sender sender_;
    int identity_;
    QPointer<DialogUpdating> downloading_;
    QString strategy_;
    QString version_;
    std::shared_ptr<UpdateFilter> filter_;
};
