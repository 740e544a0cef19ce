// Loading a library by its short name ("Binary" -> libBinary.so) from the folder of the
// module that asks, with every symbol looked up through its own handle.
#pragma once

#include <dlfcn.h>
#include <stdio.h>

#include <string>

#include "recognition_abi.h"

namespace tessa {

// The folder (with a trailing '/') of the module that holds `address`; empty when unknown.
inline std::string ModuleFolderOf(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

inline std::string LibraryFileName(const std::string& name) { return "lib" + name + ".so"; }

// Opens folder/libNAME.so locally; null when it does not load.
inline void* OpenLibrary(const std::string& folder, const std::string& name)
{
    const std::string path = folder + LibraryFileName(name);
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

template <typename Fn>
inline Fn BindSymbol(void* handle, const char* name)
{
    return handle ? reinterpret_cast<Fn>(dlsym(handle, name)) : nullptr;
}

// Shows a library's message through the host program when it offers a hook.
inline void ShowHostMessage(const char* text)
{
    auto hook = reinterpret_cast<THostMessageFn>(dlsym(RTLD_DEFAULT, TESSA_HOST_MESSAGE_SYMBOL));
    if (hook)
        hook(text);
    else
        fprintf(stderr, "%s\n", text);
}

}  // namespace tessa
