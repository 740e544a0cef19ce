// The fingerprint engine behind scanner kind "ZK": an engine of ours is driven by
// dispatch ids (a method call, a property read or a property write, with arguments
// and a result) and reports a new image by its image event. Engines are offered
// through a registry of factories; with none registered the kind is not installed.
#pragma once

#include <QVariant>

#include <functional>
#include <memory>

class QImage;

namespace tessa {

enum class ZkCall { Method, PropertyGet, PropertyPut };

// Dispatch ids the program uses.
enum ZkDispatchId : int {
    kZkBeginEngine = 26,    // method -> long: 0 = the engine started
    kZkEndEngine = 27,      // method
    kZkText50 = 50,         // property get -> text
    kZkSensorIndex = 51,    // property put, text
    kZkImageWidth = 52,     // property get -> long
    kZkImageHeight = 53,    // property get -> long
    kZkProperty37 = 37,     // property get -> long
    kZkProperty54 = 54,     // property get -> long
    kZkPrintImage = 12,     // method (device context, 0, 0, width, height)
    kZkMethod212 = 212,     // method -> long
    kZkImageEvent = 8,      // event (bool*)
};

class IZkEngine {
public:
    virtual ~IZkEngine() = default;
    // One dispatch call; an invalid QVariant when the call gives nothing.
    virtual QVariant Invoke(int dispatchId, ZkCall call, const QVariantList& args) = 0;
    // Where the engine reports its image event (id 8, one bool* parameter); an empty
    // function removes it. Events come on the thread that drives the engine.
    virtual void SetImageEventSink(std::function<void(bool* param)> sink) = 0;
};

// Method 12's device context: the image to draw into, an 8-bit grey QImage of at
// least the size passed (Format_Grayscale8, top row first).
QVariant ZkDeviceContext(QImage* image);
QImage* ZkDeviceContextImage(const QVariant& value);

using ZkEngineFactory = std::function<std::unique_ptr<IZkEngine>()>;
// Makes `factory` the installed engine; an empty one uninstalls it.
void RegisterZkEngineFactory(ZkEngineFactory factory);
// True when an engine factory is registered (none is on this platform by default).
bool IsZkEngineInstalled();
// A new engine from the registered factory; null when none is installed.
std::unique_ptr<IZkEngine> CreateZkEngine();

}  // namespace tessa
