// What the crash page and the no-network page share in their forms.
#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <utility>

namespace view {

// A widget that takes its style sheet when it is first shown: the pages stay hidden unless the
// browser fails, and their pictures would otherwise be decoded, and their fonts matched and
// loaded (for the stack's size hint), at every start.
template <typename Base>
class DeferredStyle : public Base {
public:
    DeferredStyle(QWidget* parent, QString style) : Base(parent), style_(std::move(style)) {}

protected:
    void showEvent(QShowEvent* event) override {
        if (!style_.isEmpty()) this->setStyleSheet(std::exchange(style_, QString()));
        Base::showEvent(event);
    }

private:
    QString style_;
};

// The pages' one button: 148 x 30, orange outline and text.
inline QPushButton* MakePageButton(QWidget* parent, const char* objectName) {
    auto* button = new DeferredStyle<QPushButton>(
        parent, QStringLiteral("border: 1px solid rgba(248,84,21,1); color: rgba(248,84,21,1); "
                               "border-radius: 5px; font-size: 16px; background: transparent;"));
    button->setObjectName(QLatin1String(objectName));
    button->setFixedSize(148, 30);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

inline QLabel* MakeImageLabel(QWidget* parent, const char* objectName, int width, int height,
                              const char* image) {
    auto* label = new DeferredStyle<QLabel>(
        parent, QStringLiteral("border-image: url(%1);").arg(QLatin1String(image)));
    label->setObjectName(QLatin1String(objectName));
    label->setFixedSize(width, height);
    return label;
}

inline QLabel* MakeTextLabel(QWidget* parent, const char* objectName, int height,
                             const QString& style) {
    auto* label = new DeferredStyle<QLabel>(parent, style);
    label->setObjectName(QLatin1String(objectName));
    label->setFixedHeight(height);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// One item centred horizontally in its own row.
inline void AddCentred(QVBoxLayout* column, QWidget* widget) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(widget);
    row->addStretch(1);
    column->addLayout(row);
}

inline void AddExpandingGap(QVBoxLayout* column) {
    column->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

inline void AddFixedGap(QVBoxLayout* column, int height) {
    column->addItem(new QSpacerItem(20, height, QSizePolicy::Minimum, QSizePolicy::Fixed));
}

}  // namespace view
