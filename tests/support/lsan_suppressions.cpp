// Leaks of system libraries that LeakSanitizer would report against our tests; linked into every
// test program, read only in a build with the sanitizers.
//
// SDL closes its D-Bus connections but leaves dbus_shutdown() to the application, so libdbus's
// own globals outlive the last reference to them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
