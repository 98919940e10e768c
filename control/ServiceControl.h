// Service installation and control: this platform has no service manager
// integration, so each operation does nothing and reports a fixed result.
#pragma once

class Application;

bool installService(Application* application);    // false
bool startService(Application* application);      // false
bool stopService(Application* application);       // false
bool uninstallService(Application* application);  // true
