/*
 * Each answer is fixed and ignores its argument, so null works too.
 */
#include "control/ServiceControl.h"

bool installService(Application*) { return false; }
bool startService(Application*) { return false; }
bool stopService(Application*) { return false; }
bool uninstallService(Application*) { return true; }
