// The frame both update dialogs share: root layout, the 35-pixel caption with its balance and
// button layouts, the line under it; and the frameless kit attached to it.
#pragma once

class QDialog;
class QFrame;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;
class WindowHandler;

struct UpdateDialogFrame {
    QVBoxLayout* rootLayout = nullptr;
    QWidget* caption = nullptr;
    QHBoxLayout* hFrameCaption = nullptr;
    QHBoxLayout* macSysBtns = nullptr;
    QLabel* lblCaption = nullptr;
    QHBoxLayout* winSysBtns = nullptr;
    QFrame* line = nullptr;
};

// Sizes the dialog and builds its frame; the content goes below `line` in rootLayout.
UpdateDialogFrame BuildUpdateDialogFrame(QDialog* dialog, int width, int height, int minWidth,
                                         int minHeight);

// A frameless tool window with a shadow and the small close button; call once the form is
// complete.
WindowHandler* AttachUpdateDialogFrame(QDialog* dialog, const UpdateDialogFrame& frame);
