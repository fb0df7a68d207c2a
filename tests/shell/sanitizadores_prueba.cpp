// Only in sanitizer builds of the shell tests. Besides what the application's sanitizer settings
// say, the web engine's GPU thread loads a graphics library that is unloaded before the leak check
// runs; its few allocations cannot be told apart by module any more, so this program does without
// the leak check (the other test programs keep it).
extern "C" {

const char* __asan_default_options() { return "new_delete_type_mismatch=0:detect_leaks=0"; }

}  // extern "C"
