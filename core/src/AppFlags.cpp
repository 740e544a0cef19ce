/*
 * Holds the three application flags in atomics, all starting false; each getter and setter is a
 * single sequentially consistent load or store, so any thread may call them in any order.
 */
#include "core/AppFlags.h"

#include <atomic>

namespace tessa {

namespace {
// Read by workers too, so atomic.
std::atomic<bool> g_closing{false};
std::atomic<bool> g_remote{false};
std::atomic<bool> g_sessionEnding{false};
}  // namespace

bool IsAppClosing() { return g_closing.load(); }
void SetAppClosing(bool closing) { g_closing.store(closing); }

bool IsRemoteAnalysis() { return g_remote.load(); }
void SetRemoteAnalysis(bool remote) { g_remote.store(remote); }

bool IsSessionEnding() { return g_sessionEnding.load(); }
void SetSessionEnding(bool ending) { g_sessionEnding.store(ending); }

}  // namespace tessa
