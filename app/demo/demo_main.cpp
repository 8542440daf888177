// vyx-demo: the SDK's desktop demo. Starts polling the SDK, shows the main window and runs the GTK
// main loop. "--drive" lets a test script drive it through its controls (see DemoDrive).
#include <gtkmm/main.h>

#include <cstring>

#include "app/demo/demo_drive.h"
#include "app/demo/demo_settings.h"
#include "app/demo/engine_poll_helper.h"
#include "app/demo/main_window.h"
#include "platform/paths/paths.h"

int main(int argc, char** argv) {
    const bool drive = argc > 1 && std::strcmp(argv[1], "--drive") == 0;
    int gtkArgc = 1;
    Gtk::Main kit(gtkArgc, argv);
    vyx::demo::DemoSdk sdk;
    // Polling starts before the SDK is initialised.
    vyx::demo::EnginePollHelper::createEnginePollHelper([&sdk] { sdk.Poll(); });
    const vyx::demo::DemoSettings settings = vyx::demo::DemoSettings::Load();
    vyx::demo::DemoMainLogic logic(sdk, settings.appId, settings.appKey);
    vyx::demo::MainWindow window(sdk, logic, vyx::platform::DocumentsDir());
    std::unique_ptr<vyx::demo::DemoDrive> driver;
    if (drive) driver = std::make_unique<vyx::demo::DemoDrive>(window);
    Gtk::Main::run(window);
    vyx::demo::EnginePollHelper::destroyEnginePollHelper();
    return 0;
}
