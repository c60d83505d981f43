// Texts given to pages: the page script and safely quoted calls of page functions.
#pragma once

#include <QString>

#include "Library.h"

namespace cefkit {

// A script string literal for any text (quotes, controls, line and paragraph separators).
// Also JSON.
QString JsString(const QString& text);
void AppendJsString(const QString& text, QString* out);
// Appends the decimal digits of the number, without a temporary string.
void AppendInt(int number, QString* out);
// True for a name like "cb" or "bridge.onImage": identifiers joined by dots.
bool IsFunctionPath(const QString& name);
// A call of the page function at that path with text (and the size when given); the call is
// skipped in the page when the path does not name a function. Empty for a bad path.
QString PageFunctionCall(const QString& path, const QString& text, const int* size);
// The script injected into every page: query functions, the action object, the channel. It
// writes the host object's property of that index and takes the answers of its signal of that
// index (meta-object indices, as the channel numbers them).
QString BuildPageScript(const Config& config, int callProperty, int repliesSignal);

}  // namespace cefkit
