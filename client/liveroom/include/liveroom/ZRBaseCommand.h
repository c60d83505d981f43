// Value commands with which the room facade tells per-user nodes, tiles and the award panel what
// happened. Built on the stack, dispatched synchronously; receivers test the type at run time
// and as a rule act only on their own uid.
#pragma once

#include <QRect>
#include <cstdint>
#include <memory>

// A shared_ptr can hold this incomplete type, but reading its uid needs the full definition, so
// the ZRSendStarCommand constructor is only declared in this header.
class ZRUserCardInfo;

class ZRBaseCommand {
public:
    explicit ZRBaseCommand(uint32_t uid) : m_uid(uid) {}
    // The virtual destructor makes the hierarchy polymorphic, which a dynamic_cast from
    // ZRBaseCommand to a concrete command requires.
    virtual ~ZRBaseCommand() = default;

    uint32_t GetUid() const { return m_uid; }

protected:
    uint32_t m_uid;
};

class ZRAudioVolumeCommand : public ZRBaseCommand {
public:
    ZRAudioVolumeCommand(uint32_t uid, int volume) : ZRBaseCommand(uid), m_volume(volume) {}
    int GetVolume() const { return m_volume; }

private:
    int m_volume;
};

class ZRLKVideoMutedCommand : public ZRBaseCommand {
public:
    ZRLKVideoMutedCommand(uint32_t uid, bool muted) : ZRBaseCommand(uid), m_muted(muted) {}
    bool IsMuted() const { return m_muted; }

private:
    bool m_muted;
};

class ZRLiveKitMuteCommand : public ZRBaseCommand {
public:
    // The values match ZRBaseLiveKit::MediaType, so change both together. The constructor takes a
    // plain int and stores it unchecked; a receiver gets 0 or 3 as it was passed.
    enum MediaType { kAudioAndVideo = 1, kAudio = 2 };  // any other value: video
    ZRLiveKitMuteCommand(uint32_t uid, int mediaType, bool mute)
        : ZRBaseCommand(uid), m_mute(mute), m_mediaType(mediaType) {}
    bool IsMute() const { return m_mute; }
    int GetMediaType() const { return m_mediaType; }

private:
    bool m_mute;
    int m_mediaType;
};

// Same content as ZRSignalOnlineCommand, but a separate type: receivers tell the two apart by type
// alone, so merging them would lose the difference.
class ZRLiveKitOnlineCommand : public ZRBaseCommand {
public:
    ZRLiveKitOnlineCommand(uint32_t uid, bool online) : ZRBaseCommand(uid), m_online(online) {}
    bool IsOnline() const { return m_online; }

private:
    bool m_online;
};

class ZRMouseCommand : public ZRBaseCommand {
public:
    ZRMouseCommand(uint32_t uid, bool mouseDisabled)
        : ZRBaseCommand(uid), m_mouseDisabled(mouseDisabled) {}
    bool IsMouseDisabled() const { return m_mouseDisabled; }

private:
    bool m_mouseDisabled;
};

class ZRMovePosCommand : public ZRBaseCommand {
public:
    ZRMovePosCommand(uint32_t uid, int action, int left, int top, int right, int bottom)
        : ZRBaseCommand(uid), m_action(action) {
        // setCoords takes both corners as inclusive: (10, 20, 109, 69) gives a rectangle 100 wide
        // and 50 high, the same as QRect(10, 20, 100, 50) passed to the other constructor.
        m_rect.setCoords(left, top, right, bottom);
    }
    ZRMovePosCommand(uint32_t uid, int action, const QRect& rect)
        : ZRBaseCommand(uid), m_action(action), m_rect(rect) {}
    int GetAction() const { return m_action; }
    // Inclusive; an unset rectangle is (0, 0, -1, -1).
    QRect GetRect() const { return m_rect; }

private:
    int m_action;
    QRect m_rect;
};

class ZRSendStarCommand : public ZRBaseCommand {
public:
    // The uid is the card record's.
    ZRSendStarCommand(std::shared_ptr<ZRUserCardInfo> cards, bool award);
    // The reference points into the command, which lives on the stack; a receiver that needs the
    // record after the dispatch must copy the shared_ptr.
    const std::shared_ptr<ZRUserCardInfo>& GetCardInfo() const { return m_cards; }
    bool IsAward() const { return m_award; }

private:
    std::shared_ptr<ZRUserCardInfo> m_cards;
    bool m_award;
};

class ZRSignalOnlineCommand : public ZRBaseCommand {
public:
    ZRSignalOnlineCommand(uint32_t uid, bool online) : ZRBaseCommand(uid), m_online(online) {}
    bool IsOnline() const { return m_online; }

private:
    bool m_online;
};

// For every user (uid 0).
class ZRVideoModelCommand : public ZRBaseCommand {
public:
    // A receiver that compares uids before testing the type would drop this command unless its own
    // uid is 0, so the type test has to come first.
    explicit ZRVideoModelCommand(int videoMode) : ZRBaseCommand(0), m_videoMode(videoMode) {}
    int GetVideoMode() const { return m_videoMode; }

private:
    int m_videoMode;
};
