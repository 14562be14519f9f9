// The SDL back end's key queries, fed with window-system events.
#include <SDL.h>
#include <gtest/gtest.h>

#include "platform/window.h"
#include "scene/gl_api.h"

namespace zorvi {
namespace {

class SdlWindowKeys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(openWindow({64, 64})) << platformError() << " (run under xvfb-run)";
        // Drain whatever the window's creation queued and any latched presses.
        for (Key key : {Key::up, Key::down, Key::left, Key::right, Key::pageUp}) queryKey(key);
    }
    void TearDown() override { closeWindow(); }

    static void pushKeyDown(SDL_Scancode scancode) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.state = SDL_PRESSED;
        event.key.keysym.scancode = scancode;
        SDL_PushEvent(&event);
    }
};

TEST_F(SdlWindowKeys, APressReleasedBeforeTheQueryCountsOnce) {
    pushKeyDown(SDL_SCANCODE_UP);
    pushKeyDown(SDL_SCANCODE_PAGEUP);
    EXPECT_NE(queryKey(Key::up), 0);
    EXPECT_EQ(queryKey(Key::up), 0);
    EXPECT_EQ(queryKey(Key::down), 0);
    // Other keys keep their own presses.
    EXPECT_NE(queryKey(Key::pageUp), 0);
    EXPECT_EQ(queryKey(Key::pageUp), 0);
}

TEST_F(SdlWindowKeys, ACloseRequestCountsAsEscapeFromThenOn) {
    SDL_Event event{};
    event.type = SDL_QUIT;
    SDL_PushEvent(&event);
    EXPECT_NE(queryKey(Key::escape), 0);
    EXPECT_NE(queryKey(Key::escape), 0);
    EXPECT_EQ(queryKey(Key::left), 0);
}

// The program connects first and opens the window after other start-up work;
// tools open it in one step, and reopen it after a close.
TEST(SdlWindowOpening, ConnectingFirstThenOpeningGivesACurrentContextEachTime) {
    ASSERT_TRUE(openWindowSystem()) << platformError() << " (run under xvfb-run)";
    EXPECT_TRUE(openWindowSystem());
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(openWindow({32, 32})) << platformError();
        EXPECT_NE(glGetString(GL_VERSION), nullptr);
        closeWindow();
    }
}

// The program loads the GL driver ahead of the window: opening works after it
// as without it, and finishing is safe without a preload and when repeated.
TEST(SdlWindowOpening, ADriverPreloadLeavesOpeningAsItWas) {
    finishDriverPreload();
    startDriverPreload();
    ASSERT_TRUE(openWindow({32, 32})) << platformError() << " (run under xvfb-run)";
    finishDriverPreload();
    finishDriverPreload();
    EXPECT_NE(glGetString(GL_VERSION), nullptr);
    closeWindow();
    // The driver stays loaded for a window opened after the helper let go.
    ASSERT_TRUE(openWindow({32, 32})) << platformError();
    EXPECT_NE(glGetString(GL_RENDERER), nullptr);
    closeWindow();
}

}  // namespace
}  // namespace zorvi
