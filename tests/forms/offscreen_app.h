// SPDX-License-Identifier: MIT
// One application object for a whole test program, on Qt's offscreen
// platform so that the tests need no display.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "yav/forms.h"

namespace yav::forms::testing {

class OffscreenApp : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app_ = std::make_unique<TApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "yav-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<TApplication> app_;
};

// Registered once per program by the file that defines YAV_OFFSCREEN_APP_MAIN.
#ifdef YAV_OFFSCREEN_APP_MAIN
inline ::testing::Environment* const kOffscreenApp =
    ::testing::AddGlobalTestEnvironment(new OffscreenApp);
#endif

// Frees the form when the test ends, passed or failed.
template <class T>
struct FormHolder {
    T* form = Application->CreateForm<T>();
    ~FormHolder() {
        if (Application != nullptr) Application->FreeForm(form);
    }
    T* operator->() const { return form; }
    T& operator*() const { return *form; }
};

}  // namespace yav::forms::testing
