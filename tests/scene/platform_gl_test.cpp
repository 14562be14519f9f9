// The SDL platform layer's key queries, fed with window-system events.
#include <SDL.h>
#include <gtest/gtest.h>

#include "scene/gl_context.h"
#include "shell/platform.h"

namespace zorvi {
namespace {

class PlatformKeys : public test::GlTest {
protected:
    void SetUp() override {
        test::GlTest::SetUp();
        // Drain whatever the window's creation queued and any latched presses.
        for (Key key : {Key::up, Key::down, Key::left, Key::right, Key::pageUp}) queryKey(key);
    }

    static void pushKeyDown(SDL_Scancode scancode) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.state = SDL_PRESSED;
        event.key.keysym.scancode = scancode;
        SDL_PushEvent(&event);
    }
};

TEST_F(PlatformKeys, APressReleasedBeforeTheQueryCountsOnce) {
    pushKeyDown(SDL_SCANCODE_UP);
    pushKeyDown(SDL_SCANCODE_PAGEUP);
    EXPECT_NE(queryKey(Key::up), 0);
    EXPECT_EQ(queryKey(Key::up), 0);
    EXPECT_EQ(queryKey(Key::down), 0);
    // Other keys keep their own presses.
    EXPECT_NE(queryKey(Key::pageUp), 0);
    EXPECT_EQ(queryKey(Key::pageUp), 0);
}

TEST_F(PlatformKeys, ACloseRequestCountsAsEscapeFromThenOn) {
    SDL_Event event{};
    event.type = SDL_QUIT;
    SDL_PushEvent(&event);
    EXPECT_NE(queryKey(Key::escape), 0);
    EXPECT_NE(queryKey(Key::escape), 0);
    EXPECT_EQ(queryKey(Key::left), 0);
    test::closeTestGlContext();
}

}  // namespace
}  // namespace zorvi
