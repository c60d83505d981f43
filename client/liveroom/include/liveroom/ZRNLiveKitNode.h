// Drives one user's audio and video in the live kit: the own user publishes, every other user is
// rendered into its tile and heard or seen as the classroom's rules say.
#pragma once

#include <cstdint>

class ZRBaseCommand;
class ZRBaseLiveKit;

class ZRNBaseLiveKitNode {
public:
    // `view` is the native window the user's video is drawn into.
    ZRNBaseLiveKitNode(ZRBaseLiveKit* liveKit, uintptr_t view, uint32_t uid)
        : m_liveKit(liveKit), m_view(view), m_uid(uid) {}
    virtual ~ZRNBaseLiveKitNode() = default;

    // The own user (ZRUserManager's uid).
    virtual bool IsSelf() const;
    virtual int Start() { return 0; }
    virtual void OnCommand(const ZRBaseCommand& /*command*/) {}
    virtual void Stop() {}

    uint32_t GetUid() const { return m_uid; }
    uintptr_t GetView() const { return m_view; }

protected:
    ZRBaseLiveKit* m_liveKit;  // not owned; may be null
    uintptr_t m_view;
    uint32_t m_uid;
};

class ZRNLocalLiveKitNode : public ZRNBaseLiveKitNode {
public:
    using ZRNBaseLiveKitNode::ZRNBaseLiveKitNode;

    // Preview, then join; the join's result.
    int Start() override;
    void OnCommand(const ZRBaseCommand& command) override;
    void Stop() override;
};

class ZRNRemoteLiveKitNode : public ZRNBaseLiveKitNode {
public:
    using ZRNBaseLiveKitNode::ZRNBaseLiveKitNode;

    // Renders the user; other students start unheard and unseen.
    int Start() override;
    void OnCommand(const ZRBaseCommand& command) override;
    void Stop() override;

    bool IsOnBoard() const { return m_onBoard; }
    bool IsVideoLimited() const { return m_videoLimited; }

private:
    // A student on the board is heard and seen (audio only while video is limited); off the board
    // neither.
    void ApplyStreamRule();

    bool m_onBoard = false;
    bool m_videoLimited = false;
};
