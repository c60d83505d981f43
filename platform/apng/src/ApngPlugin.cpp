// The plugin Qt loads for the format name "apng".
#include <QImageIOPlugin>

#include "apng/ApngHandler.h"

namespace apng {

class ApngPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "apng.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
        if (format == "apng") return CanRead;
        // Found by content only when the file is animated: a plain PNG stays Qt's.
        if (format.isEmpty() && device && device->isReadable() && ApngHandler::canRead(device))
            return CanRead;
        return {};
    }

    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
        auto* handler = new ApngHandler;
        handler->setDevice(device);
        handler->setFormat(format.isEmpty() ? QByteArray("apng") : format);
        return handler;
    }
};

}  // namespace apng

#include "ApngPlugin.moc"
