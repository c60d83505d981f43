// A label that shows its text elided at the right to a width, with the full text as tool tip.
#pragma once

#include <QLabel>
#include <QString>

class PWElidedLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    explicit PWElidedLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~PWElidedLabel() override;

    // The full text.
    QString text() const { return m_fullText; }
    // Stores the full text and shows it unelided.
    void setText(const QString& text);

    void UpdateElidedText(int width);

private:
    QString m_fullText;
};
