// Leak-check suppressions for sanitizer builds. The build links this into
// every program that uses the platform layer (see src/CMakeLists.txt), those
// that only play sound included.

#if defined(__SANITIZE_ADDRESS__)
// The system libraries behind the window, GL and font services keep
// allocations they never free (D-Bus connections, the GL driver's and
// fontconfig's caches); they are not ours to report. A process has one such
// list, so it names every library the programs, tools and tests load.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n"
           "leak:libX11.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:swrast_dri.so\n"
           "leak:libLLVM\n"
           "leak:libSDL2\n"
           "leak:libfontconfig.so\n"
           "leak:libfreetype.so\n";
}
#endif
