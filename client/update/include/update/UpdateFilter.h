// Receives the update messages 7 to 11 on the browser library's thread and hands each data
// text (UTF-8, as it arrived) on as a signal; receivers on the GUI thread get them queued.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "browser/ZRMsgFilter.h"

class UpdateFilter : public QObject, public ZRMsgFilter {
    Q_OBJECT
public:
    UpdateFilter();
    ~UpdateFilter() override;

    bool Accept(int type) override;
    // Consumes all five types; only emits (it runs under the dispatcher's mutex).
    bool HandleMessage(std::shared_ptr<ZRMessageRef> message) override;

signals:
    void signal_newVersionAvailable(QString notes);
    void signal_verisonLatest();
    void signal_donwloadProgress(QString progress);
    void signal_downloadResult(QString reslut);
    void signal_wantAppExit(QString restart);
};
