// Only in sanitizer builds. The web engine's own library (not built with the sanitizers) frees some
// of its objects with a sized delete that does not match their allocation, and keeps a few objects
// until the process ends; neither is ours, and both would stop every run that opens a window.
extern "C" {

const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\n"
           "leak:libfontconfig.so\n";
}

}  // extern "C"
