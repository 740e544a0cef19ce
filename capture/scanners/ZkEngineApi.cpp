/*
 * Keeps one process-wide engine factory in a function-local static, so it exists on first use
 * whatever the order of static initialisation; registering replaces it, and creating an engine
 * gives null while it is empty.
 */
#include "scanners/ZkEngineApi.h"

#include <QImage>

namespace tessa {
namespace {

ZkEngineFactory& Factory()
{
    static ZkEngineFactory factory;
    return factory;
}

}  // namespace

QVariant ZkDeviceContext(QImage* image) { return QVariant::fromValue(image); }

// A QVariant that holds no QImage* gives a null pointer, since value<T>() returns a
// default-constructed T.
QImage* ZkDeviceContextImage(const QVariant& value) { return value.value<QImage*>(); }

void RegisterZkEngineFactory(ZkEngineFactory factory) { Factory() = std::move(factory); }

bool IsZkEngineInstalled() { return static_cast<bool>(Factory()); }

std::unique_ptr<IZkEngine> CreateZkEngine()
{
    // Testing first avoids calling an empty std::function, which would throw
    // std::bad_function_call.
    return Factory() ? Factory()() : nullptr;
}

}  // namespace tessa
