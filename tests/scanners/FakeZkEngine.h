// A fingerprint engine of the test tree: it records every dispatch call, answers from
// a script, and draws a known picture when asked to print its image.
#pragma once

#include <QStringList>

#include <functional>
#include <memory>

#include "scanners/ZkEngineApi.h"

namespace tessa::test {

struct FakeZkScript {
    QStringList calls;          // "26", "put 51 10", "get 52", "12 300x400", ...
    long beginResult = 0;       // result of method 26
    QVariant width = 300;       // property 52
    QVariant height = 400;      // property 53
    std::function<void(bool*)> fire;  // the engine's image event, once the host listens
    int engines = 0;            // engines made
};

FakeZkScript& Zk();
// Registers the fake with a fresh script; UnregisterFakeZk removes it.
void RegisterFakeZk();
void UnregisterFakeZk();

// The picture the fake draws at (x, y) of a w x h image: dark at the top, bright at the
// bottom, with a white square in the top-left corner.
uint8_t FakeZkPixel(int x, int y, int w, int h);

}  // namespace tessa::test
