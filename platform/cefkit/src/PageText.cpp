/*
 * Builds the JavaScript handed to pages, both the injected page script and single calls of page
 * functions. Names and arguments go through AppendJsString, which makes them quoted literals, so
 * they stay data wherever they are inserted. PageFunctionCall checks a path first and then quotes
 * its parts and the argument. BuildPageScript fills the placeholders of a template read from the
 * Qt resources.
 */
#include "PageText.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include "Log.h"

namespace cefkit {

namespace {

// Controls, the two separators a script line cannot hold, and "<" so that no "</script>" can
// ever appear in the text.
bool NeedsEscape(ushort u) {
    return u < 0x20 || u == '"' || u == '\\' || u == '<' || u == 0x7f || u == 0x2028 || u == 0x2029;
}

}  // namespace

void AppendJsString(const QString& text, QString* out) {
    *out += QLatin1Char('"');
    const QChar* chars = text.constData();
    const int size = text.size();
    int plain = 0;  // start of the run not yet copied
    for (int i = 0; i < size; ++i) {
        const ushort u = chars[i].unicode();
        if (!NeedsEscape(u)) continue;
        out->append(chars + plain, i - plain);
        plain = i + 1;
        switch (u) {
            case '"':
                *out += QLatin1String("\\\"");
                break;
            case '\\':
                *out += QLatin1String("\\\\");
                break;
            case '\n':
                *out += QLatin1String("\\n");
                break;
            case '\r':
                *out += QLatin1String("\\r");
                break;
            case '\t':
                *out += QLatin1String("\\t");
                break;
            default:
                *out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        }
    }
    out->append(chars + plain, size - plain);
    *out += QLatin1Char('"');
}

void AppendInt(int number, QString* out) {
    char digits[12];
    int at = sizeof digits;
    // Negating as unsigned avoids overflow for the lowest int: -2147483648 gives 2147483648, and
    // its ten digits and sign fit the array.
    unsigned int rest = number < 0 ? 0u - static_cast<unsigned int>(number) : number;
    // Runs at least once, so that 0 still yields a digit.
    do {
        digits[--at] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (number < 0) digits[--at] = '-';
    out->append(QLatin1String(digits + at, static_cast<int>(sizeof digits) - at));
}

QString JsString(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    AppendJsString(text, &out);
    return out;
}

bool IsFunctionPath(const QString& name) {
    static const QRegularExpression kPath(
        QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*(\\.[A-Za-z_$][A-Za-z0-9_$]*)*$"));
    return name.size() <= 256 && kPath.match(name).hasMatch();
}

// For bridge.onImage the script walks from window through p and ends with t at bridge and o at
// onImage, so the function runs with its owner as "this".
QString PageFunctionCall(const QString& path, const QString& text, const int* size) {
    if (!IsFunctionPath(path)) return QString();
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('.'))) parts << JsString(part);
    QString args = JsString(text);
    if (size) args += QStringLiteral(", %1").arg(*size);
    // Both texts go in through a single arg call; with two chained calls, a %2 inside the page
    // text would be taken for a placeholder.
    return QStringLiteral(
               "(function(){var o=window,p=[%1],t=null;"
               "for(var i=0;i<p.length;i++){if(o==null)return;t=o;o=o[p[i]];}"
               "if(typeof o==='function')o.call(t,%2);})();")
        .arg(parts.join(QLatin1Char(',')), args);
}

namespace {

QString ReadResource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Log(kLogError, "resource missing: " + path.toStdString());
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

}  // namespace

// A missing template is logged by ReadResource and gives an empty script.
QString BuildPageScript(const Config& config, int callProperty, int repliesSignal) {
    QString script = ReadResource(QStringLiteral(":/cefkit/page_script.js"));
    const QString channel = ReadResource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    script.replace(QStringLiteral("/*QUERY_FUNCTION*/"),
                   JsString(QString::fromStdString(config.queryFunction)));
    script.replace(QStringLiteral("/*CANCEL_FUNCTION*/"),
                   JsString(QString::fromStdString(config.cancelFunction)));
    script.replace(QStringLiteral("/*PAGE_ACTIONS*/"),
                   config.pageActions ? QStringLiteral("true") : QStringLiteral("false"));
    script.replace(QStringLiteral("/*CALL_PROPERTY*/"), QString::number(callProperty));
    script.replace(QStringLiteral("/*REPLIES_SIGNAL*/"), QString::number(repliesSignal));
    // Inserted last, so that the replacements above neither search nor alter the channel library's
    // text.
    script.replace(QStringLiteral("/*QWEBCHANNEL_JS*/"), channel);
    return script;
}

}  // namespace cefkit
