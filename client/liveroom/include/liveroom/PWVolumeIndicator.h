// A user's speaking level as a thin bar; a full red bar while the user's audio is muted.
#pragma once

#include <QColor>
#include <QWidget>
#include <cstdint>

class ZRBaseCommand;

class RenderArea : public QWidget {
    Q_OBJECT

public:
    explicit RenderArea(QWidget* parent = nullptr);

    void SetLevel(double level) { m_level = level; }
    double GetLevel() const { return m_level; }
    void SetColor(const QColor& color) { m_color = color; }
    QColor GetColor() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_level = 0.0;  // 0 to 1
    QColor m_color;
};

class PWVolumeIndicator : public QWidget {
    Q_OBJECT

public:
    explicit PWVolumeIndicator(QWidget* parent = nullptr);

    void SetUid(uint32_t uid) { m_uid = uid; }
    // Mute commands (audio) and volume commands of this uid.
    void OnCommand(const ZRBaseCommand& command);
    // Blue bar at `level` (0 to 1).
    void SetLevel(double level);

    RenderArea* GetBar() const { return m_bar; }
    bool IsAudioMuted() const { return m_audioMuted; }

private:
    RenderArea* m_bar;
    uint32_t m_uid = 0;
    bool m_audioMuted = false;
};
