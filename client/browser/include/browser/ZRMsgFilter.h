// A consumer of the browser library's messages, registered with ZRCefAppHelper.
#pragma once

#include <memory>

class ZRMessageRef;

class ZRMsgFilter {
public:
    virtual ~ZRMsgFilter() = default;
    // Called under the dispatcher's mutex on a library thread, for every message in turn.
    virtual bool Accept(int type) = 0;
    // True when the message is consumed; later filters do not see it. Must not register or
    // remove filters (such changes wait until the message is done).
    virtual bool HandleMessage(std::shared_ptr<ZRMessageRef> message) = 0;
};
