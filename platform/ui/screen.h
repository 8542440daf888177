#pragma once
// The main screen: the size of the primary monitor (px), zero when there is no display.
namespace vyx::ui {

struct ScreenSize {
    int width = 0, height = 0;
};

ScreenSize MainScreenSize();

}  // namespace vyx::ui
