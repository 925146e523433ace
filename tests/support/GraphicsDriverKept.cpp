// Linked into every test program that makes an OpenGL context (the "display" and "netns"
// ones). The OpenGL driver (Mesa's rasteriser, and LLVM under it) is loaded with the first
// context and unloaded with the last one, before LeakSanitizer looks at the heap at exit.
// Unloaded, what it still holds looks unreachable, and its stack, cut short in code without
// frame pointers, names no module ("<unknown module>") that a suppression could match. So each
// such program makes one context before its tests and marks every library loaded by then as
// never to be unloaded: the driver's blocks stay reachable from its own data, and one it
// really drops names its library (tests/lsan.supp). Nothing of ours is ever unloaded, so this
// hides no leak of ours.
#include <SFML/Window/Context.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <link.h>

namespace {

int keepLoaded(dl_phdr_info* info, std::size_t, void*) {
    if (info->dlpi_name && info->dlpi_name[0]) {
        // RTLD_NOLOAD opens only what is there already, and lends it RTLD_NODELETE.
        if (void* library = dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
            dlclose(library);
    }
    return 0;
}

class GraphicsDriverKept : public ::testing::Environment {
public:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            return; // no context to make: the test says what it needs itself
        sf::Context context;
        dl_iterate_phdr(keepLoaded, nullptr);
    }
};

const auto* const kept = ::testing::AddGlobalTestEnvironment(new GraphicsDriverKept);

} // namespace
