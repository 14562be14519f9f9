/* The framework's LV2 description generator loads the plugin only to read
   it and unloads it before it ends, so the leak check would see the plugin's
   own lasting data as lost: it is off for this program. */
const char* __asan_default_options(void);
const char* __asan_default_options(void) { return "detect_leaks=0"; }
