#pragma once

// A window with a current GL context for tests that draw and read pixels back.
// One window per test program; asking for another size reopens it. Needs a
// display: scripts/test runs the suite under Xvfb when there is none.

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/window.h"
#include "scene/gl_api.h"

namespace zorvi::test {

struct TestGlWindow {
    int width = 0;
    int height = 0;
};

inline TestGlWindow& testGlWindow() {
    static TestGlWindow window;
    return window;
}

// Makes a GL context current in a window of the given size. Returns false
// (with the reason on stderr) when no window can be opened.
inline bool openTestGlContext(int width = 1024, int height = 1024) {
    TestGlWindow& window = testGlWindow();
    if (window.width == width && window.height == height) return true;
    if (window.width != 0) closeWindow();
    window = {};
    if (!openWindow({width, height})) {
        std::fprintf(stderr, "gl_context: %s\n", platformError());
        return false;
    }
    window = {width, height};
    return true;
}

// Closes the window, so that the next test starts from a fresh one.
inline void closeTestGlContext() {
    if (testGlWindow().width != 0) closeWindow();
    testGlWindow() = {};
}

// Fixture base: every test starts with a current context of the chosen size.
// Override width()/height() in a derived fixture for another size.
class GlTest : public ::testing::Test {
protected:
    virtual int width() const { return 1024; }
    virtual int height() const { return 1024; }
    void SetUp() override {
        ASSERT_TRUE(openTestGlContext(width(), height())) << "no GL window: run under xvfb-run";
    }
};

// A GL test that draws in the unit cube: orthographic projection over
// [-1, 1] in x, y and z, identity modelview; face culling off afterwards.
class OrthoGlTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1.0, 1.0, -1.0, 1.0, -1.0, 1.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    void TearDown() override {
        glDisable(GL_CULL_FACE);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
};

}  // namespace zorvi::test
