// Style values the classroom widgets share.
#pragma once

#include <QLatin1String>
#include <QString>

namespace roomstyle {

// Status colours: good, fair, poor.
inline QLatin1String Good() {
    return QLatin1String("rgba(27,162,97,1)");
}
inline QLatin1String Fair() {
    return QLatin1String("rgba(245,160,58,1)");
}
inline QLatin1String Poor() {
    return QLatin1String("rgba(255,65,60,1)");
}

// "#name{color:...;}" for a label coloured by status.
inline QString StatusColour(const char* objectName, QLatin1String colour) {
    return QStringLiteral("#%1{color:%2;}").arg(QLatin1String(objectName), colour);
}

// Thin transparent vertical scroll bars with a rounded grey handle and no arrow buttons.
inline QString ScrollBars() {
    return QStringLiteral(
        "QScrollBar:vertical{width:4px;background:transparent;border:none;margin:0px;}"
        "QScrollBar::handle:vertical{background:rgb(187, 192, 206);border-radius:4px;"
        "min-height:40px;}"
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0px;border:none;}"
        "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}");
}

// The checkable items of the line and video-mode menus.
inline QString CheckableMenu(const char* selector, int itemWidth, int itemHeight) {
    return QStringLiteral(
               "%1{background:rgba(19,22,26,1);}"
               "%1::item{width:%2px;height:%3px;font-size:13px;padding-left:30px;color:white;"
               "background:transparent;}"
               "%1::item:selected{background:rgba(59,130,255,1);}"
               "%1::indicator:checked{padding-left:5px;border-image:url(:/Res/menu_checked.png);}")
        .arg(QLatin1String(selector))
        .arg(itemWidth)
        .arg(itemHeight);
}

}  // namespace roomstyle
