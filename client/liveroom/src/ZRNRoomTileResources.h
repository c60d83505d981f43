// The tiles' pictures (":/Res/..."), drawn at build time into this static library, and the
// picture label two of the tiles' forms share.
#pragma once

class QLabel;
class QWidget;

namespace roomtiles {

// `ImageLabel` filling the widget: a vertical layout without margins or spacing around it.
QLabel* AddImageLabel(QWidget* widget);

// Registers the pictures once; every tile widget calls it before it names one.
void InitResources();

}  // namespace roomtiles
